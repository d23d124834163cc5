#pragma once
// Detached signatures of what the launcher must not take on trust from the
// network (the patch manifest): ECDSA on P-256 over SHA-256. A signature is
// 64 raw bytes, r then s, each 32 bytes big-endian; a public key is PEM
// ("BEGIN PUBLIC KEY", SubjectPublicKeyInfo). Both OpenSSL and Windows CNG
// verify this form, so each platform has its own implementation of the call.
#include <string_view>

#include "common/error.h"

namespace vesk {

inline constexpr std::size_t kSignatureSize = 64;

// Nothing when `signature` is a valid signature of exactly `data` by the key;
// otherwise "signature does not verify", or "key is not ..." (kind Decode)
// when the key cannot be used.
Status verifySignature(std::string_view data, std::string_view signature, std::string_view publicKeyPem);

}  // namespace vesk
