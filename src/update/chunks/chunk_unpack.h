#pragma once
// Turns a chunk's stored bytes back into its raw bytes and proves them: the
// zstd frame must announce exactly the raw length the index gives before any
// byte is decompressed, may not produce more, and the result must have the
// chunk's SHA-256. One per worker: its memory is bounded by the largest
// chunk the chunker makes, whatever the stored bytes claim.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "update/chunks/file_index.h"

struct ZSTD_DCtx_s;

namespace vesk {

class ChunkUnpacker {
public:
    ChunkUnpacker();
    ~ChunkUnpacker();
    ChunkUnpacker(const ChunkUnpacker&) = delete;
    ChunkUnpacker& operator=(const ChunkUnpacker&) = delete;

    // The raw bytes of `c` from `stored` (its stored bytes), valid until the
    // next call; an error names what was wrong with them.
    Result<std::span<const unsigned char>> unpack(const StoredChunk& c, std::string_view stored);

private:
    ZSTD_DCtx_s* context_;
    std::vector<unsigned char> raw_;
};

}  // namespace vesk
