// Whole patch runs with downloads over loopback: chunking and its ranges,
// resumption from the chunk state, retries across sources, the single
// re-download after a digest mismatch, stop and halt, and the live progress figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/fs.h"
#include "support/patch_peer.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/file_job.h"
#include "update/manifest/manifest.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::PatchPeer;
using testing::PeerRequest;

std::vector<std::string> rangesOf(PatchPeer& peer, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : peer.requests())
        if (r.path == path) out.push_back(r.range);
    std::sort(out.begin(), out.end());
    return out;
}

class PatcherDownload : public ::testing::Test {
protected:
    PatcherDownload() { u.setTimings(testing::quickTimings()); }

    Progress run() {
        u.start(peer.address(), game);
        return testing::waitForEnd(u);
    }
    std::string local(const std::string& path) { return joinPath(game, path); }
    bool inPlace(const std::string& path) {
        auto text = readFile(local(path));
        return text && *text == peer.files.at(path);
    }
    // Mirrors serving the same files; listed in the patch server's mirrors.json.
    void addMirrors(std::vector<std::unique_ptr<PatchPeer>>& mirrors, int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) {
            auto m = std::make_unique<PatchPeer>();
            m->files = peer.files;
            m->start();
            list.push_back(m->base());
            mirrors.push_back(std::move(m));
        }
        peer.mirrorsBody = encodeJSON(Json{{"mirrors", list}});
    }

    testing::TempDir dir;
    std::string game = dir / "game";
    PatchPeer peer;
    Updater u;
};

TEST_F(PatcherDownload, ChunkBoundariesAndTheirRanges) {
    peer.files = {{"a", testing::patternBytes(50'331'647, 1)},
                  {"b", testing::patternBytes(50'331'648, 2)},
                  {"c", testing::patternBytes(50'331'649, 3)}};
    peer.start();
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(p.filesOk, 3);

    EXPECT_EQ(rangesOf(peer, "a"), std::vector<std::string>{""});
    const std::vector<std::string> three{"bytes=0-16777215", "bytes=16777216-33554431", "bytes=33554432-50331647"};
    EXPECT_EQ(rangesOf(peer, "b"), three);
    auto four = three;
    four.push_back("bytes=50331648-50331648");
    EXPECT_EQ(rangesOf(peer, "c"), four);
    for (const char* f : {"a", "b", "c"}) {
        EXPECT_TRUE(inPlace(f)) << f;
        EXPECT_FALSE(statPath(local(f) + ".part")) << f;
        EXPECT_FALSE(statPath(local(f) + ".part.json")) << f;
    }
}

TEST_F(PatcherDownload, ChunkedFileResumesFromItsState) {
    const std::string data = testing::patternBytes(50'331'649, 4);
    peer.files = {{"big", data}};
    peer.start();
    // An earlier run completed chunks 0 and 2.
    std::string part(data.size(), '\0');
    for (std::int64_t i : {0, 2}) part.replace(i * kChunkSize, kChunkSize, data.substr(i * kChunkSize, kChunkSize));
    testing::writeFile(local("big.part"), part);
    testing::writeFile(local("big.part.json"),
                       encodeChunkState({50'331'649, testing::sha256Hex(data), {true, false, true, false}}));

    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(rangesOf(peer, "big"), (std::vector<std::string>{"bytes=16777216-33554431", "bytes=50331648-50331648"}));
    EXPECT_TRUE(inPlace("big"));
    EXPECT_FALSE(statPath(local("big.part.json")));

    // Every chunk claimed but the bytes wrong: no chunk is fetched, the file
    // comes once more whole from the patch server.
    ::unlink(local("big").c_str());
    testing::writeFile(local("big.part"), std::string(data.size(), 'z'));
    testing::writeFile(local("big.part.json"),
                       encodeChunkState({50'331'649, testing::sha256Hex(data), {true, true, true, true}}));
    peer.clearRequests();
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(rangesOf(peer, "big"), std::vector<std::string>{""});
    EXPECT_TRUE(inPlace("big"));
}

