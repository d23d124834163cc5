// The chunk state reader: no crash, and a state it accepts is written back
// to a text that reads as the same state.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/assemble/file_job.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = decodeChunkState(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;
    auto again = decodeChunkState(encodeChunkState(*state));
    if (!again || again->size != state->size || again->sha256 != state->sha256 || again->chunks != state->chunks)
        std::abort();
    return 0;
}
