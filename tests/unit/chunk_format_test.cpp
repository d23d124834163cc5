// Both index readers refuse any index whose chunks do not add up, in the same
// words; the chunk index reader also one whose chunks do not fit their packs
// and codings; a small file's packed chunk in its manifest
// entry that cannot be used leaves that file to travel whole; the unpacker refuses a stored chunk whose
// size, frame or digest is not what the index says before trusting a byte; a
// manifest shard and the release document that names it are read alike.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "update/chunks/chunk_index.h"
#include "update/chunks/chunk_unpack.h"
#include "update/chunks/delta_index.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_shard.h"
#include "update/manifest/release_document.h"

namespace vesk {
namespace {

std::string bytesOf(size_t n, char fill) { return std::string(n, fill); }

Digest digestOf(const std::string& s) { return sha256Of(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

std::string zstd(const std::string& raw, bool withSize = true) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, withSize ? 1 : 0);
    const auto n = ZSTD_compress2(c, out.data(), out.size(), raw.data(), raw.size());
    ZSTD_freeCCtx(c);
    out.resize(n);
    return out;
}

// A two-chunk index of a 20,000-byte file over one pack.
FileIndex sample() {
    FileIndex index;
    index.size = 20'000;
    index.chunks = {{0, 12'000, digestOf("a")}, {12'000, 8'000, digestOf("b")}};
    index.packs = {digestOf("pack")};
    index.spots = {{0, 0, 300, ChunkCoding::Zstd}, {0, 300, 8'000, ChunkCoding::Raw}};
    return index;
}

// Both formats hold a file's chunk list to the same rules and say what is
// wrong in the same words; a chunk index's chunks, kept as a delta index once
// the file is in place, read back as they were.
TEST(FileIndex, BothFormatsCheckTheChunksAlike) {
    const FileIndex good = sample();
    auto kept = decodeDeltaIndex(encodeDeltaIndex(good), good.size);
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_EQ(kept->chunks.size(), good.chunks.size());
    for (size_t i = 0; i < good.chunks.size(); ++i) {
        EXPECT_EQ(kept->chunks[i].offset, good.chunks[i].offset);
        EXPECT_EQ(kept->chunks[i].length, good.chunks[i].length);
        EXPECT_EQ(kept->chunks[i].sha256, good.chunks[i].sha256);
    }
    EXPECT_TRUE(kept->spots.empty());

    struct Case {
        const char* name;
        std::function<void(FileIndex&)> spoil;
        std::int64_t expected;  // the size the caller knows
        std::string words;
    };
    const std::vector<Case> cases = {
        {"another file's index", [](FileIndex&) {}, 20'001, "describes a file of 20000 bytes, not 20001"},
        {"chunks short of the file", [](FileIndex& i) { i.size += 1; }, 20'001, "its chunks do not add up to the file"},
        {"chunks beyond the file", [](FileIndex& i) { i.size -= 1; }, 19'999, "chunk 1 ends past the end of the file"},
        {"a chunk of no bytes", [](FileIndex& i) { i.chunks[1].length = 0; }, 20'000,
         "chunk 1 has a length the chunker does not make"},
        {"a chunk over the maximum", [](FileIndex& i) { i.chunks[0].length = kChunkMax + 1; }, 20'000,
         "chunk 0 has a length the chunker does not make"},
        {"a chunk under the minimum before the last", [](FileIndex& i) { i.chunks[0].length = 100; }, 20'000,
         "chunk 0 has a length the chunker does not make"},
    };
    for (const auto& c : cases) {
        auto index = sample();
        c.spoil(index);
        // Chunks that follow each other: a chunk index has no offsets to get wrong.
        for (size_t i = 1; i < index.chunks.size(); ++i)
            index.chunks[i].offset = index.chunks[i - 1].offset + index.chunks[i - 1].length;
        auto delta = decodeDeltaIndex(encodeDeltaIndex(index), c.expected);
        auto chunks = decodeChunkIndex(encodeChunkIndex(index), c.expected);
        ASSERT_FALSE(delta) << c.name;
        ASSERT_FALSE(chunks) << c.name;
        EXPECT_EQ(delta.error().text(), "delta index: " + c.words) << c.name;
        EXPECT_EQ(chunks.error().text(), "chunk index: " + c.words) << c.name;
    }
}

TEST(ChunkIndex, RoundTripsAndRefusesSpotsOutsideItsPacks) {
    auto good = decodeChunkIndex(encodeChunkIndex(sample()));
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->chunks[1].offset, 12'000);
    EXPECT_EQ(encodeChunkIndex(*good), encodeChunkIndex(sample()));

    struct Case {
        const char* name;
        std::function<void(FileIndex&)> spoil;
    };
    const std::vector<Case> cases = {
        {"a pack it does not list", [](FileIndex& i) { i.spots[1].pack = 1; }},
        {"a compressed chunk no shorter than raw", [](FileIndex& i) { i.spots[0].stored = 12'000; }},
        {"a raw chunk of another length", [](FileIndex& i) { i.spots[1].stored = 7'999; }},
        {"an unknown coding", [](FileIndex& i) { i.spots[1].coding = static_cast<ChunkCoding>(2); }},
    };
    for (const auto& c : cases) {
        auto index = sample();
        c.spoil(index);
        EXPECT_FALSE(decodeChunkIndex(encodeChunkIndex(index))) << c.name;
    }
    const std::string bytes = encodeChunkIndex(sample());
    EXPECT_FALSE(decodeChunkIndex(bytes.substr(0, bytes.size() - 1))) << "cut short";
    EXPECT_FALSE(decodeChunkIndex(bytes + "x")) << "trailing bytes";
}

// A manifest member that cannot be used never fails the manifest: the file
// is fetched whole.
TEST(ManifestPack, UnusableSpotsLeaveTheFileWhole) {
    const std::string pack(64, 'a');
    const std::string packs = R"("packs":[")" + pack + R"("],)";
    struct Case {
        std::string what, packs, entry;
    };
    const std::vector<Case> refused = {
        {"not a list", packs, R"("size":100,"pack":"0,0,100,0")"},
        {"three numbers", packs, R"("size":100,"pack":[0,0,100])"},
        {"five numbers", packs, R"("size":100,"pack":[0,0,100,0,0])"},
        {"a fraction", packs, R"("size":100,"pack":[0,0.5,100,0])"},
        {"a text", packs, R"("size":100,"pack":[0,"0",100,0])"},
        {"negative offset", packs, R"("size":100,"pack":[0,-1,100,0])"},
        {"offset beyond any pack", packs, R"("size":100,"pack":[0,72057594037927937,100,0])"},
        {"unknown coding", packs, R"("size":100,"pack":[0,0,100,2])"},
        {"pack not listed", packs, R"("size":100,"pack":[1,0,100,0])"},
        {"no packs", "", R"("size":100,"pack":[0,0,100,0])"},
        {"packs not a list", R"("packs":"x",)", R"("size":100,"pack":[0,0,100,0])"},
        {"an upper-case pack", R"("packs":[")" + std::string(64, 'A') + R"("],)", R"("size":100,"pack":[0,0,100,0])"},
        {"a short pack name", R"("packs":["abc"],)", R"("size":100,"pack":[0,0,100,0])"},
        {"raw, stored != size", packs, R"("size":100,"pack":[0,0,99,0])"},
        {"zstd, not shorter", packs, R"("pack":[0,0,100,1],"size":100)"},
        {"no stored bytes", packs, R"("size":100,"pack":[0,0,0,1])"},
        {"empty file", packs, R"("size":0,"pack":[0,0,1,1])"},
        {"larger than a chunk", packs, R"("size":131073,"pack":[0,0,131073,0])"},
    };
    for (const auto& c : refused) {
        Manifest m;
        const std::string text = "{" + c.packs + R"("files":[{"path":"a",)" + c.entry + "}]}";
        EXPECT_FALSE(decodeManifest(text, m)) << c.what;
        ASSERT_EQ(m.files.size(), 1u) << c.what;
        EXPECT_FALSE(m.files[0].pack) << c.what;
    }

    // Members in any order; the packs may follow the files.
    Manifest m;
    ASSERT_FALSE(decodeManifest(R"({"files":[{"pack":[1,7,40,1],"path":"a","size":131072},)"
                                R"({"path":"b","size":5,"pack":null},{"path":"c","size":5,"pack":[0,9,5,0]}],)"
                                R"("packs":[")" +
                                    pack + R"(",")" + std::string(64, 'b') + R"("]})",
                                m));
    ASSERT_EQ(m.packs.size(), 2u);
    EXPECT_EQ(m.packs[1][31], 0xbb);
    EXPECT_TRUE(m.files[0].pack);
    EXPECT_EQ(m.files[0].pack.pack, 1u);
    EXPECT_EQ(m.files[0].pack.at, 7);
    EXPECT_EQ(m.files[0].pack.stored, 40u);
    EXPECT_TRUE(m.files[0].pack.zstd);
    EXPECT_FALSE(m.files[1].pack);
    EXPECT_TRUE(m.files[2].pack);
    EXPECT_FALSE(m.files[2].pack.zstd);
}

TEST(ChunkUnpacker, RefusesStoredBytesThatAreNotTheChunk) {
    const std::string raw = bytesOf(12'000, 'r');
    const StoredChunk chunk{{0, 0, 0, ChunkCoding::Zstd}, {0, 12'000, digestOf(raw)}};
    struct Case {
        const char* name;
        std::string stored;
        std::uint32_t rawLength;  // what the index says
        const char* error;        // empty: accepted
    };
    const std::string frame = zstd(raw);
    const std::vector<Case> cases = {
        {"the chunk", frame, 12'000, ""},
        {"a bomb: a frame of 128 KiB for 12,000 bytes", zstd(bytesOf(kChunkMax, 'r')), 12'000, "announce"},
        {"a frame that does not say its size", zstd(raw, false), 12'000, "announce"},
        {"a frame of fewer bytes", zstd(raw.substr(1)), 12'000, "announce"},
        {"two frames", frame + frame, 12'000, "one whole frame"},
        {"a cut frame", frame.substr(0, frame.size() - 1), 12'000, "frame"},
        {"other bytes of the same length", zstd(bytesOf(12'000, 's')), 12'000, "digest"},
    };
    ChunkUnpacker unpacker;
    for (const auto& c : cases) {
        auto s = chunk;
        s.raw.length = c.rawLength;
        s.stored = static_cast<std::uint32_t>(c.stored.size());
        auto got = unpacker.unpack(s, c.stored);
        if (!*c.error) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().text();
            EXPECT_EQ(std::string(got->begin(), got->end()), raw) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.name << ": " << got.error().text();
        }
    }
    auto s = chunk;
    s.stored = static_cast<std::uint32_t>(frame.size()) + 1;
    EXPECT_FALSE(unpacker.unpack(s, frame)) << "fewer stored bytes than the index says";
    s = {{0, 0, 12'000, ChunkCoding::Raw}, {0, 12'000, digestOf(raw)}};
    EXPECT_TRUE(unpacker.unpack(s, raw)) << "a raw chunk";
}

// Three entries: a plain one, one with a chunk index, one packed.
std::vector<ManifestFile> shardEntries() {
    const std::string chunks = std::string(64, 'c');
    return {{"a", 3, std::string(64, '1')},
            {"big/b", 200'000, std::string(64, '2'), "", "", chunkIndexPath(chunks), chunks},
            {"d/e", 10, std::string(64, '3'), "", "", "", "", {5, 0, 7, true}}};
}

// A shard reads back as written, and only the shard the document names: any
// other bytes, count or content is refused, and nothing of it is kept.
TEST(ManifestShard, ReadsBackOnlyAsTheDocumentNamesIt) {
    const auto files = shardEntries();
    const auto content = encodeShardEntries(files);
    ASSERT_TRUE(content) << content.error().text();
    const std::string stored = compressShard(*content);
    const ShardRef ref{digestOf(stored), static_cast<std::int64_t>(stored.size()), 3};
    std::vector<ManifestFile> read;
    ASSERT_FALSE(decodeShard(stored, ref, read));
    EXPECT_TRUE(read == files);

    std::string tampered = stored;
    tampered.back() ^= 1;
    auto named = [](const std::string& s, std::uint32_t files) {
        return ShardRef{digestOf(s), static_cast<std::int64_t>(s.size()), files};
    };
    std::string unknownMember = *content;
    unknownMember[8 + 4 + 2 + 1 + 8 + 32] = 8;  // the first entry's members
    const std::string extra = compressShard(*content + "x"), unknown = compressShard(unknownMember);
    const std::string shortPath = compressShard(content->substr(0, 8 + 4 + 2));
    struct Case {
        const char* what;
        std::string stored;
        ShardRef ref;
        const char* want;
    };
    const Case refused[] = {
        {"a changed byte", tampered, ref, "does not match its digest"},
        {"cut short", stored.substr(0, stored.size() - 1), ref, "bytes, not"},
        {"another count", stored, named(stored, 2), "another number of entries"},
        {"bytes after the entries", extra, named(extra, 3), "bytes after its last entry"},
        {"a member unknown", unknown, named(unknown, 3), "members this launcher lacks"},
        {"an entry cut short", shortPath, named(shortPath, 3), "entry 0 is cut short"},
        {"not zstd", *content, named(*content, 3), "not one zstd frame"},
    };
    for (const auto& c : refused) {
        std::vector<ManifestFile> out;
        auto err = decodeShard(c.stored, c.ref, out);
        ASSERT_TRUE(err) << c.what;
        EXPECT_NE(err->text().find(c.want), std::string::npos) << c.what << ": " << err->text();
        EXPECT_TRUE(out.empty()) << c.what;
    }

    // An index elsewhere than its digest's path has no place in the format.
    auto moved = files;
    moved[1].chunks = "elsewhere.vqc";
    EXPECT_FALSE(encodeShardEntries(moved));
}

// The document needs every shard, named whole; the release it gives is held
// to the manifest's rules across shards.
TEST(ReleaseDocument, NamesEveryShardWholeAndTheReleaseKeepsTheManifestRules) {
    const std::string hex(64, 'a');
    const char* refused[] = {
        R"({"version":"1"})",
        R"({"version":"1","shards":{}})",
        R"({"version":"1","shards":[{"sha256":"aa","size":5,"files":1}]})",
        R"({"version":"1","shards":[{"size":5,"files":1}]})",
        R"({"version":"1","shards":[{"sha256":"AAAA","size":0,"files":1}]})",
        R"({"version":"1","files":[{"path":"a"}],"shards":[]})",
        R"({"version":"1","shards":[)",
    };
    for (const char* text : refused) {
        ReleaseDocument d;
        EXPECT_TRUE(decodeReleaseDocument(text, d)) << text;
    }

    const auto content = encodeShardEntries(shardEntries());
    const std::string stored = compressShard(*content);
    const std::string doc = R"({"version":"1","packs":[")" + hex + R"("],"shards":[{"files":3,"size":)" +
                            std::to_string(stored.size()) + R"(,"sha256":")" + hexDigits(digestOf(stored).data(), 32) +
                            R"("}]})";
    ReleaseDocument d;
    ASSERT_FALSE(decodeReleaseDocument(doc, d));
    ASSERT_EQ(d.shards.size(), 1u);
    Manifest m;
    ASSERT_FALSE(assembleRelease(d, {stored}, m));
    EXPECT_EQ(m.version, "1");
    EXPECT_TRUE(m.files == shardEntries());
    // A packed spot the release cannot use travels whole, as in a manifest.
    d.top.packs.clear();
    ASSERT_FALSE(assembleRelease(d, {stored}, m));
    EXPECT_FALSE(m.files[2].pack);

    // A missing shard, and a path that two shards both list.
    auto err = assembleRelease(d, {}, m);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("0 shards given for 1"), std::string::npos) << err->text();
    d.shards.push_back(d.shards[0]);
    err = assembleRelease(d, {stored, stored}, m);
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("path listed twice: a"), std::string::npos) << err->text();
}

}  // namespace
}  // namespace vesk
