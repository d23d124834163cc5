// SHA-256 through CNG (BCrypt), the system's own provider.
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace vesk {
namespace {

// One provider for the process; hash objects are made from it on any thread.
BCRYPT_ALG_HANDLE provider() {
    static BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            throw std::runtime_error("CNG has no SHA-256 provider");
        return h;
    }();
    return alg;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }

void Sha256::reset() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
    state_->hash = nullptr;
    // Windows 7 and later allocate the hash object themselves when given none.
    if (BCryptCreateHash(provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
        throw std::runtime_error("cannot create a SHA-256 hash");
}

Sha256::~Sha256() = default;

void Sha256::update(const char* data, size_t n) {
    while (n > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
        data += piece;
        n -= piece;
    }
}

std::array<unsigned char, 32> Sha256::digest() {
    std::array<unsigned char, 32> sum{};
    BCryptFinishHash(state_->hash, sum.data(), sum.size(), 0);
    return sum;
}

}  // namespace vesk
