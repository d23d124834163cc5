// Files published as compressed chunks: each stored chunk crosses the wire
// once (coalesced into one range per pack), small files included, a chunk
// shared by two files or already in the old copy does not travel, a wrong
// chunk from one source comes again from another, a chunk is never written at
// another length than its own, and a paused run resumes after the verified
// chunks, clearing a state write a kill cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "integration/chunked_client.h"
#include "support/temp_dir.h"
#include "update/chunks/chunker.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::compressibleBytes;
using testing::PatchPeer;
using ChunkedFetch = testing::ChunkedClient;

TEST_F(ChunkedFetch, EachStoredChunkTravelsOnceInOneRangePerPack) {
    const std::string table = compressibleBytes(900'000, 1);
    // `copy` shares every chunk with `table`, `longer` all but its tail, and
    // `data/piece` is one of `table`'s chunks.
    const auto first = chunkBytes(reinterpret_cast<const unsigned char*>(table.data()), table.size()).front();
    ASSERT_LT(first.length, kChunkedFileThreshold);
    std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                 {"data/table", table},
                                                 {"data/copy", table},
                                                 {"data/longer", table + compressibleBytes(200'000, 2)},
                                                 {"data/piece", table.substr(0, first.length)}};
    for (int i = 0; i < 40; ++i) client["small/" + std::to_string(i)] = compressibleBytes(1'000 + 997 * i, 10 + i);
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
    // No file travels whole, and none leaves a partial file.
    for (const auto& [path, data] : client) {
        EXPECT_EQ(wholeRequests(path), 0u) << path;
        EXPECT_FALSE(statPath(joinPath(game, path) + ".part")) << path;
        EXPECT_FALSE(statPath(joinPath(game, path) + ".part.chunks")) << path;
    }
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
    EXPECT_EQ(askedBytes(), newPackBytes);
}

TEST_F(ChunkedFetch, AWrongChunkComesAgainFromTheOtherSource) {
    const std::map<std::string, std::string> client = {{"bin/game", "game"},
                                                       {"data/table", compressibleBytes(1'500'000, 6)},
                                                       {"data/small", compressibleBytes(20'000, 9)}};
    publish(client);
    const auto index = indexOf("data/table");
    ASSERT_EQ(index.packs.size(), 1u);
    const std::string pack = packPath(index.packs[0]);
    const std::string bytes = peer.files.at(pack);
    const auto small = entryOf("data/small").pack;
    ASSERT_TRUE(small);
    struct Case {
        const char* what;
        std::int64_t at, stored;
    };
    const auto& middle = index.spots[index.spots.size() / 2];
    for (const Case& c : {Case{"a chunk of a large file", middle.at, middle.stored},
                          Case{"a small file's chunk", small.at, small.stored}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(game);
        for (PatchPeer* p : {&peer, &mirror}) p->clearRequests();
        // One byte of the chunk is wrong on the patch server.
        std::string broken = bytes;
        broken[static_cast<size_t>(c.at + c.stored / 2)] ^= 0x55;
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
        EXPECT_EQ(fromMirror, std::vector<std::string>{"bytes=" + std::to_string(c.at) + "-" + last});
        EXPECT_EQ(wholeRequests("data/small"), 0u);
    }
}

TEST_F(ChunkedFetch, APausedRunResumesAfterItsVerifiedChunks) {
    std::map<std::string, std::string> client = {{"bin/game", "game"}, {"data/table", compressibleBytes(3'000'000, 7)}};
    for (int i = 0; i < 20; ++i) client["small/" + std::to_string(i)] = compressibleBytes(30'000, 50 + i);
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
    // What a kill during a state write leaves beside it.
    const std::string cutWrite = state + ".tmp-0123456789abcdef";
    testing::writeFile(cutWrite, "VQCHUNKS");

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
    EXPECT_FALSE(statPath(cutWrite));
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
        EXPECT_EQ(wholeRequests("data/table"), 1u);
        // Nothing but the small file's chunk comes from a pack.
        std::vector<Digest> packs;
        const auto spot = entryOf("bin/game", &packs).pack;
        for (const auto& [path, range] : packRequests()) {
            EXPECT_EQ(path, packPath(packs.at(spot.pack)));
            EXPECT_EQ(range, "bytes=" + std::to_string(spot.at) + "-" + std::to_string(spot.at + 3));
        }
    }
}

// A manifest giving a small file the digest of another file's chunk at
// another length: the verified chunk is never cut (nor read past) to fit it.
// The run fails naming the file, which is never put in place.
TEST_F(ChunkedFetch, AChunkIsNeverWrittenAtAnotherLengthThanItsOwn) {
    const std::string table = compressibleBytes(900'000, 1);
    const auto first = chunkBytes(reinterpret_cast<const unsigned char*>(table.data()), table.size()).front();
    publish({{"bin/game", "game"}, {"data/table", table}, {"data/piece", table.substr(0, first.length)}});
    const auto piece = entryOf("data/piece");
    ASSERT_TRUE(piece.pack);
    const std::string entry = R"("size":)" + std::to_string(piece.size) + R"(,"sha256":")" + piece.sha256;
    for (PatchPeer* p : {&peer, &mirror}) {
        auto& text = p->files.at("manifest.json");
        const auto at = text.find(entry);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, entry.size(), R"("size":)" + std::to_string(piece.size - 1) + R"(,"sha256":")" + piece.sha256);
        p->manifestBody = text;
    }
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Error);
    EXPECT_NE(p.error.find("data/piece"), std::string::npos) << p.error;
    EXPECT_FALSE(statPath(joinPath(game, "data/piece")));
}

// A small file whose entry points at a pack the manifest does not list comes
// whole; the others still come from the pack.
TEST_F(ChunkedFetch, AnUnusablePackedSpotLeavesTheSmallFileWhole) {
    const std::map<std::string, std::string> client = {
        {"bin/game", "game"}, {"data/a", compressibleBytes(9'000, 11)}, {"data/b", compressibleBytes(9'000, 12)}};
    publish(client);
    const auto a = entryOf("data/a");
    const std::string spot = R"("sha256":")" + a.sha256 + R"(","pack":[0,)";
    for (PatchPeer* p : {&peer, &mirror}) {
        auto& text = p->files.at("manifest.json");
        const auto at = text.find(spot);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + spot.size() - 2, 1, "7");
        p->manifestBody = text;
    }
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace(client));
    EXPECT_EQ(wholeRequests("data/a"), 1u);
    EXPECT_EQ(wholeRequests("data/b"), 0u);
    EXPECT_EQ(askedBytes(), packBytes() - a.pack.stored);
}

}  // namespace
}  // namespace vesk
