/*
 * Hashes the bytes in one OpenSSL call and writes each digest byte as two zero-padded digits, so
 * 32 bytes give 64 characters.
 */
#include "support/sha256_hex.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace vesk::testing {

std::string sha256Hex(std::string_view data) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), sum, &len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", sum[i]);
    return out;
}

}  // namespace vesk::testing
