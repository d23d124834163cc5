#pragma once
// A client published with compressed chunks by the operator tool, served by a
// patch server and one mirror on loopback, and installed by an updater: what
// the tests of chunked fetches share.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/fs.h"
#include "devserver/patch_tree.h"
#include "support/patch_peer.h"
#include "update/chunks/chunk_index.h"
#include "update/manifest/manifest.h"

namespace vesk::testing {

// Every file of `root`, by path relative to it.
inline void readTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    for (const auto& e : readFolderSorted(rel.empty() ? root : joinPath(root, rel)).entries) {
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        if (e.isDir) readTree(root, path, out);
        else out[path] = *readFile(joinPath(root, path));
    }
}

class ChunkedClient : public ::testing::Test {
protected:
    ChunkedClient() { u.setTimings(quickTimings()); }

    // Publishes exactly `client` with chunks (files of an earlier version that
    // it lacks leave the folder; the chunk store stays), served by the patch
    // server and one mirror.
    void publish(const std::map<std::string, std::string>& client, const std::string& version = "1") {
        std::map<std::string, std::string> before;
        readTree(clientDir, "", before);
        for (const auto& [path, data] : before) {
            if (!client.contains(path) && !path.starts_with(".") && path != "manifest.json") {
                ASSERT_FALSE(removeFile(joinPath(clientDir, path)));
            }
        }
        for (const auto& [path, data] : client) writeFile(joinPath(clientDir, path), data);
        ASSERT_TRUE(devserver::writeManifest(clientDir, version, "bin/game", false, {}, {.on = true}));
        std::map<std::string, std::string> served;
        readTree(clientDir, "", served);
        for (PatchPeer* p : {&peer, &mirror}) {
            p->files = served;
            p->version = version;
            p->manifestBody = served.at("manifest.json");
            p->clearRequests();
        }
        if (!started) {
            mirror.start();
            peer.mirrorsBody = encodeJSON(Json{{"mirrors", Json::array({mirror.base()})}});
            peer.start();
            started = true;
        }
    }
    Progress run() {
        u.start(peer.address(), game);
        return waitForEnd(u);
    }
    bool inPlace(const std::map<std::string, std::string>& client) {
        for (const auto& [path, data] : client)
            if (readFile(joinPath(game, path)).value_or("") != data) return false;
        return true;
    }
    // The manifest entry of `path` as published, and the manifest's packs.
    ManifestFile entryOf(const std::string& path, std::vector<Digest>* packs = nullptr) {
        Manifest m;
        EXPECT_FALSE(decodeManifest(peer.files.at("manifest.json"), m));
        if (packs) *packs = m.packs;
        for (const auto& f : m.files)
            if (f.path == path) return f;
        ADD_FAILURE() << path << " is not in the manifest";
        return {};
    }
    // The chunk index of `path` as published.
    FileIndex indexOf(const std::string& path) {
        auto f = entryOf(path);
        if (f.chunks.empty()) ADD_FAILURE() << path << " has no chunk index";
        return f.chunks.empty() ? FileIndex{} : *decodeChunkIndex(peer.files.at(f.chunks));
    }
    // Requests of both sources for `path` whole.
    size_t wholeRequests(const std::string& path) { return peer.count(path) + mirror.count(path); }
    // Pack requests of both sources: path -> ranges.
    std::multimap<std::string, std::string> packRequests() {
        std::multimap<std::string, std::string> out;
        for (PatchPeer* p : {&peer, &mirror})
            for (const auto& r : p->requests())
                if (r.path.ends_with(".vqp")) out.emplace(r.path, r.range);
        return out;
    }
    // The pack bytes both sources were asked for.
    std::int64_t askedBytes() {
        std::int64_t asked = 0;
        for (const auto& [path, range] : packRequests()) {
            auto dash = range.find('-');
            asked += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
        }
        return asked;
    }
    // The bytes of every pack published so far.
    std::int64_t packBytes() {
        std::int64_t n = 0;
        for (const auto& [path, data] : peer.files)
            if (path.ends_with(".vqp")) n += static_cast<std::int64_t>(data.size());
        return n;
    }

    TempDir dir;
    std::string clientDir = dir / "client";
    std::string game = dir / "game";
    PatchPeer peer, mirror;
    bool started = false;
    Updater u;
};

}  // namespace vesk::testing
