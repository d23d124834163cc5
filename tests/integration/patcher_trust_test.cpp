// Signed publications that cannot be replayed, frozen or outlived, and keys
// that can be replaced: the serial floor, the expiry, the root chain walked
// from the launcher's key, and the one mirror list a manifest goes with. Root
// documents are published by the operator's own tool.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "common/fs.h"
#include "devserver/patch_tree.h"
#include "devserver/root_publish.h"
#include "support/patch_peer.h"
#include "support/signing_keys.h"
#include "update/manifest/manifest.h"
#include "update/trust/manifest_trust.h"
#include "update/sources/patch_http.h"
#include "update/trust/trust_root.h"
#include "update/trust/trust_state.h"

namespace vesk {
namespace {

using testing::KeyPair;
using testing::PatchPeer;
using testing::publication;
using testing::sign;

class Trust : public ::testing::Test {
protected:
    Trust() {
        u.setTimings(testing::quickTimings());
        u.setManifestKey(rootKey.publicPem, stateFile);
        peer.files = {{"bin/game", "#!/bin/sh\n"}, {"data/a.pak", testing::patternBytes(70'000, 1)}};
        peer.setFault([docs = docs_](const testing::PeerRequest& r, httplib::Response& res) {
            std::unique_lock lock(docs->mu);
            auto it = docs->byPath.find(r.path);
            if (it == docs->byPath.end()) return false;
            const std::string body = it->second;
            if (r.path == docs->held && !docs->arrived) {
                docs->arrived = true;
                docs->cv.notify_all();
                docs->cv.wait(lock, [&] { return docs->held.empty(); });
            }
            res.set_content(body, "application/octet-stream");
            return true;
        });
        peer.start();
    }
    ~Trust() override { release(); }  // a failed test leaves no answer waiting

    void serveDoc(const std::string& path, std::string body) {
        std::lock_guard lock(docs_->mu);
        docs_->byPath[path] = std::move(body);
    }
    void withdraw(const std::string& prefix) {
        std::lock_guard lock(docs_->mu);
        std::erase_if(docs_->byPath, [&](const auto& e) { return e.first.starts_with(prefix); });
    }
    // A publication of the peer's files with `serial`, signed by `signers`.
    void publish(std::int64_t serial, std::vector<const KeyPair*> signers,
                 const std::string& expires = testing::kFarExpiry) {
        const std::string manifest = publication(peer.builtManifest(), serial, expires);
        serveDoc("manifest.json", manifest);
        serveDoc("manifest.json.sig", sign(manifest, signers));
    }
    // The next root, published by the operator's tool and served as written.
    void publishRoot(const devserver::RootChange& change) {
        auto file = devserver::publishRoot(operatorDir, change);
        ASSERT_TRUE(file) << file.error().text();
        const std::string name = std::string(kRootFolder) + "/" + std::filesystem::path(file->file).filename().string();
        serveDoc(name, *readFile(file->file));
        serveDoc(name + ".sig", *readFile(file->file + ".sig"));
    }
    // A run into a fresh game folder.
    Progress run() {
        game = dir / ("game" + std::to_string(++runs));
        u.start(peer.address(), game);
        return testing::waitForEnd(u);
    }
    // A refused run: its reason, and nothing changed but what it read.
    void expectRefused(const std::string& reason, const std::string& what) {
        const auto stateBefore = readFile(stateFile);
        peer.clearRequests();
        auto p = run();
        EXPECT_EQ(p.phase, Phase::Error) << what;
        EXPECT_NE(p.error.find(reason), std::string::npos) << what << ": " << p.error;
        EXPECT_FALSE(std::filesystem::exists(game)) << what << ": nothing may be written";
        EXPECT_EQ(peer.count("data/a.pak"), 0u) << what;
        EXPECT_EQ(readFile(stateFile) ? *readFile(stateFile) : "", stateBefore ? *stateBefore : "") << what;
    }
    void expectDone(const std::string& what) {
        auto p = run();
        EXPECT_EQ(p.phase, Phase::Done) << what << ": " << p.error;
    }
    static std::string pub(const KeyPair& k) { return k.secretFile + ".pub"; }

    // The next request for `path` (only that one) takes the document served
    // then and waits for release() before it answers.
    void hold(const std::string& path) {
        std::lock_guard lock(docs_->mu);
        docs_->held = path;
        docs_->arrived = false;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(docs_->mu);
        return docs_->cv.wait_for(lock, std::chrono::seconds(60), [&] { return docs_->arrived; });
    }
    void release() {
        std::lock_guard lock(docs_->mu);
        docs_->held.clear();
        docs_->cv.notify_all();
    }

    struct Docs {
        std::mutex mu;
        std::condition_variable cv;
        std::map<std::string, std::string> byPath;
        std::string held;
        bool arrived = false;
    };
    std::shared_ptr<Docs> docs_ = std::make_shared<Docs>();
    testing::TempDir dir;
    KeyPair rootKey = testing::makeKey(dir, "root.key");
    KeyPair keyA = testing::makeKey(dir, "a.key");
    KeyPair keyB = testing::makeKey(dir, "b.key");
    std::string stateFile = dir / "trust.json";
    std::string operatorDir = dir / "published";
    std::string game;
    int runs = 0;
    PatchPeer peer;
    Updater u;
};

TEST_F(Trust, SerialsNeverGoDownAndExpiredPublicationsAreRefused) {
    ASSERT_FALSE(writeTrustState(stateFile, {"", "", {{peer.address(), 5}, {"elsewhere:1", 9}}}));
    const std::string older =
        "the patch server offered an older release (serial 4) than the one already installed "
        "(serial 5); nothing was changed";
    const struct {
        std::int64_t serial;
        std::string expires;
        std::string reason;
    } refused[] = {
        {4, testing::kFarExpiry, older},
        {6, "2020-01-01T00:00:00Z", "manifest: expired at 2020-01-01T00:00:00Z; if the computer's clock"},
        {6, "2031-02-30T00:00:00Z", "manifest: expires is not a UTC time"},
        {6, "2031-01-01 00:00:00", "manifest: expires is not a UTC time"},
    };
    for (const auto& c : refused) {
        publish(c.serial, {&rootKey}, c.expires);
        expectRefused(c.reason, c.expires);
    }
    // A manifest signed the old way, without serial and expiry, is not believed.
    serveDoc("manifest.json", peer.builtManifest());
    serveDoc("manifest.json.sig", sign(peer.builtManifest(), rootKey));
    expectRefused("manifest: signed without a serial and an expiry", "unversioned");

    publish(5, {&rootKey});
    expectDone("the same serial again");
    publish(7, {&rootKey});
    expectDone("a newer serial");
    publish(6, {&rootKey});
    expectRefused("older release (serial 6) than the one already installed (serial 7)", "below the new floor");

    auto state = readTrustState(stateFile);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->serials, (std::map<std::string, std::int64_t>{{peer.address(), 7}, {"elsewhere:1", 9}}));
}

TEST_F(Trust, RotatedManifestKeysAreFollowedAndRemovedOnesRefused) {
    // A launcher whose key signs manifests itself, as before roots existed.
    publish(1, {&rootKey});
    expectDone("the lone key");

    publishRoot(
        {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}, .removeManifestKeys = {pub(rootKey)}});
    publish(2, {&rootKey});
    expectRefused("manifest: signature does not verify", "root key after root 2 took it off manifests");
    publish(2, {&keyA});
    expectDone("key A under root 2");

    // After a leak of A: root 3 lists B alone.
    publishRoot({.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyB)}, .removeManifestKeys = {pub(keyA)}});
    publish(3, {&keyA});
    expectRefused("manifest: signature does not verify", "leaked key A under root 3");
    publish(3, {&keyB});
    expectDone("key B under root 3");

