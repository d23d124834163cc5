// The JSON decoding rules: neither decoder throws, both accept the same texts
// as the pull reader of the large documents, and what decodes encodes to a
// text that decodes to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "common/json_cursor.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto first = decodeFirstValue(text);
    auto whole = decodeWholeText(text);
    if (whole && (!first || *first != *whole)) std::abort();

    JsonCursor cursor(text);
    const bool cursorWhole = cursor.skipValue() && cursor.onlySpaceLeft();
    if (cursorWhole != whole.has_value()) std::abort();

    if (first) {
        auto again = decodeWholeText(encodeJSON(*first));
        if (!again || *again != *first) std::abort();
        std::string s;
        bool b = false;
        std::uint32_t u = 0;
        std::int64_t i = 0;
        std::optional<std::vector<std::string>> list;
        ObjectReader(*first).text("a", s).boolean("b", b).u32("u", u).i64("i", i).textList("l", list);
    }
    return 0;
}
