// The chunk index reader refuses any index whose chunks do not add up or do
// not fit their packs and codings; the unpacker refuses a stored chunk whose
// size, frame or digest is not what the index says before trusting a byte.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "update/chunk_index.h"
#include "update/chunk_unpack.h"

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