    // Two signatures required.
    publishRoot({.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}, .manifestThreshold = 2});
    publish(4, {&keyB});
    expectRefused("manifest: signed by 1 of the 2 keys required", "one of two");
    publish(4, {&keyB, &keyB});
    expectRefused("manifest: signed by 1 of the 2 keys required", "one key twice");
    publish(4, {&keyA, &keyB});
    expectDone("both keys");

    // The newest root is kept: a server that stops publishing roots cannot
    // bring the old keys back.
    withdraw(kRootFolder);
    publish(4, {&keyB});
    expectRefused("manifest: signed by 1 of the 2 keys required", "roots withdrawn");
    EXPECT_EQ(decodeRoot(readTrustState(stateFile)->root)->version, 4);

    // A launcher given another key starts over from that key.
    u.setManifestKey(keyB.publicPem, stateFile);
    publish(4, {&keyB});
    expectDone("another launcher key");
}

TEST_F(Trust, RootStepsNeedEnoughKeysOfTheOldRootAndTheNew) {
    const KeyPair newRoot = testing::makeKey(dir, "new-root.key");
    // Root 2 hands the root role from the launcher's key to a new one; the tool
    // refuses to publish it without both signatures.
    devserver::RootChange handOver{
        .signKeys = {rootKey.secretFile}, .addRootKeys = {pub(newRoot)}, .removeRootKeys = {pub(rootKey)}};
    auto refusedByTool = devserver::publishRoot(operatorDir, handOver);
    ASSERT_FALSE(refusedByTool);
    EXPECT_NE(refusedByTool.error().text().find("by its own keys"), std::string::npos) << refusedByTool.error().text();
    handOver.signKeys.push_back(newRoot.secretFile);
    auto written = devserver::publishRoot(operatorDir, handOver);
    ASSERT_TRUE(written) << written.error().text();
    const std::string root2 = *readFile(written->file);
    std::string oversized = root2;
    oversized.append(kRootDocumentLimit, ' ');
    std::string renumbered = root2;
    renumbered.replace(renumbered.find("\"version\": 2"), 12, "\"version\": 3");

    publish(1, {&rootKey});
    const std::string doc = std::string(kRootFolder) + "/2.json";
    const struct {
        const char* what;
        std::string text;
        std::optional<std::string> signatures;
        std::string reason;
    } refused[] = {
        {"old key only", root2, sign(root2, rootKey), "root 2: by its own keys: signature does not verify"},
        {"new key only", root2, sign(root2, newRoot), "root 2: by the keys of root 1: signature does not verify"},
        {"no signatures", root2, std::nullopt, "root 2 signature: HTTP 404"},
        {"over the size cap", oversized, sign(oversized, {&rootKey, &newRoot}), "root 2: larger than 64 KiB"},
        {"another version inside", renumbered, sign(renumbered, {&rootKey, &newRoot}),
         "root 2: the document says version 3"},
        {"not a root", "[]", sign("[]", {&rootKey, &newRoot}), "root 2: json"},
    };
    for (const auto& c : refused) {
        withdraw(kRootFolder);
        serveDoc(doc, c.text);
        if (c.signatures) serveDoc(doc + ".sig", *c.signatures);
        expectRefused(c.reason, c.what);
    }
    serveDoc(doc, root2);
    serveDoc(doc + ".sig", *readFile(written->file + ".sig"));
    expectDone("signed by both");
}

