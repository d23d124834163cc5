// The delta index reader: an index it accepts covers its file with chunks in
// order and is exactly the bytes that writing those chunks gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "update/chunks/delta_index.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The size the manifest names: the one the index claims, so that most
    // inputs get past the first check.
    std::int64_t fileSize = 0;
    if (size >= 16) std::memcpy(&fileSize, data + 8, 8);
    auto index = decodeDeltaIndex(bytes, fileSize);
    if (!index) return 0;
    std::int64_t next = 0;
    for (const auto& c : index->chunks) {
        if (c.offset != next || c.length == 0) std::abort();
        next += c.length;
    }
    if (next != fileSize || encodeDeltaIndex(*index) != bytes) std::abort();
    return 0;
}
