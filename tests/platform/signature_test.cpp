// Signature checks by the system's provider (OpenSSL here, CNG on Windows)
// against one fixed key and signature made with the openssl tool.
#include <gtest/gtest.h>

#include "common/signature.h"
#include "support/hex_bytes.h"

namespace vesk {
namespace {

// Tries verifySignature and keyIdentity on one fixed P-256 key, text and signature, so no private
// key is needed and each run sees the same bytes. verifySignature hands back an error or nothing,
// so EXPECT_FALSE means the signature was accepted. Bad data or signatures and unusable keys must
// give different messages.
constexpr std::string_view kKey = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDiw5T8qtEpSbbZdbuFz9LfCeZL+k
t2uMyck5dfDEanbUncWCu8jLRriyZIa4kSPPYYxmanrk/x+O7i9WB+Lk1Q==
-----END PUBLIC KEY-----
)";
constexpr std::string_view kData = "manifest bytes\n";

// 64 raw bytes, the two 32-byte numbers of a P-256 signature side by side, not the DER form the
// openssl tool writes.
const std::string kSignature = testing::fromHex(
    "AF9A3370D251E99D2866DC9D0BD602D6B809FC6BA57D167246B2117EA1794F77"
    "5405796B869667BDBEF7ACBD4F2E0A9515540B135339D9F3964EEF6E038FFC53");

TEST(PlatformSignature, OnlyTheSignedBytesVerify) {
    EXPECT_FALSE(verifySignature(kData, kSignature, kKey));

    std::string flipped = kSignature;
    // Changes one bit in the second of the two numbers, which starts at byte 32.
    flipped[40] ^= 1;
    // Lengths of 63, 65 and 0 must end in the same refusal as a wrong signature of the right
    // length.
    const struct {
        std::string_view data;
        std::string signature;
    } refused[] = {
        {"manifest bytes\n\n", kSignature}, {kData, flipped}, {kData, kSignature.substr(0, 63)},
        {kData, kSignature + "x"},          {kData, ""},
    };
    for (const auto& c : refused) {
        const auto err = verifySignature(c.data, c.signature, kKey);
        ASSERT_TRUE(err) << c.signature.size();
        EXPECT_EQ(err->text(), "signature does not verify");
    }
}

TEST(PlatformSignature, KeysOtherThanP256AreNamedUnusable) {
    const std::string_view keys[] = {
        "",
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA9HCnon+iriOuCAG9H4G3EBiaUQUO+0VFeYImlFHzQO0=\n-----END PUBLIC KEY-----\n",
        "-----BEGIN PUBLIC KEY-----\nMHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEnFZL0FGVQ1MBmAVeWBI70XUM+o1B+hAG\n"
        "50uGZoPgldIadf04TTlo4p77Hrmi8pAgvRnFEn792hkaXc3+1HfrCjNQv7SZYLrv\n7jyb19OQZKr2um/OZ6IfhzT7tq1CAZ34\n"
        "-----END PUBLIC KEY-----\n",
        kKey.substr(0, 60),
    };
    // Data and signature are the pair accepted above, so the key alone can cause the error.
    for (auto key : keys) {
        const auto err = verifySignature(kData, kSignature, key);
        ASSERT_TRUE(err) << key;
        EXPECT_EQ(err->text(), "key is not an ECDSA P-256 public key in PEM form") << key;
    }
}

// One key in any of the texts an installer, an editor or a build may give it.
TEST(PlatformSignature, AKeyIsKnownByItsBytesNotItsText) {
    const std::string key(kKey);
    const std::string body =
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDiw5T8qtEpSbbZdbuFz9LfCeZL+k"
        "t2uMyck5dfDEanbUncWCu8jLRriyZIa4kSPPYYxmanrk/x+O7i9WB+Lk1Q==";
    std::string crlf;
    for (char c : key) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string sameKey[] = {
        crlf,
        key.substr(0, key.size() - 1),
        "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n",
        "-----BEGIN PUBLIC KEY-----\n" + body.substr(0, 40) + "\n" + body.substr(40) + "\n-----END PUBLIC KEY-----\n",
    };
    const std::string identity = keyIdentity(key);
    // 91 bytes is the decoded key, far shorter than its PEM text, so line breaks cannot be part of
    // the identity.
    ASSERT_EQ(identity.size(), 91u);  // a P-256 SubjectPublicKeyInfo
    for (const auto& text : sameKey) EXPECT_EQ(keyIdentity(text), identity) << text;
    // Unusable keys share the empty identity, so two equal identities mean one key only when they
    // are not empty.
    for (std::string_view unusable : {std::string_view(), kKey.substr(0, 60), std::string_view("unreadable key.pem")})
        EXPECT_EQ(keyIdentity(unusable), "") << unusable;
}

}  // namespace
}  // namespace vesk
