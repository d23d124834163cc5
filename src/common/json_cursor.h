#pragma once
// A pull reader over JSON text for the patcher's large documents (a manifest or
// digest cache of 100,000 files): values are read straight into records, with
// no tree and no per-event calls. It accepts exactly what the general decoder
// accepts and refuses what it refuses: invalid UTF-8, control characters in
// strings, lone surrogates, numbers beyond the range of a double (1e400), and
// nesting deeper than kMaxJSONDepth (skipping is iterative, so depth costs no
// stack). A text that ends inside the value is "unexpected EOF" (kind
// UnexpectedEof); one with no value at all is "EOF" (kind Decode, as is every
// other refusal).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vesk {

inline constexpr size_t kMaxJSONDepth = 10000;

class JsonCursor {
public:
    enum class Kind { None, Object, Array, String, Number, Bool, Null };

    explicit JsonCursor(std::string_view text);

    // The kind of the next value, not consumed. None once the reader has failed,
    // including when no value starts here.
    Kind peek();
    // Enter the object or array that peek() announced.
    bool beginObject();
    bool beginArray();
    // Moves to the next member of the innermost object: true with its name read
    // and the colon passed (the value follows); false at the closing brace,
    // which is consumed, or on failure.
    bool nextMember(std::string& name);
    // The same for the innermost array: true when an element follows.
    bool nextElement();
    // Reads the string peek() announced.
    bool readString(std::string& out);
    // Reads the number peek() announced: its value when it is a whole number
    // in the signed 64-bit range, nullopt for fractions, exponents and others.
    bool readInteger(std::optional<std::int64_t>& out);
    // Passes over the next value, however deep.
    bool skipValue();
    // True when only white space follows the value read.
    bool onlySpaceLeft();

    bool failed() const { return error_.has_value(); }
    const Status& error() const { return error_; }

private:
    bool fail(std::string_view what);
    bool skipSpace();  // false at the end of the text
    bool open(char bracket);
    bool member(std::string* name);
    bool string(std::string* out);
    bool escape(std::string* out);
    bool utf8(std::string* out);
    bool number(std::optional<std::int64_t>* out);
    bool literal();
    bool skipOne();

    const char* begin_;
    const char* p_;
    const char* end_;
    bool started_ = false;
    // One entry per open container: its opening bracket before its first item, its
    // closing bracket after.
    std::vector<char> open_;
    Status error_;
};

}  // namespace vesk
