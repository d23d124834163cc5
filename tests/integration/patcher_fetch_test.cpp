// One download attempt against a scripted loopback server: the exact ranges
// asked for, 206 versus 200, the idle timer, short bodies and the counters.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "common/fs.h"
#include "support/patch_peer.h"
#include "update/assemble/file_job.h"
#include "update/sources/patch_http.h"
#include "update/assemble/executor.h"
#include "update/run/updater.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::PatchPeer;
using testing::PeerRequest;

class PatcherFetch : public ::testing::Test {
protected:
    // What runs the attempts, made with `settings` when first used; after
    // nextRun() a new one, its counters at zero.
    Executor& run() {
        if (!run_) run_.emplace(settings.timings, settings.recordEvery, bandwidth, controller);
        return *run_;
    }
    void nextRun() { run_.reset(); }
    std::int64_t got() { return run().got(); }
    std::int64_t fetched() { return run().fetched(); }

    // A job as the download makes it: what is present counts as got.
    std::shared_ptr<FileJob> job(const std::string& path) {
        const std::string& data = peer.files.at(path);
        auto [j, present] =
            newFileJob(dir.path(), path, static_cast<std::int64_t>(data.size()), testing::sha256Hex(data));
        run().countPresent(present);
        return j;
    }
    Status fetch(FileJob& j, int chunk) { return run().fetch(ctx, client, peer.base() + j.f.path, j, chunk); }
    std::string lastRange() { return peer.requests().back().range; }
    void ignoreRanges() {
        peer.setFault([this](const PeerRequest& r, httplib::Response& res) {
            peer.reply(res, 200, peer.files.at(r.path));
            return true;
        });
    }
    void deliver(testing::Delivery d) {
        peer.setFault([this, d](const PeerRequest& r, httplib::Response& res) {
            peer.serve(r, res, peer.files.at(r.path), d);
            return true;
        });
    }

    testing::TempDir dir;
    PatchPeer peer;
    const PatchTimings quick = testing::quickTimings();
    PatchSettings settings{.timings = quick};
    RateLimiter bandwidth;
    Updater controller;  // what the attempts report to
    HttpClient client{patchClientOptions(quick.connect, quick.headers)};
    Cancel ctx = CancelScope::root();

private:
    std::optional<Executor> run_;
};

