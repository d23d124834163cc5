#pragma once
// One set of JSON rules for the whole system.
// Encoding: compact, "<" ">" "&" and U+2028/U+2029 escaped, invalid UTF-8 as
// U+FFFD; `Json` objects list members in byte order, `OrderedJson` in the order
// they were filled (records of fixed members).
// Decoding: members matched exactly or case-insensitively, unknown members
// ignored, a member of the wrong type skipped and reported after the rest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace vesk {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string encodeJSON(const Json& value);
std::string encodeJSON(const OrderedJson& value);
// One JSON string literal, quotes included, with the same escaping.
std::string quoteJSON(std::string_view text);

// Decodes the first JSON value of `text`; whatever follows it is not looked at.
// Errors: "EOF" for no value at all, "unexpected EOF" for a value cut short
// (kind UnexpectedEof), a syntax error otherwise; all but the cut are of kind
// Decode, as are the type errors of ObjectReader.
Result<OrderedJson> decodeFirstValue(std::string_view text);
// Decodes `text`, which must hold exactly one JSON value and nothing else.
Result<OrderedJson> decodeWholeText(std::string_view text);

// Fills fields from a decoded object by the decoding rules. A value that is not
// an object is a type error for the whole record and fills nothing.
class ObjectReader {
public:
    explicit ObjectReader(const OrderedJson& value);

    ObjectReader& text(std::string_view key, std::string& out);
    ObjectReader& boolean(std::string_view key, bool& out);
    ObjectReader& u32(std::string_view key, std::uint32_t& out);
    ObjectReader& i64(std::string_view key, std::int64_t& out);
    // null resets the list to "no list".
    ObjectReader& textList(std::string_view key, std::optional<std::vector<std::string>>& out);
    // For nested records: `fill` returns a type error or nothing; null is left alone.
    ObjectReader& value(std::string_view key, const std::function<Status(const OrderedJson&)>& fill);

    // The first type error met, if any.
    const Status& error() const { return error_; }

private:
    template <class F>
    ObjectReader& each(std::string_view key, F&& apply);
    void typeError(std::string_view key, std::string_view want);

    const OrderedJson* object_ = nullptr;
    Status error_;
};

// Unsigned 32-bit value of a JSON number: whole, not negative, not above 4,294,967,295.
std::optional<std::uint32_t> jsonU32(const OrderedJson& v);
std::optional<std::int64_t> jsonI64(const OrderedJson& v);

}  // namespace vesk
