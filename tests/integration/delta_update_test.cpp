// Delta updates over loopback: a changed large file travels as its changed
// chunks (counted by the demo server with two mirrors), a stopped run resumes
// with only what is missing, an old copy that changed since its index was kept
// costs only the changed chunk, and every way the delta path can fail ends
// with the right file fetched whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/fs.h"
#include "devserver/devserver.h"
#include "support/delta_bytes.h"
#include "support/patch_peer.h"
#include "update/assemble/delta.h"
#include "update/assemble/file_job.h"
#include "update/game_folder/kept_index.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::chunksOf;
using testing::patternBytes;
using testing::sameBytesIn;

const std::int64_t kPack = 56 << 20;

std::string rewritten(std::string s, std::int64_t every, std::int64_t length, unsigned seed) {
    for (std::int64_t at = every / 2; at + length <= static_cast<std::int64_t>(s.size()); at += every)
        s.replace(static_cast<size_t>(at), static_cast<size_t>(length),
                  patternBytes(static_cast<size_t>(length), seed++));
    return s;
}
std::string inserted(const std::string& s, size_t at, size_t n) {
    return s.substr(0, at) + patternBytes(n, 99) + s.substr(at);
}

class DeltaFromDemoServer : public ::testing::Test {
protected:
    DeltaFromDemoServer() { u.setTimings(testing::quickTimings()); }

    // Publishes `pack` as the client, with indexes and two mirrors.
    void publish(const std::string& pack, std::int64_t rate = 0) {
        server.reset();
        testing::writeFile(dir / "client/data/pack.bin", pack);
        testing::writeFile(dir / "client/bin/game", "game");
        server = std::make_unique<devserver::DevServer>(
            devserver::DevServerOptions{.listen = "127.0.0.1:0",
                                        .clientDir = dir / "client",
                                        .version = "2",
                                        .exe = "bin/game",
                                        .mirrors = {"127.0.0.1:0", "127.0.0.1:0"},
                                        .rate = rate,
                                        .index = true});
        ASSERT_FALSE(server->start());
        ASSERT_EQ(server->tree()->indexes.size(), 1u);
        index = server->tree()->indexes.begin()->second;
        httplib::Client c("127.0.0.1", server->port());
        auto mirrors = c.Get("/patch/mirrors.json");
        ASSERT_TRUE(mirrors);
        // The server counts a body once it has gone out, which may be after the reply arrived.
        for (int i = 0; i < 200 && server->patchBytesSent() < static_cast<std::int64_t>(mirrors->body.size()); ++i)
            std::this_thread::sleep_for(5ms);
        // What every run asks besides file bytes: the manifest of the server and
        // of each mirror's probe, the mirror list and, for a delta, the index.
        overhead = 3 * static_cast<std::int64_t>(server->tree()->manifestJSON.size()) +
                   static_cast<std::int64_t>(mirrors->body.size());
    }
    void install(const std::string& pack) {
        testing::writeFile(game + "/data/pack.bin", pack);
        testing::writeFile(game + "/bin/game", "game");
    }
    // Bytes the server sent for one run.
    std::int64_t run(Progress* out = nullptr) {
        const auto before = server->patchBytesSent();
        u.start(server->address(), game);
        auto p = testing::waitForEnd(u);
        EXPECT_EQ(p.phase, Phase::Done) << p.error;
        if (out) *out = p;
        return server->patchBytesSent() - before;
    }
    CellPlan plan(const std::string& old) {
        auto decoded = decodeDeltaIndex(index, kPack + extra);
        EXPECT_TRUE(decoded) << decoded.error().text();
        return planDelta(*decoded, chunksOf(old), sameBytesIn(old), kChunkSize);
    }
    bool packIs(const std::string& want) {
        auto text = readFile(game + "/data/pack.bin");
        return text && *text == want;
    }

