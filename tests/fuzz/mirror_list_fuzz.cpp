// mirrors.json as a run reads it, and the mirrors it takes from the list: at
// most kMirrorsTaken, each an http(s) base ending in "/", none twice, in the
// list's order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "update/sources/sources.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto doc = decodeFirstValue(body);
    if (!doc) return 0;
    std::optional<std::vector<std::string>> listed;
    if (ObjectReader(*doc).textList("mirrors", listed).error() || !listed) return 0;
    const auto taken = mirrorsToProbe(*listed);
    if (taken.size() > kMirrorsTaken) std::abort();
    auto from = listed->begin();
    for (size_t i = 0; i < taken.size(); ++i) {
        const std::string& m = taken[i];
        if (!m.starts_with("http://") && !m.starts_with("https://")) std::abort();
        if (!m.ends_with('/')) std::abort();
        if (std::find(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(i), m) !=
            taken.begin() + static_cast<std::ptrdiff_t>(i))
            std::abort();
        // Taken in the list's order, each as listed or with its "/" added.
        from = std::find_if(from, listed->end(), [&](const std::string& l) { return l == m || l + "/" == m; });
        if (from == listed->end()) std::abort();
    }
    return 0;
}
