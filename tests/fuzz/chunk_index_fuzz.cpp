// The chunk index reader: an index it accepts covers its file with chunks in
// order, each in a listed pack, and is exactly the bytes that writing it gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/chunks/chunk_index.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto index = decodeChunkIndex(bytes);
    if (!index) return 0;
    std::int64_t next = 0;
    for (size_t i = 0; i < index->chunks.size(); ++i) {
        const auto c = index->stored(i);
        if (c.raw.offset != next || c.raw.length == 0 || c.pack >= index->packs.size()) std::abort();
        next += c.raw.length;
    }
    if (next != index->size || encodeChunkIndex(*index) != bytes) std::abort();
    return 0;
}
