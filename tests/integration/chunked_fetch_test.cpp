// Files published as compressed chunks: each stored chunk crosses the wire
// once (coalesced into one range per pack), a chunk shared by two files or
// already in the old copy does not travel, a wrong chunk from one source comes
// again from another, and a paused run resumes after the verified chunks.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/fs.h"
#include "devserver/patch_tree.h"
#include "support/patch_peer.h"
#include "update/chunk_index.h"
#include "update/manifest.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::compressibleBytes;
using testing::PatchPeer;

// Every file of `root`, by path relative to it.
void readTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    for (const auto& e : readFolderSorted(rel.empty() ? root : joinPath(root, rel)).entries) {
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        if (e.isDir) readTree(root, path, out);
        else out[path] = *readFile(joinPath(root, path));
    }
}

class ChunkedFetch : public ::testing::Test {
protected:
    ChunkedFetch() { u.setTimings(testing::quickTimings()); }

    // Publishes `client` with chunks, served by the patch server and one mirror.
    void publish(const std::map<std::string, std::string>& client, const std::string& version = "1") {
        for (const auto& [path, data] : client) testing::writeFile(joinPath(dir / "client", path), data);
        ASSERT_FALSE(devserver::writeManifest(dir / "client", version, "bin/game", false, {}, {.on = true}));
        std::map<std::string, std::string> served;
        readTree(dir / "client", "", served);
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
        return testing::waitForEnd(u);
    }
    bool inPlace(const std::map<std::string, std::string>& client) {
        for (const auto& [path, data] : client)
            if (readFile(joinPath(game, path)).value_or("") != data) return false;
        return true;
    }
    // The chunk index of `path` as published.
    ChunkIndex indexOf(const std::string& path) {
        Manifest m;
        EXPECT_FALSE(decodeManifest(peer.files.at("manifest.json"), m));
        for (const auto& f : m.files)
            if (f.path == path) return *decodeChunkIndex(peer.files.at(f.chunks));
        ADD_FAILURE() << path << " has no chunk index";
        return {};
    }
    // Pack requests of both sources: path -> ranges.
    std::multimap<std::string, std::string> packRequests() {
        std::multimap<std::string, std::string> out;
        for (PatchPeer* p : {&peer, &mirror})
            for (const auto& r : p->requests())
                if (r.path.ends_with(".vqp")) out.emplace(r.path, r.range);
        return out;
    }
    std::int64_t packBytes() {
        std::int64_t n = 0;
        for (const auto& [path, data] : peer.files)
            if (path.ends_with(".vqp")) n += static_cast<std::int64_t>(data.size());
        return n;
    }

    testing::TempDir dir;
    std::string game = dir / "game";
    PatchPeer peer, mirror;
    bool started = false;
    Updater u;
};

