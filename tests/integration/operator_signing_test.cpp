// The operator's signing tools take nothing on the served folder's word:
// whoever can write it (no key needed) must not get a key into the next
// root, nor steer the serial of the next manifest below what launchers hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "common/fs.h"
#include "devserver/manifest_serial.h"
#include "devserver/patch_tree.h"
#include "devserver/root_publish.h"
#include "devserver/signing.h"
#include "support/signing_keys.h"
#include "update/trust/trust_root.h"

namespace vesk {
namespace {

using testing::KeyPair;
using testing::makeKey;
using testing::publication;
using testing::sign;

// Builds a served folder in a temporary directory and runs the signing tools on it, both as an
// operator would leave it and after someone without a key has changed it. publishRoot() has to
// verify the chain of roots from the launchers' key before it adds the next one.
// nextManifestSerial() has to verify the served manifest before it counts on from its serial, and
// writeManifest() follows the same rule. The key files lie beside the client folder, not in it, so
// a test can wipe what is served and keep the keys.
class OperatorTools : public ::testing::Test {
protected:
    OperatorTools() { testing::writeFile(client + "/bin/game", "#!/bin/sh\n", 0755); }

    static std::string pub(const KeyPair& k) { return k.secretFile + ".pub"; }
    // Files start at version 2 in these tests: root 1 is not served but follows from the
    // launchers' key.
    std::string rootFile(int version) const {
        return joinPath(joinPath(client, kRootFolder), std::to_string(version) + ".json");
    }
    // Serves a manifest with `serial`, signed by `signers`.
    void serveManifest(std::int64_t serial, std::vector<const KeyPair*> signers) {
        // The signers are not checked here, so a test can serve a manifest signed by a stranger,
        // or twice by one key.
        const std::string m = publication(R"({"version":"1","exe":"bin/game","files":[]})", serial);
        testing::writeFile(client + "/manifest.json", m);
        testing::writeFile(client + "/manifest.json.sig", sign(m, signers));
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : readFolderSorted(joinPath(client, kRootFolder)).entries) names.push_back(e.name);
        return names;
    }
    // Turns success and failure into one string, so a table can expect "serial 6" and an error
    // text in the same column.
    std::string errorOf(const Result<std::int64_t>& r) { return r ? "serial " + std::to_string(*r) : r.error().text(); }

    // Declared first because the client path and the key files below are made inside it.
    testing::TempDir dir;
    std::string client = dir / "client";
    KeyPair rootKey = makeKey(dir, "root.key");
    KeyPair keyA = makeKey(dir, "a.key");
    KeyPair keyB = makeKey(dir, "b.key");
    // Stands for a key the operator never added: no root published by these tests lists it.
    KeyPair planted = makeKey(dir, "planted.key");
};

TEST_F(OperatorTools, RootRefusesAServedChainThatDoesNotVerify) {
    ASSERT_TRUE(devserver::publishRoot(client, {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}}));
    // Genuine copies of root 2 and its signatures, from which each case below rebuilds the folder.
    const std::string root2 = *readFile(rootFile(2));
    const std::string root2Signatures = *readFile(rootFile(2) + ".sig");
    // Root 2 with the planted key among its manifest keys, as a writer of the
    // folder would leave it: signed by the planted key, or with its old signatures.
    std::string withPlanted = root2;
    const std::string plantedKey = quoteJSON(planted.publicPem);
    // The searched text is 17 characters long, so the key lands right after the bracket, as the
    // first entry of a list that already has others; hence the comma.
    withPlanted.insert(withPlanted.find("\"manifestKeys\": [") + 17, plantedKey + ",");
    // Consistent in itself, as the planted key is both its root key and its signer. It must still
    // fail, because root 1's keys have not signed it.
    const std::string plantedRoot =
        std::string(R"({"version":2,"rootKeys":[)") + plantedKey + R"(],"manifestKeys":[)" + plantedKey + "]}";

