// The answer to a "Range" header: whatever the header, a chosen range lies
// inside the body and is not empty. The first eight bytes give the body size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devserver/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t raw;
    std::memcpy(&raw, data, 8);
    const auto body = static_cast<std::int64_t>(raw >> 1);  // any size a file can have
    const std::string_view header(reinterpret_cast<const char*>(data) + 8, size - 8);
    auto choice = vesk::devserver::chooseRange(header, body);
    if (auto* r = std::get_if<vesk::devserver::ByteRange>(&choice))
        if (r->start < 0 || r->start >= r->end || r->end > body) std::abort();
    return 0;
}
