#pragma once
// The account service's RPC client: one unary Connect call (JSON) to
// http://SERVER/brevo.v1.METHOD, and what came back.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/http_client.h"
#include "common/json.h"

namespace vesk {

inline constexpr size_t kRpcBodyLimit = 1 << 20;

// What one call of the account service gave back. When `error` is set no reply
// arrived, and the other members are 0 / empty / 0.
struct RpcResult {
    std::int64_t status = 0;
    std::string body;          // at most kRpcBodyLimit bytes
    std::int64_t errorId = 0;  // the "Brevo-Error" header
    Status error;
};

class AccountClient {
public:
    // One call of `method` ("AuthService/Login") at `server` (host:port) with
    // `message` as its body; `token`, when not empty, as the bearer. At most 8 s.
    RpcResult call(const std::string& server, std::string_view method, const Json& message, const std::string& token);

private:
    HttpClient http_{HttpClientOptions{.totalTimeout = std::chrono::seconds(8), .acceptGzip = true}};
};

// A "Brevo-Error" value: a decimal integer with an optional sign, clamped to
// the 64-bit limits; 0 when empty or malformed.
std::int64_t parseErrorId(std::string_view text);

}  // namespace vesk
