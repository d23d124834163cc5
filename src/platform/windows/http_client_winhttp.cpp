// The WinHTTP side of common/http_client.h: synchronous requests on a shared
// session (WinHTTP pools its connections per session), a watchdog that closes
// the request handle on cancellation or time-out, which aborts the call in
// progress, and proxies from the environment as on Linux.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "common/http_client.h"
#include "common/text.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

std::string winhttpErrorText(DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT) return "timeout: the operation timed out";
    return windowsErrorText(code, GetModuleHandleW(L"winhttp.dll"));
}

std::string env(const char* lower, const char* upper) {
    for (const char* name : {lower, upper})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

// "http://host:port/" -> "host:port", the form WinHTTP takes.
std::wstring proxyHostPort(std::string proxy) {
    if (auto scheme = proxy.find("://"); scheme != std::string::npos) proxy = proxy.substr(scheme + 3);
    if (auto slash = proxy.find('/'); slash != std::string::npos) proxy.resize(slash);
    if (auto at = proxy.rfind('@'); at != std::string::npos) proxy = proxy.substr(at + 1);
    return widen(proxy);
}

// Loopback never goes through a proxy, whatever the environment says; other
// hosts are matched against NO_PROXY by name or domain suffix.
bool bypassesProxy(const std::string& host) {
    const std::string h = toLower(host);
    if (h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]") return true;
    const std::string list = env("no_proxy", "NO_PROXY");
    size_t i = 0;
    while (i <= list.size()) {
        size_t j = list.find(',', i);
        if (j == std::string::npos) j = list.size();
        std::string entry = toLower(list.substr(i, j - i));
        i = j + 1;
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (entry.starts_with(".")) entry.erase(0, 1);
        if (entry.empty()) continue;
        if (entry == "*" || h == entry || h.ends_with("." + entry)) return true;
    }
    return false;
}

struct Url {
    std::wstring host;
    std::wstring path;  // with the query
    INTERNET_PORT port = 0;
    bool secure = false;
};

std::optional<Url> crackUrl(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength = 1;
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    Url out;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    out.port = parts.nPort;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return out;
}

// WinHTTP handles close with their owner.
struct Handle {
    HINTERNET h = nullptr;
    explicit Handle(HINTERNET handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// Closes the request handle, which ends the blocking call in progress, when
// the caller's scope is cancelled, the whole call outlasts its limit, or the
// reply's headers are late.
class Watchdog {
public:
    Watchdog(HINTERNET request, const Cancel& cancel, const HttpClientOptions& options)
        : request_(request), cancel_(cancel), options_(options), started_(Clock::now()) {
        if (cancel_) wake_ = cancel_->onCancel([this] { cv_.notify_all(); });
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() { stop(); }

    void headersArrived() { headDone_ = true; }

    // Ends the watch; true when the request handle was closed for a reason.
    bool stop() {
        {
            std::lock_guard lock(mu_);
            finished_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        wake_ = {};
        return reason_.has_value();
    }
    const Status& reason() const { return reason_; }

private:
    void watch() {
        std::unique_lock lock(mu_);
        while (!finished_) {
            cv_.wait_for(lock, std::chrono::milliseconds(100));
            if (finished_) return;
            if (cancel_) reason_ = cancel_->err();
            const auto spent = Clock::now() - started_;
            if (!reason_ && options_.totalTimeout.count() > 0 && spent > options_.totalTimeout)
                reason_ = Error(ErrorKind::Network, "timeout: no complete reply within " +
                                                        std::to_string(options_.totalTimeout.count()) + " ms");
            if (!reason_ && !headDone_ && options_.headerTimeout.count() > 0 && spent > options_.headerTimeout)
                reason_ = Error(ErrorKind::Network, "timeout awaiting response headers");
            if (reason_) {
                WinHttpCloseHandle(request_);
                return;
            }
        }
    }

    HINTERNET request_;
    Cancel cancel_;
    HttpClientOptions options_;
    Clock::time_point started_;
    std::atomic<bool> headDone_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool finished_ = false;
    Status reason_;
    CancelScope::Callback wake_;
    std::thread thread_;
};

HttpHead readHead(HINTERNET request) {
    HttpHead head;
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    head.status = static_cast<long>(status);
    size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return head;
    raw.resize(size / sizeof(wchar_t));
    const std::string text = narrow(raw);
    size_t i = text.find("\r\n");  // past the status line
    while (i != std::string::npos && i + 2 < text.size()) {
        const size_t start = i + 2;
        i = text.find("\r\n", start);
        const std::string line = text.substr(start, (i == std::string::npos ? text.size() : i) - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        head.headers.emplace(toLower(line.substr(0, colon)), value);
    }
    return head;
}

}  // namespace

struct HttpClient::Pool {
    HINTERNET session = nullptr;
    ~Pool() {
        if (session) WinHttpCloseHandle(session);
    }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
    // No User-Agent of WinHTTP's own: callers send the one they want.
    pool_->session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

HttpClient::~HttpClient() = default;

Result<HttpHead> HttpClient::send(const HttpRequest& request, const HttpStream& stream, const Cancel& cancel) {
    const std::string what = request.method + " " + request.url;
    auto failed = [&](DWORD code) { return fail(wrap(what, Error(ErrorKind::Network, winhttpErrorText(code)))); };
    if (!pool_->session) return failed(GetLastError());
    if (cancel)
        if (auto e = cancel->err()) return fail(wrap(what, *e));
    auto url = crackUrl(request.url);
    if (!url) return fail(wrap(what, Error("unsupported or malformed URL")));

    Handle connection(WinHttpConnect(pool_->session, url->host.c_str(), url->port, 0));
    if (!connection.h) return failed(GetLastError());
    Handle req(WinHttpOpenRequest(connection.h, widen(request.method).c_str(), url->path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  url->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return failed(GetLastError());

    const int connectMs =
        options_.connectTimeout.count() > 0 ? static_cast<int>(options_.connectTimeout.count()) : 60000;
    // Waits for headers and body are the watchdog's and the caller's business.
    WinHttpSetTimeouts(req.h, 0, connectMs, 0, 0);
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    bool decompressing = false;
    if (options_.acceptGzip) {
        // Offered only where WinHTTP can undo it (Windows 8.1 and later).
        DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
        decompressing = WinHttpSetOption(req.h, WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
    }
    const std::string proxy =
        env(url->secure ? "https_proxy" : "http_proxy", url->secure ? "HTTPS_PROXY" : "HTTP_PROXY");
    std::wstring proxyName = proxyHostPort(proxy);
    if (!proxy.empty() && !bypassesProxy(narrow(url->host))) {
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.data(), nullptr};
        WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY, &info, sizeof info);
    }
    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");
    if (!headers.empty() && !WinHttpAddRequestHeaders(req.h, headers.c_str(), static_cast<DWORD>(-1L),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return failed(GetLastError());

    Watchdog watchdog(req.h, cancel, options_);
    auto aborted = [&] {
        const bool closed = watchdog.stop();
        if (closed) req.h = nullptr;  // the watchdog closed it
        return closed;
    };
    const DWORD bodySize = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()),
                            bodySize, bodySize, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr)) {
        const DWORD err = GetLastError();
        if (aborted()) return fail(wrap(what, *watchdog.reason()));
        return failed(err);
    }
    watchdog.headersArrived();
    HttpHead head = readHead(req.h);
    if (stream.onHead && !stream.onHead(head)) {
        aborted();
        return head;
    }

    // A reply cut short of its announced length is "unexpected EOF"; with
    // decompression the announced length is of the compressed bytes.
    std::optional<std::int64_t> announced;
    if (auto length = head.header("content-length"); length && !(decompressing && head.header("content-encoding")))
        announced = std::strtoll(length->c_str(), nullptr, 10);
    std::int64_t received = 0;
    bool stoppedByUs = false;
    std::vector<char> buf(static_cast<size_t>(options_.receiveBufferSize > 0 ? options_.receiveBufferSize : 64 * 1024));
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
            const DWORD err = GetLastError();
            if (aborted()) return fail(wrap(what, *watchdog.reason()));
            if (announced && received < *announced) return fail(ErrorKind::UnexpectedEof, "unexpected EOF");
            return fail(wrap(what, wrap("reading body", Error(ErrorKind::Network, winhttpErrorText(err)))));
        }
        if (got == 0) break;
        received += got;
        if (stream.onBody && !stream.onBody(std::string_view(buf.data(), got))) {
            stoppedByUs = true;
            break;
        }
    }
    if (aborted()) return fail(wrap(what, *watchdog.reason()));
    if (announced && received < *announced && !stoppedByUs) return fail(ErrorKind::UnexpectedEof, "unexpected EOF");
    return head;
}

}  // namespace vesk
