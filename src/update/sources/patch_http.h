#pragma once
// How a patch run talks to the patch server and the mirrors: its HTTP client's
// settings and the fetch of one JSON document.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/error.h"
#include "common/http_client.h"

namespace vesk {

// A JSON document of the patcher is cut here, so a runaway one fails to decode.
inline constexpr size_t kJSONLimit = 64u << 20;

// The run's HTTP client: 10 s to connect, 20 s to the response headers, 30 s
// keep-alive, bodies exactly as sent.
HttpClientOptions patchClientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds headers);

// GET `url` (Cache-Control: no-cache) within `timeout`; a status other than 200
// is "HTTP %d"; the body is read up to 64 MiB and handed to `decode`, which
// decodes one JSON value from it into its target.
Status getJSON(const Cancel& ctx, HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
               const std::function<Status(std::string_view body)>& decode);

}  // namespace vesk
