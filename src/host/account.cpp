/*
 * Turns the JSON of a login reply into typed records, writes a world back as JSON, and trims white
 * space from UTF-8 text. decodeLoginReply reads the outer members and hands the list to
 * decodeWorlds, which uses a separate reader for each world and channel. An error gives up the
 * whole reply, so callers never see a half-filled one. trimSpace stands apart and relies on
 * decodeUtf8 and isSpace.
 */
#include "host/account.h"

namespace vesk {
namespace {

// The next code point of `s` at `i` and its length; an invalid byte reads as
// U+FFFD of length 1.
std::pair<char32_t, size_t> decodeUtf8(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as an invalid byte, which keeps the reads
    // below within s.
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    // Masks off the length bits of the lead byte, leaving 5, 4 or 3 payload bits for 2, 3 or 4
    // bytes. E3 80 80 starts as 3 and, after two shifts by 6, ends as 0x3000.
    char32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. It refuses overlong
    // spellings: E0 80 80 decodes to 0, which is below 0x800.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

// The Unicode White_Space property.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the `worlds` list: a null record reads as a world of zero values,
// members that a record leaves out keep theirs.
Status decodeWorlds(const OrderedJson& v, std::optional<std::vector<World>>& out) {
    if (!v.is_array()) return Error(ErrorKind::Decode, "json: member \"worlds\" is not a list");
    // Set before the loop, so an empty list stays distinct from no list at all.
    out.emplace();
    for (const auto& item : v) {
        World w;
        ObjectReader r(item);
        r.u32("id", w.id).text("name", w.name).boolean("isNew", w.isNew).u32("region", w.region);
        r.value("channels", [&](const OrderedJson& list) -> Status {
            if (!list.is_array()) return Error(ErrorKind::Decode, "json: member \"channels\" is not a list");
            w.channels.emplace();
            for (const auto& entry : list) {
                Channel c;
                ObjectReader cr(entry);
                cr.u32("id", c.id).boolean("open", c.open).u32("load", c.load);
                if (cr.error()) return cr.error();
                w.channels->push_back(c);
            }
            return std::nullopt;
        });
        if (r.error()) return r.error();
        out->push_back(std::move(w));
    }
    return std::nullopt;
}

}  // namespace

Result<LoginReply> decodeLoginReply(std::string_view body) {
    auto value = decodeWholeText(body);
    if (!value) return fail(value.error());
    LoginReply out;
    ObjectReader r(*value);
    r.text("sessionToken", out.sessionToken).text("account", out.account);
    r.value("worlds", [&](const OrderedJson& v) { return decodeWorlds(v, out.worlds); });
    if (r.error()) return fail(*r.error());
    return out;
}

OrderedJson World::toJSON() const {
    // Stays null when channels is unset, while a set but empty list is written as an empty array.
    OrderedJson list = nullptr;
    if (channels) {
        list = OrderedJson::array();
        for (const auto& c : *channels) list.push_back(OrderedJson{{"id", c.id}, {"open", c.open}, {"load", c.load}});
    }
    return OrderedJson{{"id", id}, {"name", name}, {"isNew", isNew}, {"region", region}, {"channels", std::move(list)}};
}

std::string trimSpace(std::string_view text) {
    // Decoded forward: a UTF-8 text cannot be split safely from its end.
    size_t begin = std::string_view::npos, end = 0;
    for (size_t i = 0; i < text.size();) {
        auto [cp, len] = decodeUtf8(text, i);
        if (!isSpace(cp)) {
            if (begin == std::string_view::npos) begin = i;
            // Moves on with each character that is not white space, so inner spaces survive: " a b
            // " ends with begin 1 and end 4, giving "a b".
            end = i + len;
        }
        // len is at least 1 even for an invalid byte, so the loop always advances.
        i += len;
    }
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, end - begin));
}

}  // namespace vesk
