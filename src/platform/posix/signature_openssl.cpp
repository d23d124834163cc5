/*
 * Checks ECDSA P-256 signatures over digests the caller has already computed, and derives a
 * comparable identity from a public key. Both paths parse their PEM through the same reader, so a
 * key of another type or curve is turned away before either uses it. Verification converts the raw
 * signature to DER and reports every kind of failure with one and the same error.
 */
#include "common/signature.h"

#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "platform/posix/openssl_handles.h"

namespace vesk {
namespace {

Result<openssl::Key> readPublicKey(std::string_view pem) {
    openssl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    openssl::Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    char group[64] = {};
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1 ||
        std::string_view(group) != "prime256v1")
        return fail(ErrorKind::Decode, "key is not an ECDSA P-256 public key in PEM form");
    return key;
}

// OpenSSL verifies the DER form; the raw form is what travels.
std::string toDer(std::string_view raw) {
    // Reads 64 bytes, r then s, each 32 bytes big-endian, without checking the length itself;
    // verify() compares the size before calling.
    openssl::EcdsaSignature sig(ECDSA_SIG_new());
    auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so this path still has to
    // free them. BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // A null pointer makes OpenSSL allocate the buffer, which is why it is released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig.get(), &der);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

}  // namespace

struct PublicKey::Handle {
    openssl::Key key;
};

Result<PublicKey> PublicKey::read(std::string_view pem) {
    auto key = readPublicKey(pem);
    if (!key) return fail(key.error());
    return PublicKey(std::make_shared<const Handle>(Handle{std::move(*key)}));
}

Status PublicKey::verify(const Digest& digest, std::string_view signature) const {
    const Error refused("signature does not verify");
    if (signature.size() != kSignatureSize) return refused;
    const std::string der = toDer(signature);
    openssl::KeyContext ctx(EVP_PKEY_CTX_new(handle_->key.get(), nullptr));
    if (der.empty() || !ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        return refused;
    const int ok = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   digest.data(), digest.size());
    // A mismatch gives 0 and an error a negative value, so only 1 may pass.
    if (ok != 1) return refused;
    return std::nullopt;
}

// Encoding the parsed key again as DER makes PEM texts that differ only in line breaks yield the
// same bytes. An unreadable key gives an empty string.
std::string keyIdentity(std::string_view publicKeyPem) {
    auto key = readPublicKey(publicKeyPem);
    if (!key) return {};
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key->get(), &der);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

}  // namespace vesk
