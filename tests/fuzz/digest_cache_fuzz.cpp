// The digest cache reader: any text gives a usable (possibly empty) cache.
#include <cstdint>
#include <string_view>

#include "update/game_folder/digest_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vesk::decodeCache(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
