// SHA-256 through OpenSSL's EVP, so the CPU's SHA instructions are used.
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace vesk {

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }

void Sha256::reset() {
    // Fetched once, on first use, and kept for the life of the process, so later resets skip the
    // lookup.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_DigestInit_ex(state_->ctx, md, nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(const char* data, size_t n) { EVP_DigestUpdate(state_->ctx, data, n); }

// Finalising ends the running hash; reset() has to come before the next update().
std::array<unsigned char, 32> Sha256::digest() {
    std::array<unsigned char, 32> sum{};
    EVP_DigestFinal_ex(state_->ctx, sum.data(), nullptr);
    return sum;
}

}  // namespace vesk
