// Chunk decompression of hostile stored bytes: never more than the length the
// index gives, and only bytes with the chunk's digest are returned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "update/chunks/chunk_unpack.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 36) return 0;
    // The first 4 bytes are the raw length the index claims, the next 32 its digest.
    StoredChunk c;
    std::uint32_t length = 0;
    std::memcpy(&length, data, 4);
    c.raw.length = length % (kChunkMax + 1);
    std::memcpy(c.raw.sha256.data(), data + 4, 32);
    const std::string_view stored(reinterpret_cast<const char*>(data + 36), size - 36);
    c.stored = static_cast<std::uint32_t>(stored.size());
    c.coding = ChunkCoding::Zstd;
    static ChunkUnpacker unpacker;
    auto raw = unpacker.unpack(c, stored);
    if (raw && (raw->size() != c.raw.length || sha256Of(raw->data(), raw->size()) != c.raw.sha256)) std::abort();
    return 0;
}
