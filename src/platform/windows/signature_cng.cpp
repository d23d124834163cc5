// Signature checks with CNG: the key is imported as a BCRYPT_ECCPUBLIC_BLOB and
// the SHA-256 of the data verified against the raw r||s signature, the form
// CNG takes as it is.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/signature.h"
#include "platform/sha256.h"

namespace vesk {
namespace {

// A P-256 SubjectPublicKeyInfo in DER is these bytes (algorithm id-ecPublicKey,
// curve prime256v1, an uncompressed point) followed by the point's X and Y.
constexpr std::array<unsigned char, 27> kP256InfoPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t kCoordinateSize = 32;

struct KeyCloser {
    void operator()(void* key) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using Key = std::unique_ptr<void, KeyCloser>;

// The DER bytes between the PEM's BEGIN and END lines.
std::vector<unsigned char> pemBody(std::string_view pem) {
    // A length of 0 means "up to the NUL" to the call, and Wine's looks for
    // the end line past the length given: the text goes in as a C string.
    if (pem.empty()) return {};
    const std::string text(pem);
    const auto length = static_cast<DWORD>(text.size());
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<unsigned char> der(size);
    if (!CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

BCRYPT_ALG_HANDLE ecdsaP256() {
    static BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0 ? nullptr : h;
    }();
    return alg;
}

// The DER of a P-256 key in the one form CNG takes; empty for anything else.
std::vector<unsigned char> p256Info(std::string_view pem) {
    auto der = pemBody(pem);
    if (der.size() != kP256InfoPrefix.size() + 2 * kCoordinateSize ||
        !std::equal(kP256InfoPrefix.begin(), kP256InfoPrefix.end(), der.begin()))
        return {};
    return der;
}

Result<Key> readPublicKey(std::string_view pem) {
    const Error unusable(ErrorKind::Decode, "key is not an ECDSA P-256 public key in PEM form");
    const auto der = p256Info(pem);
    if (der.empty()) return fail(unusable);
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * kCoordinateSize);
    const BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateSize};
    std::memcpy(blob.data(), &head, sizeof head);
    std::copy(der.begin() + kP256InfoPrefix.size(), der.end(), blob.begin() + sizeof head);
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!ecdsaP256() || BCryptImportKeyPair(ecdsaP256(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0) < 0)
        return fail(unusable);
    return Key(key);
}

}  // namespace

struct PublicKey::Handle {
    Key key;
};

Result<PublicKey> PublicKey::read(std::string_view pem) {
    auto key = readPublicKey(pem);
    if (!key) return fail(key.error());
    return PublicKey(std::make_shared<const Handle>(Handle{std::move(*key)}));
}

Status PublicKey::verify(const Digest& digest, std::string_view signature) const {
    const Error refused("signature does not verify");
    if (signature.size() != kSignatureSize) return refused;
    std::array<unsigned char, kSignatureSize> raw{};
    std::memcpy(raw.data(), signature.data(), raw.size());
    auto hash = digest;  // the call takes the digest as writable bytes
    if (BCryptVerifySignature(static_cast<BCRYPT_KEY_HANDLE>(handle_->key.get()), nullptr, hash.data(),
                              static_cast<ULONG>(hash.size()), raw.data(), static_cast<ULONG>(raw.size()), 0) < 0)
        return refused;
    return std::nullopt;
}

std::string keyIdentity(std::string_view publicKeyPem) {
    const auto der = p256Info(publicKeyPem);
    return std::string(der.begin(), der.end());
}

}  // namespace vesk
