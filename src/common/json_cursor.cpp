/*
 * Reads JSON by moving one pointer through the caller's text, which is not copied and must outlive
 * the cursor. The caller asks peek() for the kind of the next value and then calls the matching
 * read; the reads trust that answer and do not check the first byte again. A stack of open
 * containers records whether a comma is due, and the first error stays and stops later steps.
 * Skipping runs through the same grammar functions with null outputs, so a skipped value is
 * checked as strictly as one that is read.
 */
#include "common/json_cursor.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vesk {
namespace {

constexpr auto kSpace = [] {
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}();

// Bytes a string literal copies as they are.
constexpr auto kPlain = [] {
    // Quotes, backslashes, control characters and bytes from 0x80 up stay false, so they end a run
    // and string() looks at them singly.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point that is not a surrogate, which escape() ensures. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether a number literal stays finite as a double. The "C" locale keeps the
// decimal point a dot whatever the user's locale is.
bool finiteNumber(std::string_view literal) {
    // strtod needs a terminating NUL, which a view into the middle of the text lacks. Overflow
    // comes back as infinity, while 1e-400 sinks to a finite value and passes.
    std::string copy(literal);
#ifdef _WIN32
    static const _locale_t kCLocale = ::_create_locale(LC_ALL, "C");
    return std::isfinite(::_strtod_l(copy.c_str(), nullptr, kCLocale));
#else
    // Created at the first call and kept for the life of the process.
    static const locale_t kCLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return std::isfinite(::strtod_l(copy.c_str(), nullptr, kCLocale));
#endif
}

}  // namespace

JsonCursor::JsonCursor(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Returns false in every case so that callers can return it directly, and keeps the first error.
// At the end of the text `what` is ignored, which is why callers there pass "". Offsets count from
// 0: {"a" 1} fails at byte 5.
bool JsonCursor::fail(std::string_view what) {
    if (error_) return false;
    if (p_ >= end_)
        error_ = started_ ? Error(ErrorKind::UnexpectedEof, "unexpected EOF") : Error(ErrorKind::Decode, "EOF");
    else
        error_ =
            Error(ErrorKind::Decode, "invalid JSON: " + std::string(what) + " at byte " + std::to_string(p_ - begin_));
    return false;
}

bool JsonCursor::skipSpace() {
    while (p_ < end_ && kSpace[static_cast<unsigned char>(*p_)]) ++p_;
    return p_ < end_;
}

JsonCursor::Kind JsonCursor::peek() {
    if (error_) return Kind::None;
    if (!skipSpace()) return fail(""), Kind::None;
    // From here on, running out of text means a value was cut short, not that there was none.
    started_ = true;
    // The first byte alone decides: "txyz" is announced as Bool and refused later by literal().
    switch (*p_) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        default:
            if (*p_ == '-' || isDigit(*p_)) return Kind::Number;
            return fail("invalid character at the start of a value"), Kind::None;
    }
}

bool JsonCursor::open(char bracket) {
    // Tested before the push, so 10000 containers may be open at once and the next is refused.
    if (open_.size() >= kMaxJSONDepth) return fail("nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    ++p_;
    open_.push_back(bracket);
    return true;
}

bool JsonCursor::beginObject() { return open('{'); }
bool JsonCursor::beginArray() { return open('['); }

// Needs an object as the innermost open container. A null name checks the member's name without
// storing it.
bool JsonCursor::member(std::string* name) {
    if (error_) return false;
    if (!skipSpace()) return fail("");
    // The reference dies with pop_back(), so the closing branch returns without touching it again.
    char& state = open_.back();
    if (*p_ == '}') {
        ++p_;
        open_.pop_back();
        return false;
    }
    // An earlier member has been read, so a comma is due. In {"a":1,} the comma is passed and the
    // brace then fails the test for a quote, which refuses trailing commas.
    if (state == '}') {
        if (*p_ != ',') return fail("expected ',' or '}' after an object member");
        ++p_;
        if (!skipSpace()) return fail("");
    }
    state = '}';
    if (*p_ != '"') return fail("expected a member name");
    // string() appends, so the previous member's name has to go first.
    if (name) name->clear();
    if (!string(name)) return false;
    if (!skipSpace()) return fail("");
    if (*p_ != ':') return fail("expected ':' after a member name");
    ++p_;
    return true;
}

bool JsonCursor::nextMember(std::string& name) { return member(&name); }

bool JsonCursor::nextElement() {
    if (error_) return false;
    if (!skipSpace()) return fail("");
    char& state = open_.back();
    if (*p_ == ']') {
        ++p_;
        open_.pop_back();
        return false;
    }
    // After the comma nothing more is tested here: for [1,] this returns true, and the following
    // peek() refuses the bracket as the start of a value.
    if (state == ']') {
        if (*p_ != ',') return fail("expected ',' or ']' after an array element");
        ++p_;
    }
    state = ']';
    return true;
}

bool JsonCursor::readString(std::string& out) {
    out.clear();
    return string(&out);
}

// A string literal at p_, appended to `out` unless it is null.
bool JsonCursor::string(std::string* out) {
    ++p_;  // the opening quote
    for (;;) {
        // Plain bytes are copied as one run; the byte that stopped it then ends the string, is
        // decoded, or is refused.
        const char* run = p_;
        while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
        if (out) out->append(run, p_);
        if (p_ >= end_) return fail("");
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c == '\\') {
            if (!escape(out)) return false;
        } else if (c < 0x20) {
            return fail("control character in a string");
        } else if (!utf8(out)) {
            return false;
        }
    }
}

bool JsonCursor::escape(std::string* out) {
    ++p_;  // the backslash
    if (p_ >= end_) return fail("");
    char simple = 0;
    switch (*p_) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        // Leaves `simple` at 0, which leads on to the hex digits below.
        case 'u': break;
        default: return fail("invalid escape in a string");
    }
    if (simple) {
        ++p_;
        if (out) *out += simple;
        return true;
    }
    // Starts on the 'u' and ends just past the fourth digit, so it serves both halves of a
    // surrogate pair.
    auto hex4 = [this](char32_t& v) {
        ++p_;  // the 'u'
        v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ >= end_) return fail("");
            const int d = hexValue(*p_);
            if (d < 0) return fail("invalid \\u escape in a string");
            v = v * 16 + static_cast<char32_t>(d);
        }
        return true;
    };
    char32_t cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate in a string");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // The text ended where the second half should come. Moving to the end makes fail() report
        // a cut text instead of a lone surrogate, and the test also guards the read of p_[1]
        // below.
        if (p_ >= end_ || (*p_ == '\\' && p_ + 1 >= end_)) {
            p_ = end_;
            return fail("");
        }
        if (p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate in a string");
        ++p_;  // the backslash
        char32_t low;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate in a string");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) appendUtf8(*out, cp);
    return true;
}

