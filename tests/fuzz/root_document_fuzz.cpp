// The root document reader: no crash, and a root it accepts can be honoured
// (thresholds within their key lists, an expiry that reads as a time).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utc_time.h"
#include "update/trust/trust_root.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto root = decodeRoot(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!root) return 0;
    if (root->version < 1 || root->rootThreshold < 1 || root->rootThreshold > root->rootKeys.size() ||
        root->manifestThreshold < 1 || root->manifestThreshold > root->manifestKeys.size())
        std::abort();
    if (!root->expires.empty() && !parseUtcTime(root->expires)) std::abort();
    return 0;
}
