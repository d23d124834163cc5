// The chunk index reader refuses any index whose chunks do not add up or do
// not fit their packs and codings; a small file's packed chunk in its manifest
// entry that cannot be used leaves that file to travel whole; the unpacker refuses a stored chunk whose
// size, frame or digest is not what the index says before trusting a byte.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "update/chunks/chunk_index.h"
#include "update/chunks/chunk_unpack.h"
#include "update/manifest/manifest.h"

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
ChunkIndex sample() {
    ChunkIndex index;
    index.size = 20'000;
    index.packs = {digestOf("pack")};
    index.chunks = {{{0, 12'000, digestOf("a")}, 0, 0, 300, ChunkCoding::Zstd},
                    {{12'000, 8'000, digestOf("b")}, 0, 300, 8'000, ChunkCoding::Raw}};
    return index;
}

TEST(ChunkIndex, RoundTripsAndRefusesWhatDoesNotAddUp) {
    auto good = decodeChunkIndex(encodeChunkIndex(sample()));
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good->chunks[1].raw.offset, 12'000);
    EXPECT_EQ(encodeChunkIndex(*good), encodeChunkIndex(sample()));

    struct Case {
        const char* name;
        std::function<void(ChunkIndex&)> spoil;
    };
    const std::vector<Case> cases = {
        {"chunks short of the file", [](ChunkIndex& i) { i.size += 1; }},
        {"chunks beyond the file", [](ChunkIndex& i) { i.size -= 1; }},
        {"a chunk of no bytes", [](ChunkIndex& i) { i.chunks[1].raw.length = 0; }},
        {"a chunk over the maximum", [](ChunkIndex& i) { i.chunks[0].raw.length = kChunkMax + 1; }},
        {"a chunk under the minimum before the last", [](ChunkIndex& i) { i.chunks[0].raw.length = 100; }},
        {"a pack it does not list", [](ChunkIndex& i) { i.chunks[1].pack = 1; }},
        {"a compressed chunk no shorter than raw", [](ChunkIndex& i) { i.chunks[0].stored = 12'000; }},
        {"a raw chunk of another length", [](ChunkIndex& i) { i.chunks[1].stored = 7'999; }},
        {"an unknown coding", [](ChunkIndex& i) { i.chunks[1].coding = static_cast<ChunkCoding>(2); }},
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
    const StoredChunk chunk{{0, 12'000, digestOf(raw)}, 0, 0, 0, ChunkCoding::Zstd};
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
    s = {{0, 12'000, digestOf(raw)}, 0, 0, 12'000, ChunkCoding::Raw};
    EXPECT_TRUE(unpacker.unpack(s, raw)) << "a raw chunk";
}

}  // namespace
}  // namespace vesk
