/*
 * Converts digests and other bytes to lower-case hex text and back, and checks whether a text has
 * the form of a SHA-256 digest.
 */
#include "platform/sha256.h"

namespace vesk {

std::string hexDigits(const unsigned char* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        // High half first: byte 0xAF becomes "af".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

bool isSha256Hex(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Takes lower-case digits only, though isSha256Hex accepts both cases. On a bad digit `out` may
// already be partly overwritten, so use it only after true.
bool sha256FromHex(std::string_view text, Digest& out) {
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (text.size() != 2 * out.size()) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = value(text[2 * i]), lo = value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

std::string Sha256::hex() {
    const auto sum = digest();
    return hexDigits(sum.data(), sum.size());
}

}  // namespace vesk
