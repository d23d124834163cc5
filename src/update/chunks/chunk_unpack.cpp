/*
 * Restores one stored chunk per call into a buffer the constructor allocates once and later calls
 * overwrite. The stored size is compared first, the coding then picks a plain copy or a checked
 * decompression, and both paths end at the digest check. The first check that fails returns a
 * Decode error.
 */
#include "update/chunks/chunk_unpack.h"

#include <zstd.h>

#include <cstring>
#include <new>

namespace vesk {
namespace {

// The window never needs to exceed the largest chunk: a frame asking for more
// is refused rather than given the memory.
constexpr int kWindowLogMax = 17;
// 1 << 17 is 131072, exactly kChunkMax, so a larger maximum chunk needs a larger log.
static_assert(kChunkMax <= (1u << kWindowLogMax));

}  // namespace

ChunkUnpacker::ChunkUnpacker() : context_(ZSTD_createDCtx()), raw_(kChunkMax) {
    if (!context_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kWindowLogMax);
}

ChunkUnpacker::~ChunkUnpacker() { ZSTD_freeDCtx(context_); }

Result<std::span<const unsigned char>> ChunkUnpacker::unpack(const StoredChunk& c, std::string_view stored) {
    if (stored.size() != c.stored)
        return fail(ErrorKind::Decode, "chunk of " + std::to_string(stored.size()) + " stored bytes, the index says " +
                                           std::to_string(c.stored));
    const std::size_t n = c.raw.length;
    if (c.coding == ChunkCoding::Raw) {
        std::memcpy(raw_.data(), stored.data(), n);
    } else {
        const auto claimed = ZSTD_getFrameContentSize(stored.data(), stored.size());
        // zstd reports an unknown size or a broken header as values near the top of 64 bits, so
        // comparing with a 32-bit length refuses those too.
        if (claimed != n)
            return fail(ErrorKind::Decode,
                        "compressed chunk does not announce the " + std::to_string(n) + " bytes the index gives it");
        // Measures the first frame only: anything after it makes the sizes differ, and so does an
        // error code.
        if (ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size())
            return fail(ErrorKind::Decode, "compressed chunk is not one whole frame");
        // The capacity is n, not the buffer's size, so a frame that yields more fails here.
        const auto got = ZSTD_decompressDCtx(context_, raw_.data(), n, stored.data(), stored.size());
        if (ZSTD_isError(got))
            return fail(ErrorKind::Decode,
                        std::string("compressed chunk does not decompress: ") + ZSTD_getErrorName(got));
        if (got != n) return fail(ErrorKind::Decode, "compressed chunk decompresses to the wrong length");
    }
    if (sha256Of(raw_.data(), n) != c.raw.sha256) return fail(ErrorKind::Decode, "chunk has the wrong digest");
    return std::span<const unsigned char>(raw_.data(), n);
}

}  // namespace vesk
