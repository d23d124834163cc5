// launcher.json reading: any text leaves a usable record, and the record's
// written form reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/config.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Config read;
    decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size), read);
    const std::string written = encodeConfig(read);
    Config again;
    decodeConfig(written, again);
    if (encodeConfig(again) != written) std::abort();
    return 0;
}
