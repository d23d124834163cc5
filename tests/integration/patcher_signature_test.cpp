// Signed manifests: with a key, a run believes only a manifest whose detached
// signature verifies, and nothing on disk changes otherwise; files from
// mirrors are trusted only through the signed digests. Also the operator's
// tools that make keys and signatures, and where the launcher finds its key.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/signature.h"
#include "devserver/devserver.h"
#include "devserver/patch_tree.h"
#include "devserver/signing.h"
#include "host/manifest_key.h"
#include "support/patch_peer.h"
#include "support/signing_keys.h"

namespace vesk {
namespace {

using testing::PatchPeer;

using testing::KeyPair;
using testing::makeKey;
using testing::publication;
using testing::sign;

class SignedManifest : public ::testing::Test {
protected:
    SignedManifest() {
        u.setTimings(testing::quickTimings());
        u.setManifestKey(key.publicPem, dir / "trust.json");
        peer.files = {{"bin/game", "#!/bin/sh\n"}, {"data/a.pak", testing::patternBytes(70'000, 1)}};
    }
    // Serves `manifest` and `signature` (none: 404) as manifest.json.sig.
    void serve(std::string manifest, std::optional<std::string> signature) {
        peer.setFault([manifest, signature](const testing::PeerRequest& r, httplib::Response& res) {
            if (r.path == "manifest.json") {
                res.set_content(manifest, "application/json");
                return true;
            }
            if (r.path != "manifest.json.sig") return false;
            if (signature) res.set_content(*signature, "application/octet-stream");
            else res.status = 404;
            return true;
        });
    }
    Progress run() {
        u.start(peer.address(), game);
        return testing::waitForEnd(u);
    }
    bool holds(const std::string& path) {
        auto text = readFile(joinPath(game, path));
        return text && *text == peer.files.at(path);
    }

    testing::TempDir dir;
    KeyPair key = makeKey(dir, "operator.key");
    std::string game = dir / "game";
    PatchPeer peer;
    Updater u;
};

TEST_F(SignedManifest, OnlyAManifestThatVerifiesIsBelieved) {
    const std::string manifest = publication(peer.builtManifest(), 1);
    const std::string good = sign(manifest, key);
    std::string oneByteChanged = manifest;
    oneByteChanged[oneByteChanged.find("v1")] = 'w';
    const KeyPair other = makeKey(dir, "other.key");
    const std::string refused = "manifest: signature does not verify";

    struct Case {
        const char* what;
        std::optional<std::string> signature;
        std::string manifest;
        std::string error;
    };
    const Case cases[] = {
        {"missing", std::nullopt, manifest, "manifest signature: HTTP 404"},
        {"of other bytes", sign(manifest + " ", key), manifest, refused},
        {"truncated", good.substr(0, 63), manifest, refused},
        {"empty", "", manifest, refused},
        {"garbage", testing::patternBytes(64, 9), manifest, refused},
        {"too long", good + "x", manifest, refused},
        {"by another key", sign(manifest, other), manifest, refused},
        {"manifest changed after signing", good, oneByteChanged, refused},
    };
    peer.start();
    for (const auto& c : cases) {
        serve(c.manifest, c.signature);
        auto p = run();
        EXPECT_EQ(p.phase, Phase::Error) << c.what;
        EXPECT_EQ(p.error, c.error) << c.what;
        EXPECT_FALSE(std::filesystem::exists(game)) << c.what << ": nothing may be written";
        EXPECT_EQ(peer.count("data/a.pak"), 0u) << c.what;
    }

    serve(manifest, good);
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(holds("data/a.pak"));

    // A key that is not a usable public key refuses every manifest.
    u.setManifestKey("not a key", dir / "trust.json");
    EXPECT_EQ(run().error, "manifest: key is not an ECDSA P-256 public key in PEM form");
}

// A mirror's own manifest gives its version alone: what it serves must match
// the signed digests, or the file comes again from the patch server.
TEST_F(SignedManifest, MirrorFilesAreCheckedAgainstTheSignedDigests) {
    PatchPeer mirror;
    mirror.files = peer.files;
    mirror.files["data/a.pak"] = testing::patternBytes(70'000, 2);  // same size, other bytes
    auto mirrorAsked = std::make_shared<std::atomic<bool>>(false);
    mirror.setFault([mirrorAsked](const testing::PeerRequest& r, httplib::Response&) {
        if (r.path == "data/a.pak") *mirrorAsked = true;
        return false;
    });
    mirror.start();  // its manifest lists these digests
    peer.mirrorsBody = encodeJSON(Json{{"mirrors", Json::array({mirror.base()})}});
    const std::string good = sign(peer.manifestBody.emplace(publication(peer.builtManifest(), 1, testing::kFarExpiry,
                                                                        testing::sha256Hex(*peer.mirrorsBody))),
                                  key);
    // The patch server refuses the file until the mirror has been asked for it.
    // The first attempt may go to either source (the least busy at that
    // moment), but only the patch server's copy passes the check.
    peer.setFault([good, mirrorAsked](const testing::PeerRequest& r, httplib::Response& res) {
        if (r.path == "manifest.json.sig") {
            res.set_content(good, "application/octet-stream");
            return true;
        }
        if (r.path == "data/a.pak" && !*mirrorAsked) {
            res.status = 503;
            return true;
        }
        return false;
    });
    peer.start();
    auto p = run();
    EXPECT_EQ(p.sources, 2) << "the mirror's probe must have answered";
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_GE(mirror.count("data/a.pak"), 1u);
    EXPECT_TRUE(holds("data/a.pak"));
    EXPECT_TRUE(holds("bin/game"));
}

TEST(ManifestSigningTools, ManifestWrittenAndServedWithAVerifyingSignature) {
    testing::TempDir dir;
    const KeyPair key = makeKey(dir, "op.key");
    EXPECT_EQ(std::filesystem::status(key.secretFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(devserver::writeKeyPair(key.secretFile)) << "an existing key is never overwritten";
    const std::string client = dir / "client";
    testing::writeFile(client + "/bin/game", "#!/bin/sh\n", 0755);
    testing::writeFile(client + "/data.pak", testing::patternBytes(5000, 3));

    ASSERT_TRUE(devserver::writeManifest(client, "v9", "bin/game", false, {.keyFiles = {key.secretFile}, .serial = 1}));
    const std::string written = *readFile(client + "/manifest.json");
    EXPECT_FALSE(verifySignature(written, *readFile(client + "/manifest.json.sig"), key.publicPem));
    EXPECT_TRUE(verifySignature(written + "\n", *readFile(client + "/manifest.json.sig"), key.publicPem));

    // The demo server signs what it serves; a launcher with the key patches from it.
    devserver::DevServerOptions options;
    options.listen = "127.0.0.1:0";
    options.clientDir = client;
    options.version = "v9";
    options.exe = "bin/game";
    options.signKeys = {key.secretFile};
    devserver::DevServer server(options);
    ASSERT_FALSE(server.start());
    Updater u;
    u.setTimings(testing::quickTimings());
    u.setManifestKey(key.publicPem, dir / "trust.json");
    u.start(server.address(), dir / "game");
    auto p = testing::waitForEnd(u);
    EXPECT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(*readFile(dir / "game/data.pak"), *readFile(client + "/data.pak"));
}

TEST(ManifestKeyFile, ReadBesideTheExecutableAndNeverSilentlyDropped) {
    if (!builtInManifestKey().empty()) GTEST_SKIP() << "this build has a key of its own";
    testing::TempDir dir;
    EXPECT_EQ(manifestKey(dir.path()), "");
    testing::writeFile(dir / "manifest-key.pem", "PEM TEXT");
    EXPECT_EQ(manifestKey(dir.path()), "PEM TEXT");
    std::filesystem::remove(dir / "manifest-key.pem");
    std::filesystem::create_directory(dir / "manifest-key.pem");  // there, but not readable as a file
    const std::string unusable = manifestKey(dir.path());
    EXPECT_FALSE(unusable.empty());
    EXPECT_TRUE(verifySignature("x", std::string(64, 'x'), unusable));
}

// Only a key file that is plainly absent means "no key": any other way of not
// reading it gives a key that refuses every manifest.
TEST(ManifestKeyFile, FailsClosedWhenItsPresenceCannotBeTold) {
    if (!builtInManifestKey().empty()) GTEST_SKIP() << "this build has a key of its own";
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "dangling");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling/manifest-key.pem");
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");  // lstat below it: ELOOP
    for (const std::string& exeDir : {dir / "dangling", dir / "loop"}) {
        const std::string key = manifestKey(exeDir);
        EXPECT_FALSE(key.empty()) << exeDir;
        EXPECT_TRUE(verifySignature("x", std::string(64, 'x'), key)) << exeDir;
    }
}

}  // namespace
}  // namespace vesk
