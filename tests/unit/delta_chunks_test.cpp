// Content-defined chunks stay put around an edit, the index reader refuses
// anything but a whole consistent index, the plan copies what matches, a seed
// gives only the chunks it really holds, and a kept index stands for the old
// copy only where the digest cache vouches for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "common/fs.h"
#include "support/delta_bytes.h"
#include "support/temp_dir.h"
#include "update/assemble/delta.h"
#include "update/assemble/seed.h"
#include "update/game_folder/kept_index.h"

namespace vesk {
namespace {

using testing::chunksOf;
using testing::sameBytesIn;

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Bytes of `after` not covered by a chunk whose digest `before` also has.
std::int64_t unmatched(const std::string& before, const std::string& after) {
    std::set<Digest> old;
    for (const auto& c : chunksOf(before)) old.insert(c.sha256);
    std::int64_t n = 0;
    for (const auto& c : chunksOf(after))
        if (!old.contains(c.sha256)) n += c.length;
    return n;
}

TEST(Chunker, SizesStayWithinBoundsAndNearTheAverage) {
    const auto data = randomBytes(8 << 20, 1);
    const auto chunks = chunksOf(data);
    std::int64_t next = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].offset, next);
        EXPECT_LE(chunks[i].length, kChunkMax);
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].length, kChunkMin);
        }
        next += chunks[i].length;
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(data.size()));
    const double mean = static_cast<double>(data.size()) / static_cast<double>(chunks.size());
    EXPECT_GT(mean, kChunkAvg * 0.6);
    EXPECT_LT(mean, kChunkAvg * 1.6);
}

TEST(Chunker, AnEditDisturbsOnlyTheChunksAroundIt) {
    const auto base = randomBytes(4 << 20, 2);
    struct Edit {
        const char* name;
        std::string after;
        std::int64_t changed;  // bytes the edit itself added or rewrote
        int regions;
    };
    auto insert = [&](size_t at, size_t n) { return base.substr(0, at) + randomBytes(n, 3) + base.substr(at); };
    auto erase = [&](size_t at, size_t n) { return base.substr(0, at) + base.substr(at + n); };
    auto rewrite = [&](std::string s, size_t at, size_t n) { return s.replace(at, n, randomBytes(n, 4)); };
    const std::vector<Edit> edits = {
        {"one byte inserted at the start", insert(0, 1), 1, 1},
        {"100 bytes inserted in the middle", insert(2 << 20, 100), 100, 1},
        {"1 MiB inserted near the start", insert(5000, 1 << 20), 1 << 20, 1},
        {"one byte deleted", erase(1 << 20, 1), 0, 1},
        {"64 KiB deleted", erase(3 << 20, 64 << 10), 0, 1},
        {"three spots rewritten", rewrite(rewrite(rewrite(base, 100'000, 10), 2'000'000, 4096), 4'000'000, 50), 4156,
         3},
        {"the last byte changed", rewrite(base, base.size() - 1, 1), 1, 1},
        {"appended", base + randomBytes(70'000, 5), 70'000, 1},
    };
    for (const auto& e : edits) {
        const auto extra = unmatched(base, e.after) - e.changed;
        // What travels beyond the edit: the chunks it touched, about two per region.
        EXPECT_LE(extra, e.regions * 2 * std::int64_t{kChunkMax}) << e.name;
        EXPECT_LE(extra, e.regions * 4 * std::int64_t{kChunkAvg}) << e.name;
    }
    EXPECT_EQ(unmatched(base, base), 0);
}

// Segments cut on several threads must join into exactly the one-pass cut,
// also where they never share a cut (zeros: every chunk is a maximum one).
TEST(Chunker, FileCutOnThreadsMatchesOnePassInMemory) {
    const auto random = randomBytes(20 << 20, 6);  // more than one read buffer
    const std::string zeros(20 << 20, '\0');
    const struct {
        const char* name;
        std::string data;
        int threads;
    } cases[] = {
        {"random, one thread", random, 1},
        {"random, three threads", random, 3},
        {"zeros, three threads", zeros, 3},
        {"zeros then random, four threads", zeros.substr(0, 9 << 20) + random.substr(0, 7 << 20), 4},
    };
    const std::string path = ::testing::TempDir() + "/chunked";
    for (const auto& c : cases) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.data.data(), 1, c.data.size(), f);
        std::fclose(f);
        auto file = openForRead(path);
        ASSERT_TRUE(file) << file.error().text();
        std::atomic<std::int64_t> reported = 0;
        auto fromFile = chunkFile(
            *file, path, nullptr, [&](std::int64_t n) { reported += n; }, c.threads);
        ASSERT_TRUE(fromFile) << c.name << ": " << fromFile.error().text();
        const auto fromMemory = chunksOf(c.data);
        ASSERT_EQ(fromFile->size(), fromMemory.size()) << c.name;
        for (size_t i = 0; i < fromMemory.size(); ++i) {
            ASSERT_EQ((*fromFile)[i].offset, fromMemory[i].offset) << c.name;
            EXPECT_EQ((*fromFile)[i].sha256, fromMemory[i].sha256) << c.name;
        }
        EXPECT_EQ(reported, static_cast<std::int64_t>(c.data.size())) << c.name;
    }
}

TEST(DeltaIndex, RoundTripAndRefusals) {
    const auto data = randomBytes(1 << 20, 7);
    const auto chunks = chunksOf(data);
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    const std::string good = encodeDeltaIndex({size, chunks});
    auto back = decodeDeltaIndex(good, size);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->chunks.size(), chunks.size());
    EXPECT_EQ(back->chunks.back().offset, chunks.back().offset);
    EXPECT_EQ(back->chunks.back().sha256, chunks.back().sha256);
    EXPECT_LE(static_cast<std::int64_t>(good.size()), maxDeltaIndexBytes(size));

    auto patched = [&](size_t at, std::string_view bytes) {
        return std::string(good).replace(at, bytes.size(), bytes);
    };
    auto shifted = chunks;
    shifted[1].offset += 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t size;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", "", size, "not an index"},
        {"other magic", patched(0, "XQINDEX1"), size, "not an index"},
        {"other file size", good, size + 1, "describes a file of"},
        {"other chunk sizes", patched(16, std::string("\x01", 1)), size, "other chunk sizes"},
        {"cut short", good.substr(0, good.size() - 1), size, "does not match its"},
        {"trailing bytes", good + "x", size, "does not match its"},
        {"huge count", patched(28, std::string(8, '\xff')), size, "does not match its"},
        {"gap between chunks", encodeDeltaIndex({size, shifted}), size, "does not follow"},
    };
    for (const auto& c : cases) {
        auto r = decodeDeltaIndex(c.bytes, c.size);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().text().find(c.message), std::string::npos) << c.name << ": " << r.error().text();
        EXPECT_EQ(r.error().kind(), ErrorKind::Decode) << c.name;
    }
}

