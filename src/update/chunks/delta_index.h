#pragma once
// The delta index of one large client file (update/chunks/file_index.h): its
// content-defined chunks, stored next to the client files under a name made
// of its own digest so any cache may keep it forever.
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

#include "common/error.h"
#include "update/chunks/file_index.h"

namespace vesk {

// Only files this large get an index: smaller ones are fetched whole anyway.
inline constexpr std::int64_t kIndexThreshold = 50'331'648;
// Where the indexes live under a patch base.
inline constexpr const char* kIndexFolder = ".vesk-index";

// Writes the chunks of `index`; where they are stored is not part of this format.
std::string encodeDeltaIndex(const FileIndex& index);
// Refuses anything that is not a whole, consistent index of a `size`-byte
// file cut with this chunker's parameters.
Result<FileIndex> decodeDeltaIndex(std::string_view bytes, std::int64_t size);
// The longest index a `size`-byte file can have; a longer download is refused.
std::int64_t maxDeltaIndexBytes(std::int64_t size);

// Lower-case hex SHA-256 of `bytes`, and the index's path under a patch base.
std::string sha256Hex(std::string_view bytes);
std::string deltaIndexPath(const std::string& indexSha256);

}  // namespace vesk