TEST_F(PatcherDownload, FullSizePartialFileIsVerifiedBeforeAnyFetch) {
    const std::string data = testing::patternBytes(5'000, 13);
    peer.files = {{"f", data}};
    peer.start();
    struct Case {
        const char* why;
        std::string partial;
        std::vector<std::string> ranges;  // of the requests for "f"
    };
    for (const auto& c : {Case{"its bytes are right", data, {}},
                          Case{"its bytes are wrong: fetched once more whole", std::string(5'000, 'z'), {""}}}) {
        ::unlink(local("f").c_str());
        testing::writeFile(local("f.part"), c.partial);
        peer.clearRequests();
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << c.why << ": " << p.error;
        EXPECT_EQ(rangesOf(peer, "f"), c.ranges) << c.why;
        EXPECT_TRUE(inPlace("f")) << c.why;
    }
}

// Whole files' jobs are made as workers take them, but the bytes their partial
// files hold count from the start of the download, before any worker is free:
// the first files stall, and far more files wait behind them than there are workers.
TEST_F(PatcherDownload, PartialFilesCountAsPresentBeforeWorkersTakeThem) {
    std::int64_t kept = 0, total = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i), data = testing::patternBytes(3'000 + i, i);
        peer.files[name] = data;
        total += static_cast<std::int64_t>(data.size());
        testing::writeFile(local(name + ".part"), data.substr(0, static_cast<size_t>(i) * 50));
        kept += i * 50;
    }
    peer.files["over"] = testing::patternBytes(100, 41);
    total += 100;
    testing::writeFile(local("over.part"), std::string(101, 'z'));  // longer than the file: not counted
    peer.setFault([&](const PeerRequest& r, httplib::Response& res) {
        auto file = peer.files.find(r.path);
        if (file == peer.files.end()) return false;
        peer.serve(r, res, file->second, {.stallAfter = 0, .stall = 20s});
        return true;
    });
    peer.start();
    u.start(peer.address(), game);
    auto downloading = [&] { return u.get().phase == Phase::Download; };
    for (int i = 0; i < 1000 && !downloading(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(downloading());
    const Progress p = u.get();
    EXPECT_EQ(p.got, kept);
    EXPECT_EQ(p.need, total);
    EXPECT_FALSE(statPath(local("over.part")));
    u.stop();
    EXPECT_EQ(testing::waitForEnd(u, 10s).error, "context canceled");
}

// In a shared game folder another user plants links where the patcher writes:
// the partial file of a resumed whole file, of a chunked file and its state,
// and the file itself. The run replaces the links; their targets stay as they were.
TEST_F(PatcherDownload, PlantedLinksNeverCarryWritesOutOfTheFolder) {
    peer.files = {{"small", testing::patternBytes(5'000, 21)},
                  {"big", testing::patternBytes(50'331'649, 22)},
                  {"stale", testing::patternBytes(300, 23)}};
    peer.start();
    const std::string victim = dir / "victim-notes";
    testing::writeFile(victim, "the player's notes");
    testing::writeFile(local("stale"), "old");
    for (const char* at : {"small.part", "big.part", "big.part.json"})
        ASSERT_EQ(::symlink(victim.c_str(), local(at).c_str()), 0) << at;
    const std::string hardVictim = dir / "victim-hard";
    testing::writeFile(hardVictim, "kept");
    ASSERT_EQ(::link(hardVictim.c_str(), local("stale.part").c_str()), 0);

    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    for (const char* f : {"small", "big", "stale"}) EXPECT_TRUE(inPlace(f)) << f;
    EXPECT_EQ(*readFile(victim), "the player's notes");
    EXPECT_EQ(*readFile(hardVictim), "kept");
}

TEST_F(PatcherDownload, RetriesMoveAcrossSources) {
    peer.files = {{"f", testing::patternBytes(1'000, 5)}};
    std::vector<std::unique_ptr<PatchPeer>> mirrors;
    addMirrors(mirrors, 2);
    std::mutex mu;
    std::vector<std::string> order;
    auto failing = [&](const std::string& who) {
        return [&, who](const PeerRequest& r, httplib::Response& res) {
            if (r.path != "f") return false;
            std::lock_guard lock(mu);
            order.push_back(who);
            res.status = 500;
            return true;
        };
    };
    peer.setFault(failing("P"));
    mirrors[0]->setFault(failing("M1"));
    mirrors[1]->setFault(failing("M2"));
    peer.start();
    auto timings = testing::quickTimings();
    timings.pauseStep = 100ms;
    u.setTimings(timings);

    const auto started = std::chrono::steady_clock::now();
    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "f: HTTP 500");
    EXPECT_EQ(p.sources, 3);
    // Never the previous source; on equal load the earlier one (mirrors are
    // listed in the order their probes answered).
    ASSERT_EQ(order.size(), 5u);
    const std::string mirror = order[1];
    EXPECT_NE(mirror, "P");
    EXPECT_EQ(order, (std::vector<std::string>{"P", mirror, "P", mirror, "P"}));
    // Pauses of 0, 0.1, 0.2 and 0.3 s lie between the five attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);

    // The patch server failing once: the next attempt goes to a mirror and succeeds.
    order.clear();
    for (auto& m : mirrors) {
        m->setFault({});
        m->clearRequests();
    }
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(order, std::vector<std::string>{"P"});
    EXPECT_EQ(mirrors[0]->count("f") + mirrors[1]->count("f"), 1u);
    EXPECT_TRUE(inPlace("f"));
}

TEST_F(PatcherDownload, LoadIsSpreadOverAllSources) {
    for (int i = 0; i < 24; ++i) peer.files["f" + std::to_string(i)] = testing::patternBytes(200'000, 10 + i);
    std::vector<std::unique_ptr<PatchPeer>> mirrors;
    addMirrors(mirrors, 2);
    for (auto* s : {&peer, mirrors[0].get(), mirrors[1].get()})
        s->setFault([s](const PeerRequest& r, httplib::Response& res) {
            if (r.path.starts_with("f")) s->serve(r, res, s->files.at(r.path), {.piece = 50'000, .pieceDelay = 20ms});
            return r.path.starts_with("f");
        });
    peer.start();
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(p.sources, 3);
    EXPECT_EQ(p.filesOk, 24);
    size_t total = 0;
    for (auto* s : {&peer, mirrors[0].get(), mirrors[1].get()}) {
        size_t n = 0;
        for (const auto& r : s->requests()) n += r.path.starts_with("f");
        EXPECT_GT(n, 0u);
        total += n;
    }
    EXPECT_EQ(total, 24u) << "no file is fetched twice";
}

TEST_F(PatcherDownload, DigestMismatchGetsOneWholeRedownload) {
    const std::string data = testing::patternBytes(50'331'648, 6);
    peer.files = {{"big", data}, {"small", testing::patternBytes(4'000, 7)}};
    std::vector<std::unique_ptr<PatchPeer>> mirrors;
    addMirrors(mirrors, 1);
    // Every source sends wrong bytes for ranges; the patch server's whole file is right.
    // The wrong bytes are made once: building 48 MiB per request outlasts the short
    // header time-out on a busy machine. The faults own them: a peer's thread may
    // still answer after the case has ended.
    const auto wrong = std::make_shared<const std::string>(data.size(), 'x');
    auto badRanges = [wrong](PatchPeer* s) {
        return [s, wrong](const PeerRequest& r, httplib::Response& res) {
            if (r.path != "big" || r.range.empty()) return false;
            s->serve(r, res, *wrong);
            return true;
        };
    };
    peer.setFault(badRanges(&peer));
    mirrors[0]->setFault(badRanges(mirrors[0].get()));
    peer.start();

    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace("big"));
    EXPECT_EQ(rangesOf(peer, "big").front(), "");  // the one whole request went to the patch server
    EXPECT_EQ(rangesOf(*mirrors[0], "big").size() + rangesOf(peer, "big").size(), 4u);

    // Wrong twice: the run fails; the partial file and its state are gone.
    ::unlink(local("big").c_str());
    peer.setFault([this, wrong](const PeerRequest& r, httplib::Response& res) {
        if (r.path != "big") return false;
        peer.serve(r, res, *wrong);
        return true;
    });
    p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "big: checksum mismatch");
    EXPECT_FALSE(statPath(local("big.part")));
    EXPECT_FALSE(statPath(local("big.part.json")));
}

TEST_F(PatcherDownload, TheFirstFailureStopsTheRest) {
    peer.files = {{"slow", testing::patternBytes(1 << 20, 8)}, {"bad", "x"}};
    peer.setFault([&](const PeerRequest& r, httplib::Response& res) {
        if (r.path == "bad") {
            res.status = 404;
            return true;
        }
        if (r.path != "slow") return false;
        peer.serve(r, res, peer.files.at("slow"), {.stallAfter = 64 << 10, .stall = 20s});
        return true;
    });
    peer.start();
    auto timings = testing::quickTimings();
    timings.idle = 30s;
    u.setTimings(timings);
    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "bad: HTTP 404");
    EXPECT_FALSE(statPath(local("slow")));
    EXPECT_EQ(statPath(local("slow.part"))->size, 64 << 10) << "kept for the next run";
}

TEST_F(PatcherDownload, StopKeepsFinishedFiles) {
    peer.files = {{"slow", testing::patternBytes(1 << 20, 9)}, {"quick", testing::patternBytes(10'000, 10)}};
    peer.setFault([&](const PeerRequest& r, httplib::Response& res) {
        if (r.path != "slow") return false;
        peer.serve(r, res, peer.files.at("slow"), {.stallAfter = 64 << 10, .stall = 20s});
        return true;
    });
    peer.start();
    auto timings = testing::quickTimings();
    timings.idle = 30s;
    u.setTimings(timings);
    u.start(peer.address(), game);
    // "quick" in place and the first bytes of "slow" arrived (either may come first).
    auto settled = [&] { return u.get().filesOk == 1 && u.get().got == 10'000 + (64 << 10); };
    for (int i = 0; i < 1000 && !settled(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(settled());
    u.stop();
    auto p = testing::waitForEnd(u, 10s);
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "context canceled");
    auto cache = readCache(game);
    EXPECT_EQ(cache.count("quick"), 1u);
    EXPECT_EQ(cache.count("slow"), 0u);
    EXPECT_TRUE(inPlace("quick"));
    EXPECT_TRUE(statPath(local("slow.part")));
    u.stop();  // after the end: nothing happens
    EXPECT_EQ(u.get().phase, Phase::Error);
}

TEST_F(PatcherDownload, HaltEndsTheRunWithChunksInFlightOnRecord) {
    const std::int64_t size = 3 * kChunkSize, stallAt = 3'000'000;
    peer.files = {{"big", testing::patternBytes(size, 12)}};
    peer.setFault([&](const PeerRequest& r, httplib::Response& res) {
        if (r.path != "big") return false;
        peer.serve(r, res, peer.files.at("big"), {.stallAfter = stallAt, .stall = 20s});
        return true;
    });
    peer.start();
    auto timings = testing::quickTimings();
    timings.idle = 30s;
    u.setTimings(timings);
    u.setRecordInterval({.bytes = size, .time = 1h});  // nothing on record until the run ends
    u.start(peer.address(), game);
    for (int i = 0; i < 1000 && u.get().got < 3 * stallAt; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(u.get().got, 3 * stallAt);

    ASSERT_TRUE(u.halt(5s));
    EXPECT_EQ(u.get().error, "context canceled");
    auto state = decodeChunkState(*readFile(local("big.part.json")));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->received, (std::vector<std::int64_t>{stallAt, stallAt, stallAt}));
    auto [next, present] = newFileJob(game, "big", size, testing::sha256Hex(peer.files.at("big")));
    EXPECT_EQ(present, 3 * stallAt);
    EXPECT_TRUE(u.halt(0ms)) << "nothing left to wait for";
}

TEST_F(PatcherDownload, LiveProgress) {
    peer.files = {{"f", testing::patternBytes(1'500'000, 11)}};
    peer.setFault([&](const PeerRequest& r, httplib::Response& res) {
        if (r.path != "f") return false;
        peer.serve(r, res, peer.files.at("f"), {.piece = 50'000, .pieceDelay = 50ms});
        return true;
    });
    peer.start();
    u.start(peer.address(), game);

    std::vector<Progress> seen;
    for (int i = 0; i < 2000; ++i) {
        auto s = u.get();
        if (s.phase == Phase::Done || s.phase == Phase::Error) break;
        if (s.phase == Phase::Download) seen.push_back(s);
        std::this_thread::sleep_for(seen.empty() ? 1ms : 100ms);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().speed, 0);  // one sample: no speed yet
    EXPECT_EQ(seen.front().eta, -1);
    auto moving = std::find_if(seen.begin(), seen.end(), [](const Progress& s) { return s.speed > 0; });
    ASSERT_NE(moving, seen.end());
    EXPECT_EQ(moving->eta, (moving->need - moving->got) / moving->speed);
    EXPECT_EQ(moving->file, "f");
    EXPECT_EQ(moving->fileSize, 1'500'000);
    EXPECT_GE(moving->fileDone, moving->got);  // read a moment later
    EXPECT_LE(moving->fileDone, moving->fileSize);
    EXPECT_EQ(moving->need, 1'500'000);

    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    // After the download: the live figures are gone, the totals stay.
    EXPECT_EQ(p.got, 0);
    EXPECT_EQ(p.fetched, 0);
    EXPECT_EQ(p.speed, 0);
    EXPECT_EQ(p.eta, -1);
    EXPECT_EQ(p.need, 1'500'000);
    EXPECT_EQ(p.files, 1);
    EXPECT_EQ(p.filesOk, 1);
    EXPECT_EQ(p.sources, 1);
    EXPECT_EQ(p.file, "");
}

}  // namespace
}  // namespace vesk
