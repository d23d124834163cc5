#pragma once
// The delta index of one large client file: its content-defined chunks with
// their offsets, lengths and SHA-256 digests, stored next to the client files
// under a name made of its own digest so any cache may keep it forever.
//
// Binary, little-endian:
//   8 bytes  "VQINDEX1"
//   u64      size of the file described
//   u32 ×3   minimum, average and maximum chunk size the chunker used
//   u64      number of chunks
//   then per chunk: u64 offset, u32 length, 32 bytes SHA-256
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "update/chunks/chunker.h"

namespace vesk {

// Only files this large get an index: smaller ones are fetched whole anyway.
inline constexpr std::int64_t kIndexThreshold = 50'331'648;
// Where the indexes live under a patch base.
inline constexpr const char* kIndexFolder = ".vesk-index";

struct DeltaIndex {
    std::int64_t size = 0;
    std::vector<ContentChunk> chunks;
};

std::string encodeDeltaIndex(std::int64_t size, const std::vector<ContentChunk>& chunks);
// Refuses anything that is not a whole, consistent index of a `size`-byte
// file cut with this chunker's parameters.
Result<DeltaIndex> decodeDeltaIndex(std::string_view bytes, std::int64_t size);
// The longest index a `size`-byte file can have; a longer download is refused.
std::int64_t maxDeltaIndexBytes(std::int64_t size);

// Lower-case hex SHA-256 of `bytes`, and the index's path under a patch base.
std::string sha256Hex(std::string_view bytes);
std::string deltaIndexPath(const std::string& indexSha256);

}  // namespace vesk