    const struct {
        const char* what;
        std::function<void()> tamper;
        std::string reason;
    } cases[] = {
        {"a key added to root 2", [&] { testing::writeFile(rootFile(2), withPlanted); },
         "2.json does not continue the chain from the launchers' key"},
        {"root 2 replaced, signed by the planted key",
         [&] {
             testing::writeFile(rootFile(2), plantedRoot);
             testing::writeFile(rootFile(2) + ".sig", sign(plantedRoot, planted));
         },
         "by the keys of root 1: signature does not verify"},
        {"root 2 without its signatures", [&] { std::filesystem::remove(rootFile(2) + ".sig"); },
         "2.json.sig is missing"},
        {"root 2 taken away under root 3",
         [&] {
             // The signatures move along with the root, so what remains is a complete root 3 with
             // a gap below it.
             std::filesystem::rename(rootFile(2), rootFile(3));
             std::filesystem::rename(rootFile(2) + ".sig", rootFile(3) + ".sig");
         },
         "2.json is missing, but root 3 is published"},
        {"root 2 a link to a device",
         [&] {
             // The device can be read without end, so the tool has to refuse it by kind or size
             // rather than read it to its end.
             std::filesystem::remove(rootFile(2));
             std::filesystem::create_symlink("/dev/zero", rootFile(2));
         },
         "2.json: not a file of at most 64 KiB"},
    };
    for (const auto& c : cases) {
        // Every case starts from the genuine root 2, so one case's changes cannot cause the next
        // one's refusal.
        std::filesystem::remove_all(joinPath(client, kRootFolder));
        testing::writeFile(rootFile(2), root2);
        testing::writeFile(rootFile(2) + ".sig", root2Signatures);
        c.tamper();
        // Listed after the tampering, so the comparison below sees just what publishRoot() itself
        // added or removed.
        const auto before = listing();
        // An ordinary exchange of keyA for keyB, signed by the proper root key, so the expected
        // reason has to come from the tampered chain.
        auto refused = devserver::publishRoot(
            client,
            {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyB)}, .removeManifestKeys = {pub(keyA)}});
        ASSERT_FALSE(refused) << c.what;
        EXPECT_NE(refused.error().text().find(c.reason), std::string::npos) << c.what << ": " << refused.error().text();
        EXPECT_EQ(listing(), before) << c.what << ": nothing may be published";
    }
}

TEST_F(OperatorTools, RootSaysWhatChangesAndWalksFromTheLaunchersKey) {
    const KeyPair newRoot = makeKey(dir, "new-root.key");
    // Hands the root role to a new key in one step. The outgoing key signs as well as the incoming
    // one, since root 2 has to verify by the keys of root 1.
    auto handOver = devserver::publishRoot(client, {.signKeys = {rootKey.secretFile, newRoot.secretFile},
                                                    .addRootKeys = {pub(newRoot)},
                                                    .removeRootKeys = {pub(rootKey)},
                                                    .addManifestKeys = {pub(keyA)},
                                                    .removeManifestKeys = {pub(rootKey)}});
    ASSERT_TRUE(handOver) << handOver.error().text();
    const std::string changes = handOver->changes;
    // Root 1 has rootKey as its one manifest key. It goes and keyA comes, hence 0 kept and 1 of 1
    // to sign. Each line is looked for on its own, so their order is left open.
    for (const std::string& line : std::vector<std::string>{
             "root 2 changes root 1:", "+ " + devserver::keyFingerprint(newRoot.publicPem) + " (" + pub(newRoot) + ")",
             "- " + devserver::keyFingerprint(rootKey.publicPem) + " (" + pub(rootKey) + ")",
             "+ " + devserver::keyFingerprint(keyA.publicPem) + " (" + pub(keyA) + ")", "0 kept; 1 of 1 must sign",
             "for every channel", "expires 20"})
        EXPECT_NE(changes.find(line), std::string::npos) << line << " in:\n" << changes;

    // The chain is walked from the key given as the launchers': root 2 does not
    // continue from a key they do not carry.
    devserver::RootChange next{
        .signKeys = {newRoot.secretFile}, .addManifestKeys = {pub(keyB)}, .manifestThreshold = 2, .channel = "beta"};
    next.launcherKey = pub(planted);
    auto unanchored = devserver::publishRoot(client, next);
    ASSERT_FALSE(unanchored);
    EXPECT_NE(unanchored.error().text().find("2.json does not continue the chain from the launchers' key"),
              std::string::npos)
        << unanchored.error().text();
    // A copy that differs in the launchers' key alone, which makes that key the reason for one
    // refusal and one success.
    devserver::RootChange anchored = next;
    // This is the key removed in root 2, and still the right one to give: the walk starts at root
    // 1, and root 2 leads on to newRoot, which signs root 3.
    anchored.launcherKey = pub(rootKey);
    auto root3 = devserver::publishRoot(client, anchored);
    ASSERT_TRUE(root3) << root3.error().text();
    // Root 2 left keyA with a threshold of 1. Now keyB joins it and the threshold is 2, so one key
    // is kept and both must sign.
    for (const std::string line : {"1 kept; 2 of 2 must sign (was 1)", "for channel \"beta\" (was every channel)"})
        EXPECT_NE(root3->changes.find(line), std::string::npos) << line << " in:\n" << root3->changes;
    // Read back from the published file, so the channel is known to be in the root and not just in
    // the printed summary.
    EXPECT_EQ(decodeRoot(*readFile(rootFile(3)))->channel, "beta");
}

