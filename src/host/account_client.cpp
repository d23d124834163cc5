/*
 * Posts one JSON message to the account service and gathers status, body and error id into an
 * RpcResult. When the fetch fails, call sets only error and returns; otherwise it passes the error
 * header through parseErrorId, which yields a number for any text.
 */
#include "host/account_client.h"

#include <limits>

#include "host/config.h"

namespace vesk {

RpcResult AccountClient::call(const std::string& server, std::string_view method, const Json& message,
                              const std::string& token) {
    HttpRequest request;
    request.method = "POST";
    request.url = "http://" + server + "/brevo.v1." + std::string(method);
    request.headers = {
        {"Content-Type", "application/json"},
        {"Connect-Protocol-Version", "1"},
        {"User-Agent", kClientVersion},
    };
    // Without a token the header is left out altogether, not sent with an empty bearer.
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.body = encodeJSON(message);

    RpcResult out;
    auto got = http_.fetch(request, kRpcBodyLimit);
    if (!got) {
        out.error = got.error();
        return out;
    }
    // A failure while reading the body is not reported: what came is the body.
    out.status = got->head.status;
    out.body = std::move(got->body);
    if (auto id = got->head.header("Brevo-Error")) out.errorId = parseErrorId(*id);
    return out;
}

std::int64_t parseErrorId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Also catches a sign with no digits after it.
    if (text.empty()) return 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Accumulated as a negative number: its range reaches one further.
    std::int64_t n = 0;
    bool clamped = false;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const int d = c - '0';
        // Keeps reading after the clamp, because a later character that is not a digit still makes
        // the result 0.
        if (clamped) continue;
        // Tested before multiplying, since signed overflow is undefined. At n =
        // -922337203685477580 a digit 8 still fits and gives exactly min, while a 9 clamps.
        if (n < (min + d) / 10) {
            clamped = true;
            continue;
        }
        n = n * 10 - d;
    }
    if (clamped) return negative ? min : max;
    if (negative) return n;
    // min has no positive counterpart in 64 bits, so 9223372036854775808 without a minus becomes
    // max instead of being negated.
    return n == min ? max : -n;
}

}  // namespace vesk