    testing::TempDir dir;
    std::string game = dir / "game";
    std::unique_ptr<devserver::DevServer> server;
    std::string index;
    std::int64_t overhead = 0;
    std::int64_t extra = 0;  // bytes the new version adds to the pack
    Updater u;
};

TEST_F(DeltaFromDemoServer, OnlyChangedChunksTravel) {
    const std::string v1 = patternBytes(kPack, 1);
    struct Case {
        const char* name;
        std::string v2;
        std::int64_t changed;
        int regions;
    };
    const std::vector<Case> cases = {
        {"1 % rewritten at 40 scattered spots", rewritten(v1, kPack / 40, kPack / 4000, 7), 40 * (kPack / 4000), 40},
        {"3 MiB inserted near the start", inserted(v1, 70'000, 3 << 20), 3 << 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extra = static_cast<std::int64_t>(c.v2.size()) - kPack;
        install(v1);
        publish(c.v2);
        const auto travel = plan(v1).travelTotal();
        EXPECT_GE(travel, c.changed);
        EXPECT_LE(travel, c.changed + 2 * c.regions * std::int64_t{kChunkMax});
        Progress p;
        EXPECT_EQ(run(&p), overhead + static_cast<std::int64_t>(index.size()) + travel);
        EXPECT_TRUE(packIs(c.v2));
        EXPECT_EQ(p.need, travel);
        EXPECT_EQ(u.counters().got, travel);
        EXPECT_EQ(u.counters().fetched, travel);
        EXPECT_FALSE(statPath(game + "/data/pack.bin.part.json"));
    }
}

// A fresh file keeps its index, so its next update needs no chunking of the
// old copy; a kept index that lies costs only the chunks it lies about.
TEST_F(DeltaFromDemoServer, AFetchedFileKeepsItsIndexForTheNextUpdate) {
    const std::string v1 = patternBytes(kPack, 3);
    publish(v1);
    EXPECT_EQ(run(), overhead + kPack + 4 + static_cast<std::int64_t>(index.size()));
    EXPECT_TRUE(packIs(v1));
    const std::string kept1 = keptIndexPath(game, testing::sha256Hex(v1));
    EXPECT_EQ(readFile(kept1).value_or(""), index);

    const std::string v2 = rewritten(v1, kPack / 10, 20'000, 8);
    publish(v2);
    const auto travel = plan(v1).travelTotal();
    EXPECT_LT(travel, kPack / 50);
    Progress p;
    EXPECT_EQ(run(&p), overhead + static_cast<std::int64_t>(index.size()) + travel);
    EXPECT_TRUE(packIs(v2));
    EXPECT_EQ(p.need, travel);
    EXPECT_FALSE(statPath(kept1));
    const std::string kept2 = keptIndexPath(game, testing::sha256Hex(v2));
    EXPECT_EQ(readFile(kept2).value_or(""), index);

    // The kept index says the old copy is already the next version: each
    // chunk is checked as it is copied, so those it lies about travel, no more.
    const std::string v3 = rewritten(v2, kPack / 10, 20'000, 9);
    publish(v3);
    testing::writeFile(kept2, index);
    std::int64_t liedAbout = 0;
    for (const auto& c : chunksOf(v3))
        if (v2.compare(static_cast<size_t>(c.offset), c.length, v3, static_cast<size_t>(c.offset), c.length) != 0)
            liedAbout += c.length;
    EXPECT_LT(liedAbout, kPack / 50);
    EXPECT_EQ(run(&p), overhead + static_cast<std::int64_t>(index.size()) + liedAbout);
    EXPECT_TRUE(packIs(v3));
    EXPECT_EQ(p.need, liedAbout);
}

TEST_F(DeltaFromDemoServer, AStoppedRunResumesWithOnlyWhatIsMissing) {
    const std::string v1 = patternBytes(kPack, 4);
    // Much to fetch in the first chunk, a little in the last.
    std::string v2 = inserted(v1, 100'000, 2 << 20);
    v2.replace(static_cast<size_t>(kPack - 1'000'000), 5000, patternBytes(5000, 5));
    extra = 2 << 20;
    install(v1);
    publish(v2, 1 << 20);
    const auto full = plan(v1);

    u.start(server->address(), game);
    const std::string state = game + "/data/pack.bin.part.json";
    for (auto until = std::chrono::steady_clock::now() + 20s * testing::timeScale();
         std::chrono::steady_clock::now() < until;) {
        auto text = readFile(state);
        auto s = text ? decodeChunkState(*text) : Result<ChunkState>(fail("none"));
        if (s && s->chunks.back()) break;
        std::this_thread::sleep_for(10ms);
    }
    u.stop();
    EXPECT_EQ(testing::waitForEnd(u).phase, Phase::Error);
    auto s = decodeChunkState(readFile(state).value_or(""));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->chunks.back());
    ASSERT_FALSE(s->chunks.front()) << "the first chunk was to be still travelling";
    const std::int64_t missing = full.travelTotal() - full.travelDone(s->chunks, s->received);

    Progress p;
    EXPECT_EQ(run(&p), overhead + static_cast<std::int64_t>(index.size()) + missing);
    EXPECT_TRUE(packIs(v2));
    EXPECT_EQ(p.need, full.travelTotal());
    EXPECT_EQ(u.counters().fetched, missing);
    EXPECT_EQ(u.counters().got, full.travelTotal());
}

// One chunk of the installed file changes behind the digest cache's back (same
// size, same modification time) after its index was kept: the update copies
// the rest and fetches that chunk alone, and the built file is right at once.
TEST(DeltaFromKeptIndex, AChunkChangedOnDiskSinceItsIndexWasKeptIsFetchedAlone) {
    const std::int64_t size = 50 << 20;
    const std::string v1 = patternBytes(size, 21);
    const std::string v2 = rewritten(v1, size / 3, 10'000, 22);
    testing::TempDir dir;
    const std::string game = dir / "game", pack = game + "/pack";
    auto run = [&](const std::string& bytes) {
        testing::PatchPeer peer;
        const std::string index = encodeDeltaIndex({size, chunksOf(bytes)});
        peer.files["pack"] = bytes;
        peer.files[".vesk-index/i.vqi"] = index;
        peer.manifestBody = encodeJSON(Json{{"version", bytes == v1 ? "v1" : "v2"},
                                            {"exe", ""},
                                            {"files", Json::array({Json{{"path", "pack"},
                                                                        {"size", size},
                                                                        {"sha256", testing::sha256Hex(bytes)},
                                                                        {"index", ".vesk-index/i.vqi"},
                                                                        {"indexSha256", sha256Hex(index)}}})}});
        peer.start();
        Updater u;
        auto timings = testing::quickTimings();
        timings.headers = 10s * testing::timeScale();  // a whole 50 MiB file from memory
        u.setTimings(timings);
        u.start(peer.address(), game);
        auto p = testing::waitForEnd(u);
        EXPECT_EQ(p.phase, Phase::Done) << p.error;
        std::vector<std::string> ranges;
        for (const auto& r : peer.requests())
            if (r.path == "pack") ranges.push_back(r.range);
        std::ranges::sort(ranges);
        return std::pair{p, ranges};
    };
    run(v1);
    ASSERT_TRUE(statPath(keptIndexPath(game, testing::sha256Hex(v1))));

    const auto oldChunks = chunksOf(v1);
    const auto spoilt = *std::ranges::find_if(oldChunks, [](const auto& c) { return c.offset >= (4 << 20); });
    const auto before = *statPath(pack);
    std::string onDisk = v1;
    onDisk[static_cast<size_t>(spoilt.offset + spoilt.length / 2)] ^= 0x55;
    testing::writeFile(pack, onDisk);
    const timespec times[2] = {{before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000},
                               {before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, pack.c_str(), times, 0), 0);

    auto range = [](std::int64_t at, std::int64_t length) {
        return "bytes=" + std::to_string(at) + "-" + std::to_string(at + length - 1);
    };
    const auto newChunks = chunksOf(v2);
    const auto plan = planDelta({size, newChunks}, oldChunks, sameBytesIn(v1), kChunkSize);
    std::vector<std::string> want = {range(spoilt.offset, spoilt.length)};
    for (const auto& ops : plan.cells)
        for (const auto& op : ops)
            if (op.fetched()) want.push_back(range(op.at, op.length));
    std::ranges::sort(want);
    ASSERT_TRUE(std::ranges::any_of(newChunks, [&](const auto& c) {
        return c.sha256 == spoilt.sha256 && c.offset == spoilt.offset;
    })) << "the new version is to keep the spoilt chunk in its place";

    const auto [p, ranges] = run(v2);
    EXPECT_EQ(ranges, want);
    EXPECT_EQ(readFile(pack).value_or(""), v2);
    EXPECT_EQ(p.need, plan.travelTotal() + spoilt.length);
    EXPECT_FALSE(statPath(pack + ".part"));
    EXPECT_FALSE(statPath(pack + ".part.json"));
}

// The scripted peer serves what each case needs: a missing index, a wrong one,
// one that describes other bytes, or a good one with only an old partial file.
TEST(DeltaFallback, EveryFailureEndsWithTheRightFile) {
    const std::int64_t size = 50 << 20;
    const std::string oldPack = patternBytes(size, 11);
    const std::string newPack = rewritten(oldPack, size / 3, 10'000, 12);
    const std::string goodIndex = encodeDeltaIndex({size, chunksOf(newPack)});
    const std::string staleIndex = encodeDeltaIndex({size, chunksOf(oldPack)});
    struct Case {
        const char* name;
        std::string served;    // bytes at the index path; empty: 404
        std::string namedSha;  // indexSha256 in the manifest
        bool oldAsPartial;     // the old copy is an earlier version's partial file
        bool whole;            // the pack ends up fetched whole
    };
    const std::vector<Case> cases = {
        {"index missing", "", sha256Hex(goodIndex), false, true},
        {"index digest wrong", goodIndex, sha256Hex(staleIndex), false, true},
        {"index of other bytes: built file has the wrong digest", staleIndex, sha256Hex(staleIndex), false, true},
        {"old copy only as an earlier partial file", goodIndex, sha256Hex(goodIndex), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string game = dir / "game", pack = game + "/pack";
        testing::PatchPeer peer;
        peer.files["pack"] = newPack;
        if (!c.served.empty()) peer.files[".vesk-index/i.vqi"] = c.served;
        peer.manifestBody = encodeJSON(Json{{"version", "v1"},
                                            {"exe", ""},
                                            {"files", Json::array({Json{{"path", "pack"},
                                                                        {"size", size},
                                                                        {"sha256", testing::sha256Hex(newPack)},
                                                                        {"index", ".vesk-index/i.vqi"},
                                                                        {"indexSha256", c.namedSha}}})}});
        peer.start();
        if (c.oldAsPartial) {
            testing::writeFile(pack + ".part", oldPack);
            testing::writeFile(pack + ".part.json",
                               encodeChunkState({size, std::string(64, 'b'), {false, false, false, false}}));
        } else {
            testing::writeFile(pack, oldPack);
        }
        Updater u;
        auto timings = testing::quickTimings();
        // The scripted peer answers a whole 50 MiB file from memory.
        timings.headers = 10s * testing::timeScale();
        u.setTimings(timings);
        u.start(peer.address(), game);
        auto p = testing::waitForEnd(u);
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        EXPECT_EQ(readFile(pack).value_or(""), newPack);
        EXPECT_FALSE(statPath(pack + ".part.spare"));
        EXPECT_EQ(u.counters().got, p.need);
        if (c.whole) {
            EXPECT_EQ(p.need, size);
        } else {
            EXPECT_LT(p.need, 3 * 2 * std::int64_t{kChunkMax});
        }
    }
}

}  // namespace
}  // namespace vesk
