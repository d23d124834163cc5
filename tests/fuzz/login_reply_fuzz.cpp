// What the launcher reads from an account service reply: the Login body and
// the "Brevo-Error" header. The header's value is checked against a plain
// wide-integer reading of the same rule (optional sign, decimal, clamped).
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "host/account.h"
#include "host/account_client.h"

using namespace vesk;

namespace {

std::int64_t referenceErrorId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    constexpr __int128 limit = static_cast<__int128>(1) << 64;
    __int128 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        if (n < limit) n = n * 10 + (c - '0');
    }
    if (negative) n = -n;
    if (n > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (n < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto reply = decodeLoginReply(body); reply && reply->worlds)
        for (const auto& w : *reply->worlds) (void)encodeJSON(w.toJSON());
    // The header is a short line: the first 40 bytes are enough for every case.
    const std::string_view header = body.substr(0, 40);
    if (parseErrorId(header) != referenceErrorId(header)) std::abort();
    return 0;
}