TEST_F(ChunkedFetch, EachStoredChunkTravelsOnceInOneRangePerPack) {
    const std::string table = compressibleBytes(900'000, 1);
    // `copy` shares every chunk with `table`, `longer` all but its tail.
    const std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                       {"data/table", table},
                                                       {"data/copy", table},
                                                       {"data/longer", table + compressibleBytes(200'000, 2)},
                                                       {"data/small", compressibleBytes(5'000, 3)}};
    publish(client);
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace(client));

    const auto packs = packRequests();
    ASSERT_FALSE(packs.empty());
    for (const auto& [path, range] : packs) {
        EXPECT_EQ(packs.count(path), 1u) << path;
        EXPECT_EQ(range, "bytes=0-" + std::to_string(peer.files.at(path).size() - 1)) << path;
    }
    size_t packFiles = 0;
    for (const auto& [path, data] : peer.files) packFiles += path.ends_with(".vqp");
    EXPECT_EQ(packs.size(), packFiles);
    // Chunked files never travel whole; the small one does.
    for (const char* path : {"data/table", "data/copy", "data/longer"}) {
        EXPECT_EQ(peer.count(path) + mirror.count(path), 0u) << path;
        EXPECT_FALSE(statPath(joinPath(game, path) + ".part.chunks")) << path;
    }
    EXPECT_EQ(peer.count("data/small") + mirror.count("data/small"), 1u);
    // The bars count client bytes; the wire is the packs, well under them.
    EXPECT_EQ(u.counters().got, p.need);
    EXPECT_LT(packBytes() * 4, static_cast<std::int64_t>(3 * table.size()));

    // The digest cache has the manifest's digests: a second run fetches nothing.
    peer.clearRequests();
    mirror.clearRequests();
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(packRequests().empty());
}

TEST_F(ChunkedFetch, ASecondVersionStoresAndFetchesOnlyNewChunks) {
    std::string table = compressibleBytes(2'000'000, 4);
    publish({{"bin/game", "game"}, {"data/table", table}});
    ASSERT_EQ(run().phase, Phase::Done);
    const auto firstPacks = packBytes();

    table.replace(1'000'000, 3'000, compressibleBytes(3'000, 5));
    const std::map<std::string, std::string> v2 = {{"bin/game", "game"}, {"data/table", table}};
    publish(v2, "2");
    const auto newPackBytes = packBytes() - firstPacks;
    EXPECT_GT(newPackBytes, 0);
    EXPECT_LT(newPackBytes, 4 * std::int64_t{kChunkMax}) << "only the chunks around the edit are stored";

    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace(v2));
    std::int64_t asked = 0;
    for (const auto& [path, range] : packRequests()) {
        auto dash = range.find('-');
        asked += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
    }
    EXPECT_EQ(asked, newPackBytes);
}

TEST_F(ChunkedFetch, AWrongChunkComesAgainFromTheOtherSource) {
    const std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                       {"data/table", compressibleBytes(1'500'000, 6)}};
    publish(client);
    const auto index = indexOf("data/table");
    ASSERT_EQ(index.packs.size(), 1u);
    const std::string pack = packPath(index.packs[0]);
    const std::string& bytes = peer.files.at(pack);
    // One byte of a chunk in the middle is wrong on the patch server.
    const auto& bad = index.chunks[index.chunks.size() / 2];
    std::string broken = bytes;
    broken[static_cast<size_t>(bad.at + bad.stored / 2)] ^= 0x55;
    peer.setFault([&](const testing::PeerRequest& r, httplib::Response& res) {
        if (r.path != pack) return false;
        peer.serve(r, res, broken);
        return true;
    });
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace(client));
    std::vector<std::string> fromPeer, fromMirror;
    for (const auto& r : peer.requests())
        if (r.path == pack) fromPeer.push_back(r.range);
    for (const auto& r : mirror.requests())
        if (r.path == pack) fromMirror.push_back(r.range);
    const std::string last = std::to_string(bytes.size() - 1);
    EXPECT_EQ(fromPeer, std::vector<std::string>{"bytes=0-" + last});
    // The mirror is asked only from the wrong chunk on.
    EXPECT_EQ(fromMirror, std::vector<std::string>{"bytes=" + std::to_string(bad.at) + "-" + last});
}

TEST_F(ChunkedFetch, APausedRunResumesAfterItsVerifiedChunks) {
    const std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                       {"data/table", compressibleBytes(3'000'000, 7)}};
    publish(client);
    const auto index = indexOf("data/table");
    const std::string pack = packPath(index.packs[0]);
    const auto half = static_cast<long long>(peer.files.at(pack).size() / 2);
    // Both sources send half the pack, then hold the rest back.
    for (PatchPeer* p : {&peer, &mirror})
        p->setFault([p, pack, half](const testing::PeerRequest& r, httplib::Response& res) {
            if (r.path != pack) return false;
            p->serve(r, res, p->files.at(pack),
                     testing::Delivery{.piece = 16 * 1024, .stallAfter = half, .stall = 60s});
            return true;
        });
    u.start(peer.address(), game);
    const std::string state = joinPath(game, "data/table.part.chunks");
    for (int i = 0; i < 2000 && u.counters().got < half; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(u.counters().got, 0);
    u.pause();
    ASSERT_TRUE(statPath(state)) << "the verified chunks are on record";

    for (PatchPeer* p : {&peer, &mirror}) {
        p->setFault(nullptr);
        p->clearRequests();
    }
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace(client));
    const auto packs = packRequests();
    ASSERT_EQ(packs.size(), 1u);
    const auto range = packs.begin()->second;
    const auto from = std::stoll(range.substr(6, range.find('-') - 6));
    EXPECT_GT(from, 0) << "the verified chunks are not fetched again";
    EXPECT_LE(from, half);
    EXPECT_FALSE(statPath(state));
}

TEST_F(ChunkedFetch, WithoutAUsableChunkIndexTheFileComesWhole) {
    const std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                       {"data/table", compressibleBytes(400'000, 8)}};
    struct Case {
        const char* name;
        std::function<void(std::string& index)> spoil;
    };
    for (const Case& c : {Case{"missing", nullptr}, Case{"wrong digest", [](std::string& i) { i.back() ^= 1; }}}) {
        SCOPED_TRACE(c.name);
        publish(client);
        for (PatchPeer* p : {&peer, &mirror})
            for (auto it = p->files.begin(); it != p->files.end();)
                if (it->first.ends_with(".vqc") && !c.spoil) it = p->files.erase(it);
                else {
                    if (it->first.ends_with(".vqc")) c.spoil(it->second);
                    ++it;
                }
        (void)removeFile(joinPath(game, "data/table"));
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        EXPECT_TRUE(inPlace(client));
        EXPECT_EQ(peer.count("data/table") + mirror.count("data/table"), 1u);
        EXPECT_TRUE(packRequests().empty());
    }
}

}  // namespace
}  // namespace vesk
