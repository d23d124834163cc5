#pragma once
// The chunk index of one client file (update/chunks/file_index.h): its
// content-defined chunks in order, each with where its stored form lives: a
// range of a pack (a static file of stored chunks named by its own SHA-256),
// compressed with zstd or raw. Stored beside the packs under a name made of
// its own digest, which the file's manifest entry gives, so a signed manifest
// covers it.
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
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "update/chunks/file_index.h"

namespace vesk {

// Files this large or larger are published as chunks when the operator asks.
inline constexpr std::int64_t kChunkedFileThreshold = 64 * 1024;
// Where packs and chunk indexes live under a patch base.
inline constexpr const char* kChunkFolder = ".vesk-chunks";

// Writes `index`, which must give every chunk its spot.
std::string encodeChunkIndex(const FileIndex& index);
// Refuses anything that is not a whole, consistent index (of a `size`-byte
// file, when given): chunks that do not add up to the file, sizes the chunker
// cannot make, a pack it does not list, a stored length that does not fit its
// coding.
Result<FileIndex> decodeChunkIndex(std::string_view bytes, std::optional<std::int64_t> size = std::nullopt);
// The longest index a `size`-byte file can have; a longer download is refused.
std::int64_t maxChunkIndexBytes(std::int64_t size);

// Paths under a patch base: a pack and a chunk index, by their SHA-256.
std::string packPath(const Digest& pack);
std::string chunkIndexPath(const std::string& indexSha256);

}  // namespace vesk
