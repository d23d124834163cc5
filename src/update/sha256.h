#pragma once
#include <cstddef>
#include <string>

#include <openssl/evp.h>

namespace vesk {

// SHA-256 through EVP, so the CPU's SHA instructions are used.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts over as if nothing had been hashed.
    void reset() {
        static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_DigestInit_ex(ctx_, md, nullptr);
    }
    void update(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    std::string hex() {
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, sum, &len);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out(2 * len, '0');
        for (unsigned i = 0; i < len; ++i) {
            out[2 * i] = digits[sum[i] >> 4];
            out[2 * i + 1] = digits[sum[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace vesk
