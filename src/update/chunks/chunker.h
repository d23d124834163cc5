#pragma once
// Content-defined chunking of a file: a gear rolling hash over the last 64
// bytes decides where chunks end, so an insertion or deletion moves only the
// boundaries next to it and every other chunk keeps its bytes and its digest.
// The operator tool and the launcher must cut identically: the parameters and
// the gear table are part of the delta index format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "platform/sha256.h"

namespace vesk {

inline constexpr std::uint32_t kChunkMin = 8 * 1024;
inline constexpr std::uint32_t kChunkAvg = 32 * 1024;
inline constexpr std::uint32_t kChunkMax = 128 * 1024;

struct ContentChunk {
    std::int64_t offset = 0;
    std::uint32_t length = 0;
    Digest sha256{};
};

Digest sha256Of(const unsigned char* data, std::size_t n);

// Length of the chunk that starts at `data`, given `n` bytes from there;
// `n` itself when no boundary is found before `n` (or before the maximum).
// Only meaningful with n >= kChunkMax unless the data ends at `n`.
std::size_t cutPoint(const unsigned char* data, std::size_t n);

// Every chunk of `data` in order.
std::vector<ContentChunk> chunkBytes(const unsigned char* data, std::size_t n);

using ChunkProgress = std::function<void(std::int64_t)>;
// Told every chunk as it is cut, with its bytes; an error stops the chunking.
using ChunkSink = std::function<Status(const ContentChunk&, const unsigned char* bytes)>;

// Every chunk of the open `file` in order, cut on up to `threads` threads
// alike to one pass from its start. `progress` is told the number of bytes
// read after each piece and `sink` each chunk cut, also chunks of a segment's
// start that the one-pass cut does not have (both from several threads at
// once); `ctx` may stop the work.
Result<std::vector<ContentChunk>> chunkFile(const UniqueFd& file, const std::string& name, const Cancel& ctx,
                                            const ChunkProgress& progress, int threads = 1,
                                            const ChunkSink& sink = nullptr);

}  // namespace vesk