TEST_F(Trust, AChainLongerThanTheCapIsRefusedAndAShorterOneWalked) {
    publish(1, {&rootKey});
    for (int i = 0; i <= kRootStepsLimit; ++i) publishRoot({.signKeys = {rootKey.secretFile}});
    expectRefused("root chain: more than 16 new versions at once", "17 steps");

    const std::string last = std::string(kRootFolder) + "/" + std::to_string(kRootStepsLimit + 2) + ".json";
    withdraw(last);
    expectDone("16 steps");
    serveDoc(last, *readFile(joinPath(operatorDir, last)));
    serveDoc(last + ".sig", *readFile(joinPath(operatorDir, last + ".sig")));
    expectDone("the next one, from the stored root");
    EXPECT_EQ(decodeRoot(readTrustState(stateFile)->root)->version, kRootStepsLimit + 2);
}

// The chain learnt from the launcher's key stays with that key whatever its
// text: a key file saved with other line endings or the copy built in.
TEST_F(Trust, TheLearntRootStaysWithTheKeyWhateverItsText) {
    publish(1, {&rootKey});
    expectDone("the key alone");
    publishRoot(
        {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}, .removeManifestKeys = {pub(rootKey)}});
    publish(2, {&keyA});
    expectDone("root 2");
    withdraw(kRootFolder);

    const std::string& pem = rootKey.publicPem;
    std::string crlf;
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::pair<const char*, std::string> texts[] = {
        {"CRLF line endings", crlf},
        {"no final line break", pem.substr(0, pem.size() - 1)},
        {"a comment above the key", "# Vesk Quorvane manifest key\n" + pem},
    };
    for (const auto& [what, text] : texts) {
        u.setManifestKey(text, stateFile);
        publish(2, {&rootKey});
        expectRefused("manifest: signature does not verify", std::string(what) + ": the key root 2 took off manifests");
        publish(2, {&keyA});
        expectDone(what);
        EXPECT_EQ(decodeRoot(readTrustState(stateFile)->root)->version, 2) << what;
    }
}

