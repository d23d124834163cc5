#include "common/json.h"

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vesk {
namespace {

// nlohmann already writes compact JSON with \n \r \t \b \f and \u00xx for the
// other control characters; the extra escapes keep replies safe inside HTML.
std::string escapeExtra(std::string s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            case '\xE2':
                if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
                    out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    return out;
}

template <class J>
std::string encode(const J& value) {
    return escapeExtra(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

bool onlySpace(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// What every decoder refuses before parsing: no value at all, or a byte-order mark.
Status refusedBeforeParsing(std::string_view text) {
    if (onlySpace(text)) return Error("EOF");
    if (text.starts_with("\xEF\xBB\xBF")) return Error("invalid JSON: byte-order mark before the value");
    return std::nullopt;
}

// A position past the last byte means the text ended inside the value.
Error parseFailure(std::size_t byte, std::string_view text, const std::string& what) {
    if (byte > text.size()) return Error("unexpected EOF");
    return Error("invalid JSON: " + what);
}

template <class Parse>
Result<OrderedJson> decodeWith(std::string_view text, Parse&& parse) {
    if (auto refused = refusedBeforeParsing(text)) return fail(*refused);
    try {
        return parse();
    } catch (const nlohmann::json::parse_error& e) {
        return fail(parseFailure(e.byte, text, e.what()));
    }
}

}  // namespace

std::string encodeJSON(const Json& value) { return encode(value); }
std::string encodeJSON(const OrderedJson& value) { return encode(value); }
std::string quoteJSON(std::string_view text) { return encode(Json(std::string(text))); }

Result<OrderedJson> decodeFirstValue(std::string_view text) {
    return decodeWith(text, [&] {
        OrderedJson result;
        nlohmann::detail::json_sax_dom_parser<OrderedJson> sax(result, true);
        OrderedJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                               /*strict=*/false);
        return result;
    });
}

Result<OrderedJson> decodeWholeText(std::string_view text) {
    return decodeWith(text, [&] { return OrderedJson::parse(text.begin(), text.end()); });
}

std::optional<std::uint32_t> jsonU32(const OrderedJson& v) {
    if (!v.is_number_unsigned()) {
        // nlohmann stores non-negative literals as unsigned; an integer here is negative.
        return std::nullopt;
    }
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::optional<std::int64_t> jsonI64(const OrderedJson& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

ObjectReader::ObjectReader(const OrderedJson& value) {
    if (value.is_null()) return;  // null fills nothing and is no error
    if (value.is_object())
        object_ = &value;
    else
        error_ = Error("json: cannot decode " + std::string(value.type_name()) + " into an object");
}

void ObjectReader::typeError(std::string_view key, std::string_view want) {
    if (!error_) error_ = Error("json: member \"" + std::string(key) + "\" is not " + std::string(want));
}

template <class F>
ObjectReader& ObjectReader::each(std::string_view key, F&& apply) {
    if (!object_) return *this;
    // Members apply in document order, so a later spelling of the same key wins.
    for (const auto& [name, v] : object_->items())
        if (equalFold(name, key) && !v.is_null()) apply(v);
    return *this;
}

ObjectReader& ObjectReader::text(std::string_view key, std::string& out) {
    return each(key, [&](const OrderedJson& v) {
        if (v.is_string()) out = v.get<std::string>();
        else typeError(key, "a text");
    });
}

ObjectReader& ObjectReader::boolean(std::string_view key, bool& out) {
    return each(key, [&](const OrderedJson& v) {
        if (v.is_boolean()) out = v.get<bool>();
        else typeError(key, "a boolean");
    });
}

ObjectReader& ObjectReader::u32(std::string_view key, std::uint32_t& out) {
    return each(key, [&](const OrderedJson& v) {
        if (auto n = jsonU32(v)) out = *n;
        else typeError(key, "a whole number from 0 to 4294967295");
    });
}

ObjectReader& ObjectReader::i64(std::string_view key, std::int64_t& out) {
    return each(key, [&](const OrderedJson& v) {
        if (auto n = jsonI64(v)) out = *n;
        else typeError(key, "a 64-bit whole number");
    });
}

ObjectReader& ObjectReader::textList(std::string_view key, std::optional<std::vector<std::string>>& out) {
    if (!object_) return *this;
    for (const auto& [name, v] : object_->items()) {
        if (!equalFold(name, key)) continue;
        if (v.is_null()) {
            out.reset();
            continue;
        }
        if (!v.is_array()) {
            typeError(key, "a list of texts");
            continue;
        }
        std::vector<std::string> list;
        bool good = true;
        for (const auto& e : v) {
            if (e.is_string()) list.push_back(e.get<std::string>());
            else if (e.is_null()) list.emplace_back();
            else good = false;
        }
        if (!good) typeError(key, "a list of texts");
        out = std::move(list);
    }
    return *this;
}

ObjectReader& ObjectReader::value(std::string_view key, const std::function<Status(const OrderedJson&)>& fill) {
    return each(key, [&](const OrderedJson& v) {
        if (auto e = fill(v); e && !error_) error_ = e;
    });
}

}  // namespace vesk
