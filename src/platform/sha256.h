#pragma once
// SHA-256 from the system's own provider: OpenSSL's EVP here (the CPU's SHA
// instructions), CNG (BCrypt) on Windows.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vesk {

using Digest = std::array<unsigned char, 32>;  // SHA-256

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts over as if nothing had been hashed.
    void reset();
    void update(const char* data, size_t n);
    // The digest; the object is spent afterwards.
    Digest digest();
    // The digest in lower-case hex; the object is spent afterwards.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hex of `n` bytes.
std::string hexDigits(const unsigned char* bytes, size_t n);
// Whether `text` has the form of a SHA-256 digest: 64 hex digits of either case.
bool isSha256Hex(std::string_view text);
// The digest written as 64 lower-case hex digits (as manifests write them);
// false for any other text.
bool sha256FromHex(std::string_view text, Digest& out);

}  // namespace vesk
