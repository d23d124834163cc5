// File jobs: whole or chunked by size, and what an earlier run left on disk
// is trusted only when the partial file and its state agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/fs.h"
#include "support/launcher_fixture.h"
#include "support/patch_peer.h"
#include "update/assemble/file_job.h"

namespace vesk {
namespace {

using testing::TempDir;

const std::string kDigest(64, 'a');

void sparseFile(const std::string& path, std::int64_t size) {
    testing::writeFile(path, "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

bool exists(const std::string& path) { return statPath(path).has_value(); }

TEST(FileJob, ChunkBoundaries) {
    TempDir dir;
    auto [whole, p0] = newFileJob(dir.path(), "a", 50'331'647, kDigest);
    EXPECT_FALSE(whole->chunks);
    EXPECT_EQ(whole->left, 1);
    auto [three, p1] = newFileJob(dir.path(), "b", 50'331'648, kDigest);
    ASSERT_TRUE(three->chunks);
    EXPECT_EQ(three->chunks->size(), 3u);
    EXPECT_EQ(three->left, 3);
    auto [four, p2] = newFileJob(dir.path(), "c", 50'331'649, kDigest);
    ASSERT_TRUE(four->chunks);
    EXPECT_EQ(four->chunks->size(), 4u);
    EXPECT_EQ(chunkLength(50'331'649, 3), 1);
    EXPECT_EQ(chunkLength(50'331'649, 2), kChunkSize);
    EXPECT_EQ(p0 + p1 + p2, 0);
    EXPECT_EQ(four->local, dir / "c");
    EXPECT_EQ(four->part, dir / "c.part");
    EXPECT_EQ(four->statePath(), dir / "c.part.json");
}

TEST(FileJob, WholeFilePartials) {
    TempDir dir;
    struct Case {
        std::int64_t partial;  // -1: none
        std::int64_t present;
        bool kept;
        int left;  // 0: complete, only to be verified
    };
    for (auto c :
         {Case{1000, 1000, true, 1}, Case{5000, 5000, true, 0}, Case{6000, 0, false, 1}, Case{-1, 0, false, 1}}) {
        const std::string part = dir / "data/f.part";
        std::filesystem::remove(part);
        if (c.partial >= 0) testing::writeFile(part, std::string(static_cast<size_t>(c.partial), 'x'));
        auto [job, present] = newFileJob(dir.path(), "data/f", 5000, kDigest);
        EXPECT_EQ(present, c.present) << c.partial;
        EXPECT_EQ(job->act->done, c.present);
        EXPECT_EQ(job->act->size, 5000);
        EXPECT_EQ(exists(part), c.kept) << c.partial;
        EXPECT_EQ(job->left, c.left) << c.partial;
    }
}

TEST(FileJob, ChunkStateTrustedOnlyWhenItMatches) {
    TempDir dir;
    const std::int64_t size = 50'331'649;  // chunks of 16 MiB, 16 MiB, 16 MiB and 1 byte
    const std::string part = dir / "big.part", state = dir / "big.part.json";
    auto prepare = [&](ChunkState s, std::int64_t partSize) {
        testing::writeFile(state, encodeChunkState(s));
        std::filesystem::remove(part);
        if (partSize >= 0) sparseFile(part, partSize);
    };
    const ChunkState good{size, kDigest, {true, false, false, true}};

    prepare(good, size);
    testing::writeFile(state + ".tmp-123-4", "{");  // a state write cut by a kill
    auto [job, present] = newFileJob(dir.path(), "big", size, kDigest);
    EXPECT_FALSE(exists(state + ".tmp-123-4"));
    EXPECT_EQ(present, kChunkSize + 1);
    EXPECT_EQ(job->left, 2);
    EXPECT_EQ(*job->chunks, (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(exists(part));

    struct Bad {
        const char* why;
        ChunkState s;
        std::int64_t partSize;
    };
    for (const auto& bad : {Bad{"other digest", {size, std::string(64, 'b'), good.chunks}, size},
                            Bad{"other size", {size + 1, kDigest, good.chunks}, size},
                            Bad{"wrong length", {size, kDigest, {true, false, true}}, size},
                            Bad{"no partial file", good, -1}, Bad{"short partial file", good, size - 1}}) {
        prepare(bad.s, bad.partSize);
        auto [j, p] = newFileJob(dir.path(), "big", size, kDigest);
        EXPECT_EQ(p, 0) << bad.why;
        EXPECT_EQ(j->left, 4) << bad.why;
        EXPECT_FALSE(exists(part)) << bad.why;
        EXPECT_FALSE(exists(state)) << bad.why;
    }

    // Every chunk complete: nothing left to fetch, but the file still gets verified.
    prepare({size, kDigest, {true, true, true, true}}, size);
    auto [done, all] = newFileJob(dir.path(), "big", size, kDigest);
    EXPECT_EQ(all, size);
    EXPECT_EQ(done->left, 0);
}

TEST(FileJob, OpenChunkedAndMarkChunk) {
    TempDir dir;
    const std::int64_t size = 50'331'648;
    auto [job, present] = newFileJob(dir.path(), "sub/dir/big", size, kDigest);
    testing::writeFile(job->part, "short");  // whatever is there is sized to the file
    auto fd = job->openChunked();
    ASSERT_TRUE(fd) << fd.error().text();
    EXPECT_EQ(statPath(job->part)->size, size);

    ASSERT_FALSE(job->markChunk(1));
    auto text = readFile(job->statePath());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"size":50331648,"sha256":")" + kDigest + R"(","chunks":[false,true,false]})");
    // The state and the full-size partial file are trusted together by the next run.
    auto [again, p] = newFileJob(dir.path(), "sub/dir/big", size, kDigest);
    EXPECT_EQ(p, kChunkSize);
    EXPECT_EQ(again->left, 2);
}

TEST(FileJob, ReceivedBytesOfChunksInFlight) {
    TempDir dir;
    const std::int64_t size = 4 * kChunkSize;
    const std::int64_t mib = 1 << 20;
    auto [job, p0] = newFileJob(dir.path(), "big", size, kDigest);
    {
        auto fd = job->openChunked();
        ASSERT_TRUE(fd);
        // 3 MiB of chunk 1 truly written, chunk 2 never touched.
        const std::string data(static_cast<size_t>(3 * mib), 'x');
        ASSERT_EQ(::pwrite(fd->get(), data.data(), data.size(), kChunkSize), static_cast<ssize_t>(data.size()));
    }
    ASSERT_FALSE(job->recordReceived(1, 3 * mib));
    EXPECT_EQ(*readFile(job->statePath()), R"({"size":67108864,"sha256":")" + kDigest +
                                               R"(","chunks":[false,false,false,false],"received":[0,3145728,0,0]})");
    auto [again, present] = newFileJob(dir.path(), "big", size, kDigest);
    EXPECT_EQ(present, 3 * mib);
    EXPECT_EQ(again->act->done, 3 * mib);
    EXPECT_EQ(again->left, 4);
    EXPECT_EQ(again->receivedOf(1), 3 * mib);

    // What the state claims is trusted only as far as the partial file holds
    // written data; impossible or malformed claims count nothing.
    struct Case {
        const char* why;
        std::string received;  // the member's JSON, "" for none
        std::vector<bool> chunks;
        std::int64_t present;
    };
    const std::vector<bool> none(4, false);
    const std::string head = R"({"size":67108864,"sha256":")" + kDigest + R"(","chunks":)";
    auto list = [](const std::vector<bool>& c) {
        std::string s = "[";
        for (bool b : c) s += std::string(s.size() > 1 ? "," : "") + (b ? "true" : "false");
        return s + "]";
    };
    for (const auto& c : {
             Case{"older state without the member", "", none, 0},
             Case{"claim beyond the written bytes", "[0,5242880,0,0]", none, 3 * mib},
             Case{"claim on a never-written chunk", "[0,0,1048576,0]", none, 0},
             Case{"claim of a whole chunk", "[0,16777216,0,0]", none, 0},
             Case{"negative claim", "[0,-5,0,0]", none, 0},
             Case{"claim on a complete chunk", "[0,1048576,0,0]", {false, true, false, false}, kChunkSize},
             Case{"list of the wrong length", "[0,1048576,0]", none, 0},
             Case{"not a list", R"("1048576")", none, 0},
             Case{"not numbers", R"([0,"1048576",0,0])", none, 0},
         }) {
        std::string text = head + list(c.chunks) + (c.received.empty() ? "" : R"(,"received":)" + c.received) + "}";
        testing::writeFile(job->statePath(), text);
        auto [j, p] = newFileJob(dir.path(), "big", size, kDigest);
        EXPECT_EQ(p, c.present) << c.why;
        EXPECT_TRUE(exists(job->part)) << c.why << ": the chunk flags are still trusted";
    }

    // A chunk that completes needs no received count: the state takes its older form again.
    ASSERT_FALSE(again->markChunk(1));
    EXPECT_EQ(*readFile(job->statePath()),
              R"({"size":67108864,"sha256":")" + kDigest + R"(","chunks":[false,true,false,false]})");
}

TEST(FileJob, HashesOnlySettledBytesInFileOrder) {
    TempDir dir;
    const std::int64_t size = 3 * kChunkSize + 5;
    const std::string data = testing::patternBytes(static_cast<size_t>(size), 9);
    auto [job, p0] = newFileJob(dir.path(), "big", size, testing::sha256Hex(data));
    {
        auto fd = job->openChunked();
        ASSERT_TRUE(fd);
        ASSERT_EQ(::pwrite(fd->get(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    }
    ASSERT_FALSE(job->markChunk(2));
    EXPECT_EQ(job->hasher.lag(), 0) << "chunks 0 and 1 come first";
    ASSERT_FALSE(job->recordReceived(0, 1000));
    EXPECT_EQ(job->hasher.lag(), 1000);
    job->hasher.advance(job->part);
    EXPECT_EQ(job->hasher.lag(), 0);
    ASSERT_FALSE(job->markChunk(0));
    EXPECT_EQ(job->hasher.lag(), kChunkSize - 1000);

    // A flag that cannot be written leaves the chunk to be fetched again: not settled.
    std::filesystem::remove(job->statePath());
    std::filesystem::create_directories(job->statePath() + "/x");
    EXPECT_TRUE(job->markChunk(1));
    EXPECT_FALSE((*job->chunks)[1]);
    EXPECT_EQ(job->hasher.lag(), kChunkSize - 1000);
    std::filesystem::remove_all(job->statePath());
    ASSERT_FALSE(job->markChunk(1));
    ASSERT_FALSE(job->markChunk(3));
    EXPECT_EQ(job->hasher.lag(), size - 1000);

    job->hasher.advance(job->part);
    EXPECT_EQ(*job->hasher.digest(job->part), testing::sha256Hex(data));
    // The file written again from its start: the digest is of what it holds now.
    testing::writeFile(job->part, "again");
    job->hasher.settle(3);
    job->hasher.advance(job->part);
    EXPECT_EQ(*job->hasher.digest(job->part), testing::sha256Hex("again"));
    ::unlink(job->part.c_str());
    EXPECT_FALSE(job->hasher.digest(job->part));
}

}  // namespace
}  // namespace vesk