TEST_F(PatcherFetch, WholeFileResumesOrStartsOver) {
    const std::string data = testing::patternBytes(5'000, 1);
    peer.files = {{"f", data}};
    peer.start();

    auto j = job("f");
    ASSERT_FALSE(fetch(*j, kWholeFile));
    EXPECT_EQ(lastRange(), "");  // from the start: no Range at all
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(got(), 5'000);
    EXPECT_EQ(j->act->done, 5'000);

    // 1,000 bytes already there: only the rest is asked for and appended.
    nextRun();
    testing::writeFile(j->part, data.substr(0, 1'000));
    j = job("f");
    ASSERT_FALSE(fetch(*j, kWholeFile));
    EXPECT_EQ(lastRange(), "bytes=1000-4999");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(got(), 5'000);
    EXPECT_EQ(fetched(), 4'000);

    // A server that ignores the range sends everything: the partial file starts over.
    nextRun();
    testing::writeFile(j->part, std::string(1'000, '?'));
    j = job("f");
    ignoreRanges();
    ASSERT_FALSE(fetch(*j, kWholeFile));
    EXPECT_EQ(lastRange(), "bytes=1000-4999");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(got(), 5'000);
    EXPECT_EQ(j->act->done, 5'000);
    EXPECT_EQ(fetched(), 5'000);
}

TEST_F(PatcherFetch, ChunkRanges) {
    const std::string data = testing::patternBytes(60'000'000, 2);
    peer.files = {{"big", data}};
    peer.start();
    auto j = job("big");

    ASSERT_FALSE(fetch(*j, 3));
    EXPECT_EQ(lastRange(), "bytes=50331648-59999999");
    EXPECT_EQ(got(), 60'000'000 - 50'331'648);
    EXPECT_EQ(*readFile(j->statePath()),
              R"({"size":60000000,"sha256":")" + j->f.sha256 + R"(","chunks":[false,false,false,true]})");
    auto part = *readFile(j->part);
    ASSERT_EQ(part.size(), data.size());  // full size from the first chunk on
    EXPECT_EQ(part.substr(50'331'648), data.substr(50'331'648));

    ASSERT_FALSE(fetch(*j, 0));
    EXPECT_EQ(lastRange(), "bytes=0-16777215");
    EXPECT_EQ(got(), 60'000'000 - 50'331'648 + 16'777'216);

    // A 200 can never be a chunk: the attempt fails and nothing is counted.
    ignoreRanges();
    auto err = fetch(*j, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "HTTP 200");
    EXPECT_EQ(err->httpStatus(), 200);
    EXPECT_EQ(got(), 60'000'000 - 50'331'648 + 16'777'216);
    EXPECT_EQ(*j->chunks, (std::vector<bool>{true, false, false, true}));
}

// The received bytes a chunk attempt put on record and their truth on disk.
std::int64_t recordedOf(const FileJob& j, size_t chunk, const std::string& data) {
    auto state = decodeChunkState(*readFile(j.statePath()));
    if (!state || state->received.size() <= chunk) return 0;
    const std::int64_t n = state->received[chunk];
    const auto at = static_cast<size_t>(chunk) * kChunkSize;
    EXPECT_EQ(readFile(j.part)->compare(at, static_cast<size_t>(n), data, at, static_cast<size_t>(n)), 0)
        << "the state vouches only for bytes that are there";
    return n;
}

TEST_F(PatcherFetch, CutChunkKeepsItsBytesAndResumesFromThem) {
    const std::string data = testing::patternBytes(50'331'648, 3);
    peer.files = {{"big", data}};
    peer.start();
    const std::int64_t cut = 10'000'000;
    auto j = job("big");
    deliver({.piece = 1 << 20, .cutAfter = cut});

    auto err = fetch(*j, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "unexpected EOF");
    EXPECT_EQ(err->kind(), ErrorKind::UnexpectedEof);
    EXPECT_EQ(got(), cut);
    EXPECT_EQ(j->act->done, cut);
    EXPECT_EQ(recordedOf(*j, 1, data), cut);
    EXPECT_EQ(*j->chunks, (std::vector<bool>{false, false, false}));

    // The next run trusts the record and asks for the rest of the chunk only.
    const std::int64_t fetchedBefore = fetched();
    nextRun();
    j = job("big");
    EXPECT_EQ(got(), cut);
    peer.setFault(nullptr);
    ASSERT_FALSE(fetch(*j, 1));
    EXPECT_EQ(lastRange(), fmt::format("bytes={}-{}", kChunkSize + cut, 2 * kChunkSize - 1));
    EXPECT_EQ(got(), kChunkSize);
    EXPECT_EQ(fetchedBefore + fetched(), kChunkSize) << "no byte of the chunk travelled twice";
    EXPECT_EQ(readFile(j->part)->compare(kChunkSize, kChunkSize, data, kChunkSize, kChunkSize), 0);
    EXPECT_EQ(*readFile(j->statePath()),
              R"({"size":50331648,"sha256":")" + j->f.sha256 + R"(","chunks":[false,true,false]})");
}

TEST_F(PatcherFetch, ChunkWhoseStateCannotBeWrittenComesAgainWhole) {
    const std::string data = testing::patternBytes(50'331'648, 6);
    peer.files = {{"big", data}};
    peer.start();
    settings.recordEvery = {.bytes = kChunkSize, .time = std::chrono::hours(1)};
    auto j = job("big");
    // A folder in the state file's place: every state write fails.
    std::filesystem::create_directories(j->statePath() + "/x");
    auto err = fetch(*j, 1);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("rename"), std::string::npos) << err->text();
    EXPECT_EQ(got(), 0) << "nothing on record, nothing counted";

    std::filesystem::remove_all(j->statePath());
    ASSERT_FALSE(fetch(*j, 1));
    EXPECT_EQ(lastRange(), "bytes=16777216-33554431");
    EXPECT_EQ(got(), kChunkSize);
}

TEST_F(PatcherFetch, ChunkInFlightIsOnRecordWithinOneInterval) {
    const std::string data = testing::patternBytes(50'331'648, 5);
    peer.files = {{"big", data}};
    peer.start();
    const std::int64_t every = 1 << 20, stallAt = 5'500'000;
    const int scale = testing::timeScale();
    settings.recordEvery = {.bytes = every, .time = std::chrono::hours(1)};
    settings.timings.idle = 5s * scale;
    auto j = job("big");
    deliver({.piece = 100'000, .stallAfter = stallAt, .stall = 4s * scale});

    Status result;
    std::jthread attempt([&] { result = fetch(*j, 2); });
    CancelOnExit endAttempt{ctx};  // a failed assertion ends the attempt before it is joined
    for (int i = 0; i < 500 * scale && got() < stallAt; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(got(), stallAt);
    // The counters move just before the record: wait for it, well within the stall.
    for (int i = 0; i < 200 * scale && recordedOf(*j, 2, data) <= stallAt - every; ++i)
        std::this_thread::sleep_for(10ms);
    // A kill now, wherever it falls between a flush and its record, loses
    // less than one interval: the next run resumes from what is on record.
    const std::int64_t onRecord = recordedOf(*j, 2, data);
    EXPECT_GT(onRecord, stallAt - every);
    EXPECT_LE(onRecord, stallAt);
    auto [resumed, present] = newFileJob(dir.path(), "big", 50'331'648, j->f.sha256);
    EXPECT_EQ(present, onRecord);

    // A stop keeps everything that came.
    ctx->cancel();
    attempt.join();
    ASSERT_TRUE(result);
    EXPECT_NE(result->text().find("context canceled"), std::string::npos) << result->text();
    EXPECT_EQ(result->kind(), ErrorKind::Canceled);
    EXPECT_EQ(recordedOf(*j, 2, data), stallAt);
    EXPECT_EQ(got(), stallAt);
    EXPECT_EQ(j->act->done, stallAt);
}

TEST_F(PatcherFetch, IdleTimer) {
    const std::string data = testing::patternBytes(1 << 20, 4);
    peer.files = {{"f", data}};
    peer.start();

    // Silent for longer than the idle time-out: the attempt ends.
    deliver({.piece = 64 << 10, .stallAfter = 256 << 10, .stall = 3s * testing::timeScale()});
    auto j = job("f");
    auto err = fetch(*j, kWholeFile);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("context canceled"), std::string::npos) << err->text();
    EXPECT_EQ(err->kind(), ErrorKind::Canceled) << "an idle timer, not a deadline";
    // A whole file keeps what came: the next attempt resumes after it.
    EXPECT_EQ(statPath(j->part)->size, 256 << 10);
    EXPECT_EQ(got(), 256 << 10);

    // Trickling for longer than the time-out in all, but never silent that long.
    deliver({.piece = 96 << 10, .pieceDelay = 150ms * testing::timeScale()});
    ASSERT_FALSE(fetch(*j, kWholeFile));
    EXPECT_EQ(lastRange(), "bytes=262144-1048575");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(got(), 1 << 20);
}

TEST_F(PatcherFetch, StatusesAndSlowHeaders) {
    peer.files = {{"f", "abc"}};
    int status = 0;
    peer.setFault([&](const PeerRequest&, httplib::Response& res) {
        res.status = status;
        return status != 0;
    });
    peer.start();
    auto j = job("f");
    for (int s : {404, 500, 503, 416, 301}) {
        status = s;
        auto err = fetch(*j, kWholeFile);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), "HTTP " + std::to_string(s));
        EXPECT_EQ(err->kind(), ErrorKind::HttpStatus);
        EXPECT_EQ(err->httpStatus(), s);
    }
    EXPECT_FALSE(statPath(j->part)) << "nothing is opened for a refused answer";

    status = 0;
    const auto wait = 1s * testing::timeScale();
    HttpClient impatient{patchClientOptions(quick.connect, wait)};
    peer.headerDelay = wait * 3 / 2;  // beyond the client's wait for headers
    auto err = run().fetch(ctx, impatient, peer.base() + j->f.path, *j, kWholeFile);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("timeout awaiting response headers"), std::string::npos) << err->text();
}

}  // namespace
}  // namespace vesk
