/*
 * Checks a detached signature in one call; an unreadable key returns its error before any data is
 * hashed.
 */
#include "common/signature.h"

namespace vesk {

Status verifySignature(std::string_view data, std::string_view signature, std::string_view publicKeyPem) {
    auto key = PublicKey::read(publicKeyPem);
    if (!key) return key.error();
    Sha256 sha;
    sha.update(data.data(), data.size());
    return key->verify(sha.digest(), signature);
}

}  // namespace vesk
