/*
 * Makes P-256 key pairs, signs data with them and names public keys, using OpenSSL. Private keys
 * given as PEM pass through readPrivateKey, which both signing and deriving a public key rely on.
 * signWithFiles loads each key file and joins the results of signDetached, whose fixed-size output
 * lets signatures sit back to back without separators.
 */
#include "devserver/signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/bn.h>
#include <openssl/pem.h>

#include "common/fs.h"
#include "platform/posix/openssl_handles.h"
#include "common/signature.h"
#include "platform/sha256.h"

namespace vesk::devserver {
namespace {

std::string drain(BIO* bio) {
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied into a string before the caller frees it.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

Result<openssl::Key> readPrivateKey(std::string_view pem) {
    // This BIO reads pem in place without copying, so the text must outlive it.
    openssl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    openssl::Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The PEM reader accepts other key types as well, such as RSA. The size matters later:
    // signDetached gives r and s exactly 32 bytes each.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256)
        return fail("signing key is not a P-256 private key in PEM form");
    return key;
}

}  // namespace

Status writeKeyPair(const std::string& path) {
    openssl::Key key(EVP_EC_gen("P-256"));
    openssl::Bio priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
    if (!key || !priv || !pub ||
        PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1)
        return Error("cannot make a P-256 key pair");
    // The secret is created readable by its owner alone, and never over an existing key.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return systemError("create", path, errno);
    const std::string secret = drain(priv.get());
    // A short write counts as a failure, and fsync makes sure the secret has been flushed before
    // its public key is written.
    if (::write(fd.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()) ||
        ::fsync(fd.get()) != 0)
        return systemError("write", path, errno);
    return replaceFile(path + ".pub", drain(pub.get()));
}

Result<std::string> signDetached(std::string_view data, std::string_view privateKeyPem) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return fail(key.error());
    openssl::DigestContext ctx(EVP_MD_CTX_new());
    size_t size = 0;
    // Calling EVP_DigestSign without an output buffer only asks for the largest possible size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1)
        return fail("cannot sign");
    std::string der(size, '\0');
    auto* derBytes = reinterpret_cast<unsigned char*>(der.data());
    // This call sets size to the real length, since DER signatures vary: a buffer of 72 bytes may
    // end up holding 70 or 71. Parsing below therefore uses size, not der.size().
    if (EVP_DigestSign(ctx.get(), derBytes, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
        1)
        return fail("cannot sign");
    // DER as OpenSSL makes it; the raw r||s form is what travels.
    const unsigned char* in = derBytes;
    // d2i_ECDSA_SIG advances the pointer it is given, hence the separate variable.
    openssl::EcdsaSignature sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(size)));
    if (!sig) return fail("cannot sign");
    std::string raw(kSignatureSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // Both numbers are padded on the left with zeros: an r that fits in 31 bytes gets one zero
    // byte in front, so s still starts at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
        return fail("cannot sign");
    return raw;
}

Result<std::string> signWithFiles(std::string_view data, const std::vector<std::string>& keyFiles) {
    std::string out;
    for (const auto& file : keyFiles) {
        auto key = readFile(file);
        if (!key) return fail(key.error());
        auto signature = signDetached(data, *key);
        if (!signature) return fail(wrap(file, signature.error()));
        // Order follows keyFiles, and three keys give 192 bytes. One failing key discards the
        // whole result, so a partial set is not returned.
        out += *signature;
    }
    return out;
}

std::string keyFingerprint(std::string_view publicKeyPem) {
    openssl::Bio bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    openssl::Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // With a null pointer i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free is
    // needed below.
    unsigned char* der = nullptr;
    const int n = key ? i2d_PUBKEY(key.get(), &der) : 0;
    // Bad input gives a readable text in place of an error, so a caller cannot tell failure from
    // the return type.
    if (n <= 0) return "(not a public key)";
    Sha256 sha;
    sha.update(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return "SHA-256 " + sha.hex();
}

Result<std::string> publicKeyOf(std::string_view privateKeyPem) {
    auto key = readPrivateKey(privateKeyPem);
    if (!key) return fail(key.error());
    openssl::Bio pub(BIO_new(BIO_s_mem()));
    if (!pub || PEM_write_bio_PUBKEY(pub.get(), key->get()) != 1) return fail("cannot write a public key");
    return drain(pub.get());
}

}  // namespace vesk::devserver