// One multi-byte UTF-8 sequence at p_, checked as RFC 3629 has it: no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool JsonCursor::utf8(std::string* out) {
    const auto lead = static_cast<unsigned char>(*p_);
    int more;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) more = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED,
        // and values above U+10FFFF after F4. ED A0 80, for instance, would be U+D800 and fails
        // because A0 is above 9F.
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return fail("invalid UTF-8 in a string");
    }
    const char* start = p_++;
    for (int i = 0; i < more; ++i, ++p_) {
        if (p_ >= end_) return fail("");
        const auto c = static_cast<unsigned char>(*p_);
        if (c < (i == 0 ? lo : 0x80) || c > (i == 0 ? hi : 0xBF)) return fail("invalid UTF-8 in a string");
    }
    // Copied only once the whole sequence has passed.
    if (out) out->append(start, p_);
    return true;
}

// A number literal at p_ by the JSON grammar; a literal too large for a double
// is refused, as the general decoder refuses it.
bool JsonCursor::number(std::optional<std::int64_t>* out) {
    const char* start = p_;
    auto digits = [this] {
        if (p_ >= end_) return fail("");
        if (!isDigit(*p_)) return fail("expected a digit in a number");
        while (p_ < end_ && isDigit(*p_)) ++p_;
        return true;
    };
    if (*p_ == '-') ++p_;
    // A leading zero ends the integer part. In [01] the number is 0, and nextElement() then
    // refuses the 1 for want of a comma.
    if (p_ < end_ && *p_ == '0') ++p_;
    else if (!digits()) return false;
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        whole = false;
        if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        whole = false;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digits()) return false;
    }
    std::int64_t v = 0;
    // Fails for whole numbers outside 64 bits, which go on to the range check: 9223372036854775808
    // is valid but yields nullopt. So does 1.0, since any fraction or exponent clears `whole`.
    if (whole && std::from_chars(start, p_, v).ec == std::errc()) {
        if (out) *out = v;
        return true;
    }
    if (!finiteNumber(std::string_view(start, static_cast<size_t>(p_ - start)))) {
        // Stepping back makes the error name the literal's first byte; a literal that ends the
        // text would otherwise be reported as a cut text.
        p_ = start;
        return fail("number out of range");
    }
    if (out) out->reset();
    return true;
}

bool JsonCursor::readInteger(std::optional<std::int64_t>& out) { return number(&out); }

bool JsonCursor::literal() {
    // peek() has seen t, f or n, so the last case can only be null. "tru" at the end of the text
    // counts as cut short, "trux" as invalid.
    std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
    for (char c : word) {
        if (p_ >= end_) return fail("");
        if (*p_ != c) return fail("invalid literal");
        ++p_;
    }
    return true;
}

// Consumes one scalar, or enters one container.
bool JsonCursor::skipOne() {
    // Containers are only entered here; skipValue() walks their contents, so no call nests.
    switch (peek()) {
        case Kind::None: return false;
        case Kind::Object: return beginObject();
        case Kind::Array: return beginArray();
        case Kind::String: return string(nullptr);
        case Kind::Number: return number(nullptr);
        case Kind::Bool:
        case Kind::Null: return literal();
    }
    return false;
}

bool JsonCursor::skipValue() {
    // The value is over when the stack is back at this depth. For [1,{}] from depth 0 it grows to
    // 1, to 2 at the brace, then shrinks to 1 and 0 as the two containers close.
    const size_t depth = open_.size();
    for (;;) {
        if (!skipOne()) return false;
        // Close what ended until another value follows, or the skipped value is over.
        for (;;) {
            if (open_.size() == depth) return true;
            // Either bracket may be on the stack, depending on whether the container has had an
            // item yet.
            const bool inObject = open_.back() == '{' || open_.back() == '}';
            if (inObject ? member(nullptr) : nextElement()) break;
            // False meant either a container closed or a failure, and only the error tells them
            // apart; after a close the loop looks at the parent.
            if (error_) return false;
        }
    }
}

// A failed reader answers false even at the end of the text.
bool JsonCursor::onlySpaceLeft() { return !error_ && !skipSpace(); }

}  // namespace vesk