// The self-update check and the patch run each check a manifest: the slower
// one neither drops the root the other just learnt nor lowers its floor, and
// its manifest must hold under what the other learnt.
TEST_F(Trust, ASlowerCheckKeepsWhatAFasterOneLearnt) {
    publish(3, {&rootKey});
    auto check = [&] {
        HttpClient client(patchClientOptions(std::chrono::seconds(10), std::chrono::seconds(20)));
        Manifest m;
        return fetchManifest(CancelScope::root(), client, peer.base(), std::chrono::seconds(60),
                             ManifestTrust{rootKey.publicPem, stateFile, peer.address()}, m);
    };
    // The slower one has walked the chain (root 1 alone) and waits for its manifest.
    hold("manifest.json");
    auto slower = std::async(std::launch::async, check);
    ASSERT_TRUE(waitUntilHeld());

    // Meanwhile the key is rotated out after a leak, and the faster one learns it.
    publishRoot(
        {.signKeys = {rootKey.secretFile}, .addManifestKeys = {pub(keyA)}, .removeManifestKeys = {pub(rootKey)}});
    publish(4, {&keyA});
    auto faster = check();
    ASSERT_FALSE(faster) << faster->text();

    release();
    auto late = slower.get();
    ASSERT_TRUE(late) << "a manifest signed by a key rotated out was accepted";
    EXPECT_NE(late->text().find("manifest: signature does not verify"), std::string::npos) << late->text();
    auto state = readTrustState(stateFile);
    ASSERT_TRUE(state);
    EXPECT_EQ(decodeRoot(state->root)->version, 2);
    EXPECT_EQ(state->serials[peer.address()], 4);
}

TEST_F(Trust, OnlyTheSignedMirrorListIsUsed) {
    PatchPeer mirror;
    mirror.files = peer.files;
    mirror.start();
    const std::string current = encodeJSON(Json{{"mirrors", Json::array({mirror.base()})}});
    const std::string stale = encodeJSON(Json{{"mirrors", Json::array({"http://old.example:1/patch/"})}});
    auto publishFor = [&](const std::string& listed) {
        const std::string m = publication(peer.builtManifest(), 1, testing::kFarExpiry, testing::sha256Hex(listed));
        serveDoc("manifest.json", m);
        serveDoc("manifest.json.sig", sign(m, rootKey));
    };

    serveDoc("mirrors.json", stale);
    publishFor(current);
    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_NE(p.error.find("mirrors.json does not match the signed manifest"), std::string::npos) << p.error;
    EXPECT_EQ(peer.count("data/a.pak"), 0u);

    serveDoc("mirrors.json", current);
    expectDone("the list signed");
    EXPECT_EQ(mirror.count("manifest.json"), 1u);

    // Signed without a list: none is asked for.
    peer.clearRequests();
    publish(1, {&rootKey});
    expectDone("no list");
    EXPECT_EQ(peer.count("mirrors.json"), 0u);
}

