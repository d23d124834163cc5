// One download attempt against a scripted loopback server: the exact ranges
// asked for, 206 versus 200, the idle timer, short bodies and the counters.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "support/patch_peer.h"
#include "update/file_job.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::PatchPeer;
using testing::PeerRequest;

class PatcherFetch : public ::testing::Test {
protected:
    PatcherFetch() { u.timings = testing::quickTimings(); }

    // A job as the download makes it: what is present counts as got.
    std::shared_ptr<fileJob> job(const std::string& path) {
        const std::string& data = peer.files.at(path);
        auto [j, present] = newFileJob(dir.path(), path, static_cast<std::int64_t>(data.size()), testing::sha256Hex(data));
        u.got += present;
        return j;
    }
    Status fetch(fileJob& j, int chunk) { return u.fetch(ctx, client, peer.base() + j.f.Path, j, chunk); }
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
    updater u;
    HttpClient client{patchClientOptions(2s, 1s)};
    Cancel ctx = CancelScope::root();
};

TEST_F(PatcherFetch, WholeFileResumesOrStartsOver) {
    const std::string data = testing::patternBytes(5'000, 1);
    peer.files = {{"f", data}};
    peer.start();

    auto j = job("f");
    ASSERT_FALSE(fetch(*j, -1));
    EXPECT_EQ(lastRange(), "");  // from the start: no Range at all
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(u.got, 5'000);
    EXPECT_EQ(j->act->done, 5'000);

    // 1,000 bytes already there: only the rest is asked for and appended.
    u.got = 0;
    u.fetched = 0;
    testing::writeFile(j->part, data.substr(0, 1'000));
    j = job("f");
    ASSERT_FALSE(fetch(*j, -1));
    EXPECT_EQ(lastRange(), "bytes=1000-4999");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(u.got, 5'000);
    EXPECT_EQ(u.fetched, 4'000);

    // A server that ignores the range sends everything: the partial file starts over.
    u.got = 0;
    u.fetched = 0;
    testing::writeFile(j->part, std::string(1'000, '?'));
    j = job("f");
    ignoreRanges();
    ASSERT_FALSE(fetch(*j, -1));
    EXPECT_EQ(lastRange(), "bytes=1000-4999");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(u.got, 5'000);
    EXPECT_EQ(j->act->done, 5'000);
    EXPECT_EQ(u.fetched, 5'000);
}

TEST_F(PatcherFetch, ChunkRanges) {
    const std::string data = testing::patternBytes(60'000'000, 2);
    peer.files = {{"big", data}};
    peer.start();
    auto j = job("big");

    ASSERT_FALSE(fetch(*j, 3));
    EXPECT_EQ(lastRange(), "bytes=50331648-59999999");
    EXPECT_EQ(u.got, 60'000'000 - 50'331'648);
    EXPECT_EQ(*readFile(j->statePath()),
              R"({"size":60000000,"sha256":")" + j->f.SHA256 + R"(","chunks":[false,false,false,true]})");
    auto part = *readFile(j->part);
    ASSERT_EQ(part.size(), data.size());  // full size from the first chunk on
    EXPECT_EQ(part.substr(50'331'648), data.substr(50'331'648));

    ASSERT_FALSE(fetch(*j, 0));
    EXPECT_EQ(lastRange(), "bytes=0-16777215");
    EXPECT_EQ(u.got, 60'000'000 - 50'331'648 + 16'777'216);

    // A 200 can never be a chunk: the attempt fails and nothing is counted.
    ignoreRanges();
    auto err = fetch(*j, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "HTTP 200");
    EXPECT_EQ(u.got, 60'000'000 - 50'331'648 + 16'777'216);
    EXPECT_EQ(*j->chunks, (std::vector<bool>{true, false, false, true}));
}

TEST_F(PatcherFetch, ShortChunkBodyTakesItsBytesBack) {
    const std::string data = testing::patternBytes(50'331'648, 3);
    peer.files = {{"big", data}};
    peer.start();
    auto j = job("big");
    deliver({.piece = 1 << 20, .cutAfter = 10 << 20});

    auto err = fetch(*j, 1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "unexpected EOF");
    EXPECT_EQ(u.got, 0);
    EXPECT_EQ(j->act->done, 0);
    EXPECT_EQ(u.fetched, 10 << 20);  // received all the same
    EXPECT_EQ(*j->chunks, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(statPath(j->statePath()));
}

TEST_F(PatcherFetch, IdleTimer) {
    const std::string data = testing::patternBytes(1 << 20, 4);
    peer.files = {{"f", data}};
    peer.start();

    // Silent for longer than the idle time-out: the attempt ends.
    deliver({.piece = 64 << 10, .stallAfter = 256 << 10, .stall = 3s});
    auto j = job("f");
    auto err = fetch(*j, -1);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("context canceled"), std::string::npos) << err->text();
    // A whole file keeps what came: the next attempt resumes after it.
    EXPECT_EQ(statPath(j->part)->size, 256 << 10);
    EXPECT_EQ(u.got, 256 << 10);

    // Trickling for longer than the time-out in all, but never silent that long.
    deliver({.piece = 96 << 10, .pieceDelay = 150ms});
    ASSERT_FALSE(fetch(*j, -1));
    EXPECT_EQ(lastRange(), "bytes=262144-1048575");
    EXPECT_EQ(*readFile(j->part), data);
    EXPECT_EQ(u.got, 1 << 20);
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
        auto err = fetch(*j, -1);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), "HTTP " + std::to_string(s));
    }
    EXPECT_FALSE(statPath(j->part)) << "nothing is opened for a refused answer";

    status = 0;
    peer.headerDelay = 1500ms;  // the client waits 1 s for headers here
    auto err = fetch(*j, -1);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("timeout awaiting response headers"), std::string::npos) << err->text();
}

}  // namespace
}  // namespace vesk
