// The trust decisions that rest on the system's signature provider (OpenSSL
// here, CNG on Windows): thresholds of distinct keys, and a root step that
// needs the old root's keys and the new one's. Keys and signatures were made
// once with OpenSSL.
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/utc_time.h"
#include "support/hex_bytes.h"
#include "update/trust/trust_root.h"

namespace vesk {
namespace {

using testing::fromHex;

// Drives checkSigned, nextRoot and decodeRoot with two fixed keys and signatures made beforehand.
// Signatures are passed as one string of 64-byte pieces with no key named, and what counts is how
// many different keys made them. nextRoot asks this of a new root document twice, for the keys of
// the root before it and for the document's own, while decodeRoot refuses documents whose rules
// cannot be met. The last test covers the UTC time form that the expires field has to follow.
const std::string kOld = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmsrPQOAgZKLPrPdX0XopPNLG6mPu
R7uY8DZifx0MTtG+yJBmR0H3dfpGqvMm4KqYadrbD1MPf/nGPtAtjWxDXg==
-----END PUBLIC KEY-----
)";
const std::string kNew = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEI3YlWFgxnlv0tJxprlZzxfgXDh+H
Dpc5CtnBOISUgG3jS86tPPvuqfTnqjbHmCuc/EJUkuU0h3XqUHD4d8SLWQ==
-----END PUBLIC KEY-----
)";
// Root 2: the root role moves from kOld to kNew; manifests need both keys.
const std::string kRoot2 =
    R"({"version":2,"rootKeys":["-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEI3YlWFgxnlv0tJxprlZzxfgXDh+H\nDpc5CtnBOISUgG3jS86tPPvuqfTnqjbHmCuc/EJUkuU0h3XqUHD4d8SLWQ==\n-----END PUBLIC KEY-----\n"],"rootThreshold":1,"manifestKeys":["-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEmsrPQOAgZKLPrPdX0XopPNLG6mPu\nR7uY8DZifx0MTtG+yJBmR0H3dfpGqvMm4KqYadrbD1MPf/nGPtAtjWxDXg==\n-----END PUBLIC KEY-----\n","-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEI3YlWFgxnlv0tJxprlZzxfgXDh+H\nDpc5CtnBOISUgG3jS86tPPvuqfTnqjbHmCuc/EJUkuU0h3XqUHD4d8SLWQ==\n-----END PUBLIC KEY-----\n"],"manifestThreshold":2})";
// Made over the exact bytes of kRoot2, as is the next one: a single changed space in that text
// would make both invalid.
const std::string kRoot2ByOld = fromHex(
    "FE6D027F09CE351609C5D706B2823E98D6BF90B8E30D12D974FA25F579645BD394320C0DD60063C039721B1FE747824F4C6D8A96BC75E1ED0D79458B8CC41AA5");
const std::string kRoot2ByNew = fromHex(
    "225603BB1359C43CB244070AD30D095D7049897D6EDD8DD4D255741D277F9D34DC6DF9A1944CFD5FC996818BB217B6FD89AFE4E80067288FAAEB33F25E5761E4");
constexpr std::string_view kData = "manifest bytes\n";
const std::string kDataByOld = fromHex(
    "C2D9128B23250484D28DDFFD1F8D4E6C50D91F7B692D78ED11B892CBE7C55DA1713B6C1F67B7D1898A7AB4914BA237BE0025BA8E35BE172088C758185D140BDE");
const std::string kDataByNew = fromHex(
    "8110EFC5B4E4413A3B090480CF0C0E4BF5817F8C3EDB3931B31E53B53C9E392303F7912532AC251105CBAAF9B65C0CB620F315588A92402D299F2DC854F98B0B");

TEST(TrustRoot, ThresholdsCountDistinctKeys) {
    const std::vector<std::string> both = {kOld, kNew};
    // Since each signature is 64 bytes, "cut short" at 127 holds one whole signature and 63 bytes
    // of another. It is refused although the whole one alone would meet the threshold of 1.
    const struct {
        const char* what;
        std::string signatures;
        std::uint32_t threshold;
        std::string error;  // empty: accepted
    } cases[] = {
        {"one of one", kDataByOld, 1, ""},
        {"either key", kDataByNew, 1, ""},
        {"both, any order", kDataByNew + kDataByOld, 2, ""},
        {"one of two", kDataByOld, 2, "signed by 1 of the 2 keys required"},
        {"one key twice", kDataByOld + kDataByOld, 2, "signed by 1 of the 2 keys required"},
        {"cut short", (kDataByOld + kDataByNew).substr(0, 127), 1, "signature does not verify"},
        {"none", "", 1, "signature does not verify"},
        {"more signatures than keys", kDataByOld + kDataByNew + kDataByOld, 1,
         "3 signatures for 2 keys; at most one each"},
    };
    for (const auto& c : cases) {
        auto err = checkSigned(CancelScope::root(), kData, c.signatures, both, c.threshold);
        // Turns "no error" into an empty text, so accepted and refused cases go through the same
        // comparison.
        EXPECT_EQ(err ? err->text() : "", c.error) << c.what;
    }
    // A key that cannot be read has an error kind of its own, so it is not mistaken for a
    // signature that fails.
    auto unusable = checkSigned(CancelScope::root(), kData, kDataByOld, {"not a key"}, 1);
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->kind(), ErrorKind::Decode);
}

