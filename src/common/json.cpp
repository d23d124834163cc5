#include "common/json.h"

#include "common/json_cursor.h"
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
    if (onlySpace(text)) return Error(ErrorKind::Decode, "EOF");
    if (text.starts_with("\xEF\xBB\xBF"))
        return Error(ErrorKind::Decode, "invalid JSON: byte-order mark before the value");
    return std::nullopt;
}

// Builds the tree by the library's own builder, but counts the nesting and keeps
// the reason of a failure in our own words: the library's texts never reach a
// reply, a log or the page, and it never throws.
class TreeBuilder : public nlohmann::json_sax<OrderedJson> {
public:
    TreeBuilder(std::string_view text, OrderedJson& result) : text_(text), to_(result, /*allow_exceptions=*/false) {}
    bool null() override { return to_.null(); }
    bool boolean(bool v) override { return to_.boolean(v); }
    bool number_integer(number_integer_t v) override { return to_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return to_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override { return to_.number_float(v, s); }
    bool string(string_t& v) override { return to_.string(v); }
    bool binary(binary_t& v) override { return to_.binary(v); }
    bool start_object(std::size_t n) override { return deeper() && to_.start_object(n); }
    bool key(string_t& v) override { return to_.key(v); }
    bool end_object() override { return --depth_, to_.end_object(); }
    bool start_array(std::size_t n) override { return deeper() && to_.start_array(n); }
    bool end_array() override { return --depth_, to_.end_array(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // A position past the last byte means the text ended inside the value.
        if (position > text_.size()) {
            failure = Error(ErrorKind::UnexpectedEof, "unexpected EOF");
        } else {
            const std::string what = e.what();
            const char* kind = e.id == 406                               ? "number out of range"
                               : what.find("UTF-8") != std::string::npos ? "invalid UTF-8"
                                                                         : "syntax error";
            failure =
                Error(ErrorKind::Decode, std::string("invalid JSON: ") + kind + " at byte " + std::to_string(position));
        }
        return false;
    }

    Status failure;

private:
    // The same limit as the pull reader's: a hostile document could otherwise
    // make every later walk over the tree recurse until the stack ends.
    bool deeper() {
        if (++depth_ <= kMaxJSONDepth) return true;
        if (!failure)
            failure = Error(ErrorKind::Decode,
                            "invalid JSON: nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels");
        return false;
    }

    std::string_view text_;
    nlohmann::detail::json_sax_dom_parser<OrderedJson> to_;
    std::size_t depth_ = 0;
};

Result<OrderedJson> decodeTree(std::string_view text, bool wholeText) {
    if (auto refused = refusedBeforeParsing(text)) return fail(*refused);
    // The library's reader takes a NUL byte for the end of the text, so a whole
    // text with one after its value would pass; a NUL is never valid JSON.
    if (const auto nul = text.find('\0'); wholeText && nul != std::string_view::npos)
        return fail(ErrorKind::Decode, "invalid JSON: syntax error at byte " + std::to_string(nul + 1));
    OrderedJson result;
    TreeBuilder builder(text, result);
    OrderedJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, wholeText);
    if (builder.failure) return fail(*builder.failure);
    return result;
}

}  // namespace

std::string encodeJSON(const Json& value) { return encode(value); }
std::string encodeJSON(const OrderedJson& value) { return encode(value); }
std::string quoteJSON(std::string_view text) { return encode(Json(std::string(text))); }

Result<OrderedJson> decodeFirstValue(std::string_view text) { return decodeTree(text, false); }

Result<OrderedJson> decodeWholeText(std::string_view text) { return decodeTree(text, true); }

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
    if (value.is_object()) object_ = &value;
    else error_ = Error(ErrorKind::Decode, "json: cannot decode " + std::string(value.type_name()) + " into an object");
}

void ObjectReader::typeError(std::string_view key, std::string_view want) {
    if (!error_)
        error_ = Error(ErrorKind::Decode, "json: member \"" + std::string(key) + "\" is not " + std::string(want));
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
