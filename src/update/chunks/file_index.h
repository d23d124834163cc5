#pragma once
// One client file as an index describes it: its size and its content-defined
// chunks in order (offset, length, SHA-256), and, where the index also says
// where each chunk is stored (a chunk index), the packs it names and each
// chunk's spot in them. Both index formats read into it and write from it,
// with the same checks: update/chunks/delta_index.h (kept and served beside
// large files for delta updates), update/chunks/chunk_index.h (files published
// as compressed chunks).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sha256.h"
#include "update/chunks/chunker.h"

namespace vesk {

enum class ChunkCoding : std::uint8_t { Raw = 0, Zstd = 1 };

// Where a chunk's stored form lies: `stored` bytes at `at` in pack `pack`,
// raw (as long as the chunk) or compressed with zstd (shorter).
struct ChunkSpot {
    std::uint32_t pack = 0;
    std::int64_t at = 0;
    std::uint32_t stored = 0;
    ChunkCoding coding = ChunkCoding::Raw;
};

// A chunk and its spot together: what a pack range carries and the unpacker checks.
struct StoredChunk : ChunkSpot {
    ContentChunk raw;  // offset in the file, length, digest
};

struct FileIndex {
    std::int64_t size = 0;
    std::vector<ContentChunk> chunks;  // in order, covering the file
    // Only when the index locates the chunks: the packs by digest, and the
    // spot of each chunk, in the chunks' order.
    std::vector<Digest> packs;
    std::vector<ChunkSpot> spots;

    StoredChunk stored(std::size_t chunk) const { return {spots[chunk], chunks[chunk]}; }
};

}  // namespace vesk