// A stop (or pause, or the end of the program) ends a check under way.
TEST(TrustRoot, ACheckEndsWithItsScope) {
    const Cancel ctx = CancelScope::root();
    // Canceled before the call, with a key, data and signature that are accepted under a live
    // scope, so the scope alone can be the cause.
    ctx->cancel();
    auto err = checkSigned(ctx, kData, kDataByOld, {kOld}, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), ErrorKind::Canceled);
}

TEST(TrustRoot, AStepNeedsTheOldRootAndTheNew) {
    const TrustRoot root1 = loneKeyRoot(kOld);
    // The old key's signature satisfies root 1, but the document names kNew as its root key, and
    // that key has not signed.
    EXPECT_EQ(nextRoot(CancelScope::root(), root1, kRoot2, kRoot2ByOld).error().text(),
              "by its own keys: signature does not verify");
    // The reverse case: the new key vouches for itself, but nothing ties it to the root already
    // held.
    EXPECT_EQ(nextRoot(CancelScope::root(), root1, kRoot2, kRoot2ByNew).error().text(),
              "by the keys of root 1: signature does not verify");
    // The new key's signature comes first here, so the order of the pieces does not matter.
    auto root2 = nextRoot(CancelScope::root(), root1, kRoot2, kRoot2ByNew + kRoot2ByOld);
    ASSERT_TRUE(root2) << root2.error().text();
    EXPECT_EQ(root2->version, 2);
    EXPECT_EQ(root2->manifestThreshold, 2u);
    // The limit counts the keys of both roots together, here kOld and kNew, so a third signature
    // is refused even though the first two would do.
    EXPECT_EQ(nextRoot(CancelScope::root(), root1, kRoot2, kRoot2ByNew + kRoot2ByOld + kRoot2ByOld).error().text(),
              "3 signatures for 2 keys; at most one each");
    // Root 2 skipped: the document must carry the version it stands for.
    TrustRoot root2Already = root1;
    // Keys and signatures stay as in the accepted step, so only the version can fail: after
    // version 2 the next document must say 3, and this one says 2.
    root2Already.version = 2;
    EXPECT_EQ(nextRoot(CancelScope::root(), root2Already, kRoot2, kRoot2ByNew + kRoot2ByOld).error().text(),
              "the document says version 2");
}

TEST(TrustRoot, DocumentsThatCannotBeHonouredAreRefused) {
    const std::string key = quoteJSON(kOld);
    // The same key with extra line breaks is a different text but the same key bytes. Counted as
    // two keys, it would let one key holder meet a threshold of 2.
    const std::string sameKeyOtherBreaks = quoteJSON("\n" + kOld + "\n");
    // A threshold left out counts as 1, which is why the case with no root keys reports threshold
    // 1 against 0 keys. Apart from the field named in its error, each document is well formed.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\"rootKeys\":[" + key + "],\"manifestKeys\":[" + key + "]}", "no version of 1 or more"},
        {"{\"version\":2,\"rootKeys\":[],\"manifestKeys\":[" + key + "]}",
         "rootKeys: threshold 1 is not between 1 and its 0 keys"},
        {"{\"version\":2,\"rootKeys\":[" + key + "],\"manifestKeys\":[" + key + "],\"manifestThreshold\":2}",
         "manifestKeys: threshold 2 is not between 1 and its 1 keys"},
        {"{\"version\":2,\"rootKeys\":[" + key + "," + sameKeyOtherBreaks + "],\"rootThreshold\":2,\"manifestKeys\":[" +
             key + "]}",
         "rootKeys lists a key twice"},
        {"{\"version\":2,\"expires\":\"tomorrow\",\"rootKeys\":[" + key + "],\"manifestKeys\":[" + key + "]}",
         "expires is not a UTC time such as 2027-01-31T00:00:00Z"},
    };
    for (const auto& c : cases) {
        auto root = decodeRoot(c.text);
        ASSERT_FALSE(root) << c.text;
        EXPECT_EQ(root.error().text(), c.error) << c.text;
    }
}

TEST(UtcTime, OneSpellingOfRealInstants) {
    EXPECT_EQ(parseUtcTime("1970-01-01T00:00:00Z"), 0);
    // The last second of a leap day: 21244 days of 86400 seconds lead up to the following
    // midnight, 1835481600, and one less is this value.
    EXPECT_EQ(parseUtcTime("2028-02-29T23:59:59Z"), 1835481599);
    EXPECT_EQ(formatUtcTime(1835481599), "2028-02-29T23:59:59Z");
    // These fail in turn on a day missing from a common year, hour 24, no Z, a space for the T, an
    // offset even though it is zero, a time before 1970, a one-digit month and an empty text.
    for (const char* bad :
         {"2027-02-29T00:00:00Z", "2027-01-31T24:00:00Z", "2027-01-31T00:00:00", "2027-01-31 00:00:00Z",
          "2027-01-31T00:00:00+00:00", "1969-12-31T23:59:59Z", "2027-1-31T00:00:00Z", ""})
        EXPECT_FALSE(parseUtcTime(bad)) << bad;
}

}  // namespace
}  // namespace vesk
