#pragma once
// Outgoing HTTP, shared by the account-service client and the patcher:
// libcurl here, WinHTTP on Windows (src/platform). Connections are pooled and
// reused; proxies come from the environment; a cancellation scope aborts a
// transfer at once.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"

namespace vesk {

struct HttpClientOptions {
    std::chrono::milliseconds totalTimeout{0};    // whole call, body included; 0: none
    std::chrono::milliseconds connectTimeout{0};  // 0: the platform's default
    std::chrono::milliseconds headerTimeout{0};   // from sending to the reply's headers; 0: none
    std::chrono::seconds tcpKeepAlive{0};         // keep-alive probe interval; 0: off
    std::chrono::seconds maxIdleConnectionAge{
        0};                          // pooled connections idle longer are closed; 0: the platform's default
    long maxConnectionsPerPool = 0;  // idle connections kept per pooled handle; 0: default
    bool acceptGzip = false;         // offer gzip and undo it before the body is read
    long receiveBufferSize = 0;      // the receive buffer; 0: default
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with its length as Content-Length when not empty or when POST
};

struct HttpHead {
    long status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    // The first value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The body's announced length (Content-Length) but at most `limit`; 0 when
    // none is announced. Room to reserve before reading the body.
    size_t announcedLength(size_t limit) const;
};

struct HttpStream {
    // Called once the reply's headers are in; return false to skip the body.
    std::function<bool(const HttpHead&)> onHead;
    // Called with each piece of the body; return false to stop reading (not an error).
    std::function<bool(std::string_view)> onBody;
};

struct HttpReply {
    HttpHead head;
    std::string body;
    Status bodyError;  // a failure while reading the body; `body` holds what came before it
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and streams the reply. Returns the head once the body
    // has been read (or skipped), or the transport error (kind Network); a
    // reply cut short of its announced length gives "unexpected EOF" (kind
    // UnexpectedEof); cancellation gives the scope's error.
    Result<HttpHead> send(const HttpRequest& request, const HttpStream& stream, const Cancel& cancel = nullptr);

    // Reads the body into memory, cut at `limit` bytes (the rest is not read).
    // A transport error before the headers is an error; one while reading the
    // body is reported in `bodyError`.
    Result<HttpReply> fetch(const HttpRequest& request, size_t limit, const Cancel& cancel = nullptr);

private:
    struct Pool;  // the platform's connection pool
    HttpClientOptions options_;
    std::unique_ptr<Pool> pool_;
};

}  // namespace vesk
