// The reader of trust.json: no crash, and a state it accepts is written back
// as text that reads as the same state.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/trust/trust_state.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = decodeTrustState(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;
    auto again = decodeTrustState(encodeTrustState(*state));
    if (!again || again->anchor != state->anchor || again->root != state->root || again->serials != state->serials)
        std::abort();
    return 0;
}
