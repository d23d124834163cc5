#pragma once
// A shard of a sharded release: the manifest entries of a run of paths, in
// the manifest's order, binary and compressed, stored under a name made of
// its own digest, which the signed release document lists (see
// update/manifest/release_document.h). Shards never change once published,
// so a launcher keeps the ones it verified and fetches only those it lacks.
//
// Stored as one zstd frame that states its content size; the content is
// little-endian:
//   8 bytes  "VQSHARD1"
//   u32      number of entries, then per entry:
//   u16      path length, then the path (forward slashes, not empty)
//   u64      size
//   32 bytes SHA-256 of the file
//   u8       members that follow: 1 delta index, 2 chunk index, 4 packed spot
//   [32 bytes SHA-256 of the delta index]  (its path is derived from it)
//   [32 bytes SHA-256 of the chunk index]  (likewise)
//   [u32 pack number, u64 offset, u32 stored length, u8 coding 0 raw 1 zstd]
// Rare members stay out of the common entry: a plain one takes 43 bytes and
// its path, before compression.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/sha256.h"
#include "update/manifest/manifest.h"

namespace vesk {

// The folder of a sharded release under a patch base, and a shard's path
// there by its SHA-256 (in shards/, which caches may keep forever).
inline constexpr const char* kMetaFolder = ".vesk-meta";
std::string shardPath(const Digest& shard);

// The content of a shard holding `files`; fails on an entry the format cannot
// hold (an index or chunk index not at its own digest's path, a path longer
// than 65,535 bytes).
Result<std::string> encodeShardEntries(std::span<const ManifestFile> files);
// The entries of a shard's content, appended to `out`; refuses anything but
// the exact bytes encodeShardEntries writes.
Status decodeShardEntries(std::string_view content, std::vector<ManifestFile>& out);

// The stored shard: its content compressed at a fixed level, so the same
// entries always give the same bytes and the same name.
std::string compressShard(std::string_view content);

// What the release document says of a shard.
struct ShardRef {
    Digest sha256{};
    std::int64_t size = 0;    // stored bytes
    std::uint32_t files = 0;  // entries
};

// The entries of a stored shard, appended to `out`, once its size and digest
// are the ones `ref` gives and it holds `ref.files` entries.
Status decodeShard(std::string_view stored, const ShardRef& ref, std::vector<ManifestFile>& out);

}  // namespace vesk