TEST(DeltaPlan, CopiesMatchesFetchesTheRestAndCutsAtTheGrid) {
    const auto old = randomBytes(3 << 20, 8);
    const std::string fresh = randomBytes(300'000, 9);
    const std::string now = old.substr(0, 1'000'000) + fresh + old.substr(1'000'000);
    const std::int64_t grid = 1 << 20;
    FileIndex index{static_cast<std::int64_t>(now.size()), chunksOf(now)};
    const auto plan = planDelta(index, chunksOf(old), sameBytesIn(old), grid);

    ASSERT_EQ(plan.cells.size(), 4u);
    std::string built(now.size(), '\0');
    std::int64_t fetched = 0;
    for (size_t cell = 0; cell < plan.cells.size(); ++cell) {
        std::int64_t cellFetched = 0, next = static_cast<std::int64_t>(cell) * grid;
        for (const auto& op : plan.cells[cell]) {
            EXPECT_EQ(op.at, next) << "ops cover their chunk in order";
            EXPECT_EQ(op.at / grid, static_cast<std::int64_t>(cell));
            EXPECT_EQ((op.at + op.length - 1) / grid, static_cast<std::int64_t>(cell));
            next += op.length;
            if (op.fetched()) cellFetched += op.length;
            const std::string& from = op.fetched() ? now : old;
            built.replace(op.at, op.length, from.substr(op.fetched() ? op.at : op.from, op.length));
        }
        EXPECT_EQ(cellFetched, plan.travel[cell]);
        fetched += cellFetched;
    }
    EXPECT_EQ(built, now);
    EXPECT_EQ(fetched, plan.travelTotal());
    EXPECT_GE(fetched, 300'000);
    EXPECT_LE(fetched, 300'000 + 2 * std::int64_t{kChunkMax});
    // Neighbouring fetches are one request: the insertion is one range.
    EXPECT_EQ(plan.travel[0] + plan.travel[1], fetched);
    EXPECT_EQ(plan.travelDone({true, false, false, false}, {}), plan.travel[0]);
    // Received bytes of a chunk count what of its travel lies within them.
    const auto& first = plan.cells[1].front();
    ASSERT_TRUE(first.fetched()) << "the insertion runs over into the second chunk";
    EXPECT_EQ(plan.travelDone({false, false, false, false}, {0, 1000, 0, 0}),
              std::min<std::int64_t>(1000, first.length));
}

// A seed gives a range chunk by chunk, each checked before its bytes are
// written; the copy stops at the first chunk that does not match and says up
// to where the chunks do not, so that only those travel.
TEST(SeedCopy, WritesCheckedChunksAndStopsAtTheFirstThatDoesNotMatch) {
    const std::string built = randomBytes(3 << 20, 31);
    const auto chunks = chunksOf(built);
    const std::int64_t size = static_cast<std::int64_t>(built.size()), shift = 1000;
    // A chunk past the first run the copy reads at once.
    const size_t k = static_cast<size_t>(
        std::ranges::find_if(chunks, [](const auto& c) { return c.offset > (1 << 20) + 200'000; }) - chunks.begin());
    const auto& c = chunks;
    struct Case {
        const char* name;
        std::vector<size_t> spoilt;    // chunks whose bytes in the seed differ
        std::int64_t at, end;          // the range copied
        std::int64_t seedSize;         // the seed cut short; -1: whole; 0: no seed at all
        std::int64_t copied, missing;  // what the copy says
    };
    const Case cases[] = {
        {"all match", {}, 0, size, -1, size, size},
        {"one chunk differs", {k}, 0, size, -1, c[k].offset, c[k + 1].offset},
        {"two chunks in a row differ", {k, k + 1}, 0, size, -1, c[k].offset, c[k + 2].offset},
        {"the range begins inside a chunk that differs",
         {1},
         c[1].offset + 100,
         size,
         -1,
         c[1].offset + 100,
         c[2].offset},
        {"the range ends inside a chunk that differs", {3}, 0, c[3].offset + 100, -1, c[3].offset, c[3].offset + 100},
        {"the range begins and ends inside matching chunks",
         {},
         c[1].offset + 7,
         c[5].offset + 9,
         -1,
         c[5].offset + 9,
         c[5].offset + 9},
        {"the seed ends inside a chunk", {}, 0, size, shift + c[k].offset + 10, c[k].offset, size},
        {"the seed is gone", {}, 0, size, 0, 0, size},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        testing::TempDir dir;
        std::string seedBytes = randomBytes(shift, 32) + built;
        for (size_t i : t.spoilt) seedBytes[static_cast<size_t>(shift + c[i].offset + c[i].length / 2)] ^= 0x5a;
        if (t.seedSize >= 0) seedBytes.resize(static_cast<size_t>(t.seedSize));
        if (t.seedSize != 0) testing::writeFile(dir / "seed", seedBytes);
        testing::writeFile(dir / "out", std::string(built.size(), '\0'));
        auto out = openForWrite(dir / "out", WriteMode::Keep);
        ASSERT_TRUE(out);
        Seed seed(dir / "seed");
        auto copy = copyFromSeed(seed, chunks, t.at, t.end, t.at + shift, *out, dir / "out");
        ASSERT_TRUE(copy) << copy.error().text();
        EXPECT_EQ(copy->copied, t.copied);
        EXPECT_EQ(copy->missing, t.missing);
        // The copied bytes are the built file's; nothing else was written.
        std::string want(built.size(), '\0');
        want.replace(static_cast<size_t>(t.at), static_cast<size_t>(t.copied - t.at),
                     built.substr(static_cast<size_t>(t.at), static_cast<size_t>(t.copied - t.at)));
        EXPECT_TRUE(readFile(dir / "out").value_or("") == want);
    }
}

// After a long edit the new file is cut differently for a chunk or two
// (2.5 average chunks per region travelled when only digests matched); the
// plan copies those bytes from where the neighbouring match puts them, so an
// edit costs its own bytes and the two chunks it straddles.
TEST(DeltaPlan, AnEditCostsItsBytesAndTheChunksItStraddles) {
    const auto base = randomBytes(12 << 20, 10);
    struct Edit {
        const char* name;
        std::string after;
        std::int64_t changed;
        int regions;
    };
    std::string scattered = base;
    for (int i = 0; i < 40; ++i)
        scattered.replace(150'000 + i * 300'000, 40'000 + i * 1000, randomBytes(40'000 + i * 1000, 20 + i));
    const std::vector<Edit> edits = {
        {"40 spots rewritten", scattered, 40 * 40'000 + 1000 * 39 * 40 / 2, 40},
        {"1 MiB inserted near the start", base.substr(0, 70'000) + randomBytes(1 << 20, 11) + base.substr(70'000),
         1 << 20, 1},
        {"300 KB deleted", base.substr(0, 5'000'000) + base.substr(5'300'000), 0, 1},
    };
    for (const auto& e : edits) {
        FileIndex index{static_cast<std::int64_t>(e.after.size()), chunksOf(e.after)};
        const auto plan = planDelta(index, chunksOf(base), sameBytesIn(base), 1 << 20);
        std::string built(e.after.size(), '\0');
        for (const auto& ops : plan.cells)
            for (const auto& op : ops) {
                const std::string& from = op.fetched() ? e.after : base;
                built.replace(op.at, op.length, from.substr(op.fetched() ? op.at : op.from, op.length));
            }
        EXPECT_EQ(built, e.after) << e.name;
        EXPECT_GE(plan.travelTotal(), e.changed) << e.name;
        EXPECT_LE(plan.travelTotal() - e.changed, e.regions * 2 * std::int64_t{kChunkAvg}) << e.name;
    }
}

TEST(KeptIndex, StandsForTheOldCopyOnlyWhereTheDigestCacheVouchesForIt) {
    testing::TempDir dir;
    const std::string game = dir.path(), local = dir / "data/pack", digest(64, 'a');
    const auto bytes = randomBytes(300'000, 12);
    const auto chunks = chunksOf(bytes);
    testing::writeFile(local, bytes);
    const auto info = statPath(local);
    ASSERT_TRUE(info);
    struct Case {
        const char* name;
        std::function<void(CacheEntries&, bool& trusted)> spoil;
        bool used;
    };
    const std::vector<Case> cases = {
        {"vouched for", [](CacheEntries&, bool&) {}, true},
        {"a repair trusts no cached digest", [](CacheEntries&, bool& trusted) { trusted = false; }, false},
        {"no cache entry", [](CacheEntries& e, bool&) { e.clear(); }, false},
        {"modified since", [](CacheEntries& e, bool&) { ++e["data/pack"].mtime; }, false},
        {"other size", [](CacheEntries& e, bool&) { ++e["data/pack"].size; }, false},
        {"no index kept", [&](CacheEntries&, bool&) { (void)removeFile(keptIndexPath(game, digest)); }, false},
        {"index of a file of another size",
         [&](CacheEntries&, bool&) {
             const auto other = randomBytes(200'000, 13);
             testing::writeFile(keptIndexPath(game, digest), encodeDeltaIndex({200'000, chunksOf(other)}));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeFile(keptIndexPath(game, digest), encodeDeltaIndex({300'000, chunks}));
        CacheEntries entries{{"data/pack", {info->size, info->mtimeNs, digest}}};
        bool trusted = true;
        c.spoil(entries, trusted);
        const DigestCache cache("", std::move(entries), trusted);
        auto kept = keptChunks(game, "data/pack", local, cache);
        ASSERT_EQ(kept.has_value(), c.used);
        if (kept) {
            ASSERT_EQ(kept->size(), chunks.size());
            for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ((*kept)[i].sha256, chunks[i].sha256);
        }
    }

    // Once the new file is in place its index is kept and the replaced one goes.
    const std::string next = keptIndexPath(game, std::string(64, 'b'));
    keepIndex("index", next, keptIndexPath(game, digest));
    EXPECT_FALSE(statPath(keptIndexPath(game, digest)));
    EXPECT_EQ(readFile(next).value_or(""), "index");
    keepIndex("", "", next);
    EXPECT_FALSE(statPath(next));
}

// The digest cache is a file in the game folder, so its digests are only text:
// one that climbs out of the index folder names no file to delete or read.
TEST(KeptIndex, ADigestThatIsNotHexNamesNoFile) {
    testing::TempDir dir;
    const std::string game = dir / "game";
    testing::writeFile(dir / "victim.vqi", "keep me");
    for (const std::string& digest : {std::string("../../victim"), std::string(63, 'a') + "/", std::string(65, 'a')}) {
        SCOPED_TRACE(digest);
        const DigestCache cache("", CacheEntries{{"data/pack", {1, 1, digest}}}, true);
        const std::string replaced = replacedIndexPath(game, "data/pack", cache);
        EXPECT_EQ(replaced, "");
        keepIndex("index", keptIndexPath(game, std::string(64, 'B')), replaced);
        EXPECT_EQ(readFile(dir / "victim.vqi").value_or(""), "keep me");
    }
}

}  // namespace
}  // namespace vesk
