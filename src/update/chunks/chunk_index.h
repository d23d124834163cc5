#pragma once
// The chunk index of one client file: its content-defined chunks in order,
// each with its SHA-256 and where its stored form lives: a range of a pack
// (a static file of stored chunks named by its own SHA-256), compressed with
// zstd or raw. Stored beside the packs under a name made of its own digest,
// which the file's manifest entry gives, so a signed manifest covers it.
//
// Binary, little-endian:
//   8 bytes  "VQCHUNK1"
//   u64      size of the file described
//   u32 ×3   minimum, average and maximum chunk size the chunker used
//   u32      number of packs, then 32 bytes SHA-256 of each pack
//   u64      number of chunks
//   then per chunk: u32 raw length, 32 bytes SHA-256 of the raw bytes,
//   u32 pack number, u64 offset in the pack, u32 stored length,
//   u8 coding (0 raw: stored length = raw length; 1 zstd: shorter than raw)
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "update/chunks/chunker.h"

namespace vesk {

// Files this large or larger are published as chunks when the operator asks.
inline constexpr std::int64_t kChunkedFileThreshold = 64 * 1024;
// Where packs and chunk indexes live under a patch base.
inline constexpr const char* kChunkFolder = ".vesk-chunks";

enum class ChunkCoding : std::uint8_t { Raw = 0, Zstd = 1 };

struct StoredChunk {
    ContentChunk raw;  // offset in the file, length, digest
    std::uint32_t pack = 0;
    std::int64_t at = 0;  // offset in the pack
    std::uint32_t stored = 0;
    ChunkCoding coding = ChunkCoding::Raw;
};

struct ChunkIndex {
    std::int64_t size = 0;
    std::vector<Digest> packs;
    std::vector<StoredChunk> chunks;
};

std::string encodeChunkIndex(const ChunkIndex& index);
// Refuses anything that is not a whole, consistent index: chunks that do not
// add up to the file, sizes the chunker cannot make, a pack it does not list,
// a stored length that does not fit its coding.
Result<ChunkIndex> decodeChunkIndex(std::string_view bytes);
// The longest index a `size`-byte file can have; a longer download is refused.
std::int64_t maxChunkIndexBytes(std::int64_t size);

// Paths under a patch base: a pack and a chunk index, by their SHA-256.
std::string packPath(const Digest& pack);
std::string chunkIndexPath(const std::string& indexSha256);

}  // namespace vesk