// A signature file may hold one signature per key: a padded one (on the path
// to a plain-HTTP server) would otherwise cost a check per signature and key.
TEST_F(Trust, SignaturesBeyondOnePerKeyAreRefusedUnchecked) {
    publish(1, {&rootKey});
    const std::string manifest = publication(peer.builtManifest(), 1);
    serveDoc("manifest.json.sig", sign(manifest, rootKey) + std::string(1 << 20, 'x'));
    expectRefused("manifest: 16385 signatures for 1 key; at most one each", "1 MiB of signatures");
}

// Where one root key signs several servers (a realm, a test server), each
// publishes for its channel, and a launcher takes its own channel's alone.
TEST_F(Trust, ManifestsAndRootsOfAnotherChannelAreRefused) {
    const auto forChannel = [](const std::string& manifest, const std::string& channel) {
        if (channel.empty()) return manifest;
        auto doc = *decodeWholeText(manifest);
        doc["channel"] = channel;
        return encodeJSON(doc);
    };
    const struct {
        const char* what;
        std::string launcher, manifest;
        std::optional<std::string> root;  // channel of a root 2; none: no root 2
        std::string reason;               // empty: taken
    } cases[] = {
        {"default everywhere", "", "", std::nullopt, ""},
        {"beta's manifest, default launcher", "", "beta", std::nullopt,
         "manifest: made for channel \"beta\", and this launcher is for the default channel; the server may be"},
        {"default manifest, beta launcher", "beta", "", std::nullopt,
         "manifest: made for the default channel, and this launcher is for channel \"beta\""},
        {"beta's manifest, beta launcher", "beta", "beta", std::nullopt, ""},
        {"another channel's manifest", "beta", "gamma", std::nullopt, "made for channel \"gamma\""},
        {"beta's root, default launcher", "", "", "beta",
         "root 2: made for channel \"beta\", and this launcher is for the default channel"},
        {"beta's root, beta launcher", "beta", "beta", "beta", ""},
        {"a root for every channel", "beta", "beta", "", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::filesystem::remove(stateFile);
        withdraw(kRootFolder);
        operatorDir = dir / ("published-" + std::to_string(++i));
        if (c.root) {
            devserver::RootChange change{.signKeys = {rootKey.secretFile}};
            if (!c.root->empty()) change.channel = *c.root;
            publishRoot(change);
        }
        u.setManifestKey(rootKey.publicPem, stateFile, c.launcher);
        const std::string manifest = forChannel(publication(peer.builtManifest(), 1), c.manifest);
        serveDoc("manifest.json", manifest);
        serveDoc("manifest.json.sig", sign(manifest, rootKey));
        if (c.reason.empty()) expectDone(c.what);
        else expectRefused(c.reason, c.what);
    }
}

TEST(TrustWithoutAKey, NothingNewIsAskedForOrStored) {
    testing::TempDir dir;
    PatchPeer peer;
    peer.files = {{"bin/game", "#!/bin/sh\n"}};
    peer.start();
    Updater u;
    u.setTimings(testing::quickTimings());
    u.setManifestKey("", dir / "trust.json");
    u.start(peer.address(), dir / "game");
    ASSERT_EQ(testing::waitForEnd(u).phase, Phase::Done);
    for (const auto& r : peer.requests())
        EXPECT_TRUE(r.path == "manifest.json" || r.path == "mirrors.json" || r.path == "bin/game") << r.path;
    EXPECT_FALSE(std::filesystem::exists(dir / "trust.json"));
}

}  // namespace
}  // namespace vesk
