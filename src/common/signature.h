#pragma once
// Detached signatures of what the launcher must not take on trust from the
// network (the patch manifest): ECDSA on P-256 over SHA-256. A signature is
// 64 raw bytes, r then s, each 32 bytes big-endian; a public key is PEM
// ("BEGIN PUBLIC KEY", SubjectPublicKeyInfo). Both OpenSSL and Windows CNG
// verify this form, so each platform has its own implementation of the calls.
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/sha256.h"

namespace vesk {

inline constexpr std::size_t kSignatureSize = 64;

// A public key read once, to check any number of signatures of digests made
// once: a document is hashed once however many keys and signatures it meets.
class PublicKey {
public:
    // "key is not ..." (kind Decode) when the text is not a P-256 public key.
    static Result<PublicKey> read(std::string_view pem);
    // Nothing when `signature` is a valid signature by this key of the data
    // whose SHA-256 is `digest`; otherwise "signature does not verify".
    Status verify(const Digest& digest, std::string_view signature) const;

    struct Handle;  // the platform's key object

private:
    explicit PublicKey(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<const Handle> handle_;
};

// Nothing when `signature` is a valid signature of exactly `data` by the key;
// otherwise "signature does not verify", or "key is not ..." (kind Decode)
// when the key cannot be used.
Status verifySignature(std::string_view data, std::string_view signature, std::string_view publicKeyPem);

// The key itself, whatever its PEM text looks like (line breaks, text around
// the block): its SubjectPublicKeyInfo in DER. Empty when the text is not a
// usable key; two usable keys are the same key when these are equal.
std::string keyIdentity(std::string_view publicKeyPem);

}  // namespace vesk
