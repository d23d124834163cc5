/*
 * Sets the options of the HTTP client and fetches one JSON document with it. getJSON() streams the
 * reply through two callbacks that share the status and the growing body, and it calls the decoder
 * only after a transfer that succeeded with status 200.
 */
#include "update/sources/patch_http.h"

#include "platform/memory.h"

namespace vesk {

using namespace std::chrono_literals;

HttpClientOptions patchClientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds headers) {
    HttpClientOptions o;
    o.connectTimeout = connect;
    o.headerTimeout = headers;
    o.tcpKeepAlive = 30s;
    o.maxIdleConnectionAge = 60s;
    o.maxConnectionsPerPool = 4;
    o.acceptGzip = false;
    o.receiveBufferSize = 256 * 1024;
    return o;
}

Status getJSON(const Cancel& ctx, HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
               const std::function<Status(std::string_view body)>& decode) {
    auto scope = ctx->withTimeout(timeout);
    CancelOnExit release{scope};

    HttpRequest req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    long status = 0;
    std::string body;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        status = head.status;
        if (status == 200) {
            body.reserve(head.announcedLength(kJSONLimit));  // one allocation for megabytes
            adviseLargePages(body.data(), body.capacity());
        }
        return status == 200;
    };
    stream.onBody = [&](std::string_view piece) {
        // Each piece is clipped to the room left, so the body never grows past kJSONLimit and the
        // subtraction cannot wrap below zero.
        body.append(piece.substr(0, kJSONLimit - body.size()));
        return body.size() < kJSONLimit;
    };
    auto sent = client.send(req, stream, scope);
    if (!sent) return sent.error();
    // Tested after the transfer's own error, because without a response head the status is still
    // 0.
    if (status != 200) return Error::fromHttpStatus(status);
    return decode(body);
}

}  // namespace vesk