// The served manifest's serial counts only when it verifies; a serial that
// does not rise above one that counts is never signed.
TEST_F(OperatorTools, ManifestSerialRisesAboveTheLastOneThatVerifies) {
    // No serial can follow this one, so asking for the next must be an error and not an overflow.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Leaves a genuine signature of another manifest beside the new text, as someone without the
    // key could. The text is captured by value because the returned function runs later, from the
    // table.
    const auto tampered = [&](const std::string& text) {
        return [this, text] {
            serveManifest(5, {&keyA});
            testing::writeFile(client + "/manifest.json", text);
        };
    };
    // With a manifest that verifies at serial 5, no given serial yields 6, a given 9 is taken, and
    // 5 or 2 is refused. With one that does not verify, or none at all, there is nothing to count
    // from: a given serial is used as it is, and without one the tool reports why it cannot go on.
    const struct {
        const char* what;
        std::function<void()> served;
        std::int64_t given;  // --serial; 0: none
        std::string expected;
    } cases[] = {
        {"nothing published", [] {}, 0, "manifest.json cannot be read"},
        {"nothing published, serial given", [] {}, 1, "serial 1"},
        {"signed by the key", [&] { serveManifest(5, {&keyA}); }, 0, "serial 6"},
        {"signed, a higher serial given", [&] { serveManifest(5, {&keyA}); }, 9, "serial 9"},
        {"signed, the same serial given", [&] { serveManifest(5, {&keyA}); }, 5,
         "--serial 5 does not rise above serial 5"},
        {"signed, a lower serial given", [&] { serveManifest(5, {&keyA}); }, 2,
         "--serial 2 does not rise above serial 5"},
        {"signed at the highest serial", [&] { serveManifest(kMax, {&keyA}); }, 0, "the highest there is"},
        {"serial raised without a key", tampered(publication(R"({"version":"1"})", kMax)), 0,
         "is not signed by these keys (signature does not verify), so its serial cannot be trusted"},
        {"not a manifest", tampered("not json"), 0, "signature does not verify"},
        {"unsigned", [&] { testing::writeFile(client + "/manifest.json", R"({"version":"1"})"); }, 0,
         "manifest.json is not signed"},
        {"signed by a stranger", [&] { serveManifest(7, {&planted}); }, 0, "is not signed by these keys"},
        {"padded with signatures",
         [&] {
             // Both signatures are by the right key, yet there are more of them than keys, and
             // that alone is reason to refuse.
             serveManifest(7, {&keyA, &keyA});
         },
         0, "2 signatures for 1 key"},
        {"unverified, serial given", tampered("not json"), 3, "serial 3"},
    };
    for (const auto& c : cases) {
        // Removes the manifest and its signature too, so the cases that start with nothing
        // published really do.
        std::filesystem::remove_all(client);
        testing::writeFile(client + "/bin/game", "#!/bin/sh\n", 0755);
        c.served();
        const auto serial = devserver::nextManifestSerial(client, {.keyFiles = {keyA.secretFile}, .serial = c.given});
        EXPECT_NE(errorOf(serial).find(c.expected), std::string::npos) << c.what << ": " << errorOf(serial);
    }

    // A refused serial writes nothing.
    serveManifest(5, {&keyA});
    const std::string before = *readFile(client + "/manifest.json");
    // The served manifest verifies at 5, so a given 4 would step back.
    EXPECT_FALSE(
        devserver::writeManifest(client, "2", "bin/game", false, {.keyFiles = {keyA.secretFile}, .serial = 4}));
    EXPECT_EQ(*readFile(client + "/manifest.json"), before);
    auto written = devserver::writeManifest(client, "2", "bin/game", false, {.keyFiles = {keyA.secretFile}});
    ASSERT_TRUE(written) << written.error().text();
    // No serial was given, so it is one above the served 5; the refused attempt has not used up a
    // number.
    EXPECT_EQ(*written, 6);
}

TEST_F(OperatorTools, AfterAKeyChangeTheRootChainVouchesForTheServedSerial) {
    ASSERT_TRUE(devserver::publishRoot(
        client,
        {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}, .removeManifestKeys = {pub(rootKey)}}));
    // Signed by the key root 2 lists at this point; the next root takes that key out, while this
    // manifest stays served.
    serveManifest(41, {&keyA});
    ASSERT_TRUE(devserver::publishRoot(
        client, {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyB)}, .removeManifestKeys = {pub(keyA)}}));
    const devserver::Signing byB{.keyFiles = {keyB.secretFile}};
    // Without the launchers' key the tool has keyB alone to check with, and keyB did not sign the
    // manifest. The error has to name the option that helps.
    auto unknown = devserver::nextManifestSerial(client, byB);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("--launcher-key"), std::string::npos) << unknown.error().text();

    devserver::Signing anchored = byB;
    anchored.launcherKey = pub(rootKey);
    // From rootKey the chain leads through root 2, which lists keyA, so serial 41 counts although
    // root 3 has dropped that key; the next is 42.
    EXPECT_EQ(errorOf(devserver::nextManifestSerial(client, anchored)), "serial 42");
    // A manifest of a key the chain never listed still does not count.
    serveManifest(1000, {&planted});
    // Had the 1000 been believed, the answer would be serial 1001; no root from 1 to 3 lists the
    // planted key.
    EXPECT_NE(errorOf(devserver::nextManifestSerial(client, anchored)).find("not signed by a key of its root chain"),
              std::string::npos);
}

}  // namespace
}  // namespace vesk
