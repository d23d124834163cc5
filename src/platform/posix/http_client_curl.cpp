// The libcurl side of common/http_client.h.
#include "common/http_client.h"

#include "common/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vesk {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
};

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Loopback is never sent through a proxy, whatever the environment says.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"})
        if (const char* v = std::getenv(name); v && *v) return list + "," + v;
    return list;
}

}  // namespace

namespace {

// libcurl reads only the lower-case http_proxy for plain HTTP; the upper-case
// form is honoured too, as every other program on the machine does.
std::string plainHttpProxyFallback(const std::string& url) {
    if (!url.starts_with("http://") || std::getenv("http_proxy")) return {};
    const char* upper = std::getenv("HTTP_PROXY");
    return upper ? upper : "";
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
    const HttpStream* stream = nullptr;
    HttpHead head;
    bool headDone = false;
    bool skipBody = false;
    bool stoppedByUs = false;
    char error[CURL_ERROR_SIZE] = {0};  // libcurl's words for a failure

    void headerLine(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new response (after 1xx or a redirect) starts its own set of headers.
            head = HttpHead{};
            auto sp = line.find(' ');
            if (sp != std::string_view::npos)
                head.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
            return;
        }
        if (trim(line).empty()) {
            // A redirect that libcurl follows is not the reply; the next response is.
            const bool followed = head.status >= 300 && head.status < 400 && head.header("location");
            if (head.status >= 200 && !followed && !headDone) finishHead();
            return;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            head.headers.emplace(toLower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }

    void finishHead() {
        headDone = true;
        if (stream && stream->onHead && !stream->onHead(head)) skipBody = true;
    }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->headerLine(std::string_view(data, size * n));
    return size * n;
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->headDone) t->finishHead();
    if (t->skipBody || (t->stream && t->stream->onBody && !t->stream->onBody(std::string_view(data, size * n)))) {
        t->stoppedByUs = true;
        return 0;  // makes libcurl stop with a write error, which we then ignore
    }
    return size * n;
}

// One easy handle inside a multi handle of its own: the multi keeps the pooled
// connections and lets a cancellation wake the transfer at once.
struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    Handle() {
        static CurlGlobal global;
        multi = curl_multi_init();
        easy = curl_easy_init();
    }
    ~Handle() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

// The caller's headers, and none of libcurl's own: the peer must see only
// what we chose.
curl_slist* headerList(const HttpRequest& request) {
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    headers = curl_slist_append(headers, "Expect:");
    if (std::none_of(request.headers.begin(), request.headers.end(),
                     [](auto& h) { return toLower(h.first) == "accept"; }))
        headers = curl_slist_append(headers, "Accept:");
    return headers;
}

// Every option of one transfer, on a handle just reset.
void setUpTransfer(CURL* easy, const HttpRequest& request, const HttpClientOptions& options, Transfer& t,
                   curl_slist* headers) {
    const std::string noProxy = noProxyList();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // GET and POST keep libcurl's own handling, so a redirected POST turns into a GET as browsers do.
    const bool plainMethod = request.method == "GET" || request.method == "POST";
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plainMethod ? nullptr : request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
    const std::string upperProxy = plainHttpProxyFallback(request.url);
    if (!upperProxy.empty()) curl_easy_setopt(easy, CURLOPT_PROXY, upperProxy.c_str());
    // Certificates are checked against the system store, or where the
    // environment points, as other programs on the machine do.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (options.acceptGzip) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (options.totalTimeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    if (options.connectTimeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    if (options.tcpKeepAlive.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcpKeepAlive.count()));
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcpKeepAlive.count()));
    }
    if (options.maxIdleConnectionAge.count() > 0)
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.maxIdleConnectionAge.count()));
    if (options.receiveBufferSize > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.receiveBufferSize);
}

// How a transfer ended: libcurl's code, or our own reason for cutting it short.
struct Ended {
    CURLcode code = CURLE_OK;
    std::optional<Error> ours;
};

// Runs the transfer set up on `handle` until libcurl ends it, the scope ends
// or the reply's head is late.
Ended runTransfer(Handle& handle, const Transfer& t, const HttpClientOptions& options, const Cancel& cancel) {
    using Clock = std::chrono::steady_clock;
    CURLM* multi = handle.multi;
    CancelScope::Callback wake;
    if (cancel) wake = cancel->onCancel([multi] { curl_multi_wakeup(multi); });

    curl_multi_add_handle(multi, handle.easy);
    const auto started = Clock::now();
    Ended ended;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) ended.code = msg->data.result;
            break;
        }
        if (cancel) {
            if (auto e = cancel->err()) {
                ended.ours = e;
                break;
            }
        }
        if (!t.headDone && options.headerTimeout.count() > 0 && Clock::now() - started > options.headerTimeout) {
            ended.ours = Error(ErrorKind::Network, "timeout awaiting response headers");
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    curl_multi_remove_handle(multi, handle.easy);
    return ended;
}

// What the caller sees of a transfer that libcurl ended with `code`.
Result<HttpHead> transferResult(CURLcode code, Transfer& t, const HttpRequest& request) {
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stoppedByUs)) {
        if (!t.headDone) t.finishHead();
        return t.head;
    }
    // A body cut short of its announced length: the caller sees the bare "unexpected EOF".
    if (code == CURLE_PARTIAL_FILE) return fail(ErrorKind::UnexpectedEof, "unexpected EOF");
    std::string reason = t.error[0] ? t.error : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) reason = "timeout: " + reason;
    const bool badUrl = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    Error err(badUrl ? ErrorKind::Other : ErrorKind::Network, reason);
    if (t.headDone) err = wrap("reading body", err);
    return fail(wrap(request.method + " " + request.url, err));
}

}  // namespace

// Idle handles, each keeping its connections for the next transfer.
struct HttpClient::Pool {
    long maxConnections = 0;
    std::mutex mu;
    std::vector<std::unique_ptr<Handle>> idle;

    std::unique_ptr<Handle> take() {
        std::lock_guard lock(mu);
        if (idle.empty()) {
            auto h = std::make_unique<Handle>();
            if (maxConnections > 0) curl_multi_setopt(h->multi, CURLMOPT_MAXCONNECTS, maxConnections);
            return h;
        }
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
    }

    void give(std::unique_ptr<Handle> h) {
        std::lock_guard lock(mu);
        idle.push_back(std::move(h));
    }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
    pool_->maxConnections = options_.maxConnectionsPerPool;
}
HttpClient::~HttpClient() = default;

Result<HttpHead> HttpClient::send(const HttpRequest& request, const HttpStream& stream, const Cancel& cancel) {
    auto handle = pool_->take();
    curl_easy_reset(handle->easy);
    Transfer t;
    t.stream = &stream;
    curl_slist* headers = headerList(request);
    setUpTransfer(handle->easy, request, options_, t, headers);
    const Ended ended = runTransfer(*handle, t, options_, cancel);
    curl_slist_free_all(headers);
    if (ended.ours) {
        // An aborted transfer leaves its connection in an unknown state: drop the handle.
        return fail(wrap(request.method + " " + request.url, *ended.ours));
    }
    pool_->give(std::move(handle));
    return transferResult(ended.code, t, request);
}

}  // namespace vesk
