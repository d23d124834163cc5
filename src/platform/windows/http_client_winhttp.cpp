// The WinHTTP side of common/http_client.h: asynchronous requests on a shared
// session (WinHTTP pools its connections per session), each step waited for
// here so that cancellation and every time-out end the call at once, gzip
// undone here, and proxies from the environment as on Linux.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/http_client.h"
#include "common/text.h"
#include "platform/windows/gzip_decoder.h"
#include "platform/windows/wide.h"
#include "platform/windows/winhttp_async.h"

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

// When a call must end: the caller's scope, the whole call's limit and the
// limit on the reply's headers, looked at whenever a wait for WinHTTP ends
// (scope deadlines and timers are only noticed when asked).
class CallLimits {
public:
    CallLimits(const HttpClientOptions& options, const Cancel& cancel)
        : options_(options), cancel_(cancel), started_(Clock::now()) {}

    Status reason(bool awaitingHead) const {
        if (cancel_)
            if (auto e = cancel_->err()) return e;
        const auto spent = Clock::now() - started_;
        if (options_.totalTimeout.count() > 0 && spent >= options_.totalTimeout)
            return Error(ErrorKind::Network,
                         "timeout: no complete reply within " + std::to_string(options_.totalTimeout.count()) + " ms");
        if (awaitingHead && options_.headerTimeout.count() > 0 && spent >= options_.headerTimeout)
            return Error(ErrorKind::Network, "timeout awaiting response headers");
        return std::nullopt;
    }

    Clock::time_point nextLook(bool awaitingHead) const {
        auto at = Clock::now() + kLookEvery;
        if (options_.totalTimeout.count() > 0) at = std::min(at, started_ + options_.totalTimeout);
        if (awaitingHead && options_.headerTimeout.count() > 0) at = std::min(at, started_ + options_.headerTimeout);
        return at;
    }

private:
    static constexpr auto kLookEvery = std::chrono::milliseconds(100);
    const HttpClientOptions& options_;
    const Cancel& cancel_;
    Clock::time_point started_;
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

Error transportError(const std::string& what, DWORD code) {
    return wrap(what, Error(ErrorKind::Network, winhttpErrorText(code)));
}

// Everything of the request but its body: time-outs, no cookies, the proxy
// from the environment, the caller's headers. 0, or the error code.
DWORD setUpRequest(HINTERNET request, const Url& url, const HttpRequest& what, const HttpClientOptions& options) {
    const int connectMs = options.connectTimeout.count() > 0 ? static_cast<int>(options.connectTimeout.count()) : 60000;
    // Waits for headers and body are CallLimits' and the caller's business.
    WinHttpSetTimeouts(request, 0, connectMs, 0, 0);
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    const std::string proxy = env(url.secure ? "https_proxy" : "http_proxy", url.secure ? "HTTPS_PROXY" : "HTTP_PROXY");
    std::wstring proxyName = proxyHostPort(proxy);
    if (!proxy.empty() && !bypassesProxy(narrow(url.host))) {
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.data(), nullptr};
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    }
    std::wstring headers;
    for (const auto& [name, value] : what.headers) headers += widen(name + ": " + value + "\r\n");
    if (options.acceptGzip) headers += L"Accept-Encoding: gzip\r\n";
    if (!headers.empty() && !WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1L),
                                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return GetLastError();
    return 0;
}

// Runs each step of one request to its end. A transport error is the step's;
// the scope or a limit ending first abandons the request and is the call's
// error.
class Steps {
public:
    Steps(AsyncRequest& call, const HttpClientOptions& options, const Cancel& cancel)
        : call_(call), limits_(options, cancel) {
        if (cancel) wake_ = cancel->onCancel([this] { call_.wake(); });
    }

    // 0 when the step started with `startError` ended well, else its error code.
    DWORD run(DWORD startError) {
        if (startError) return startError;
        for (;;) {
            if ((stopped_ = limits_.reason(awaitingHead_))) {
                call_.abandon();
                return ERROR_WINHTTP_OPERATION_CANCELLED;
            }
            switch (call_.wait(limits_.nextLook(awaitingHead_))) {
                case AsyncRequest::Step::Done: return 0;
                case AsyncRequest::Step::Failed: return call_.error();
                case AsyncRequest::Step::Waiting: break;
            }
        }
    }
    void headArrived() { awaitingHead_ = false; }
    // Why a step that failed with `code` ended, for the request `what`.
    Error failure(const std::string& what, DWORD code) const {
        return stopped_ ? wrap(what, *stopped_) : transportError(what, code);
    }
    // Whether the scope or a limit ended the last step.
    bool stopped() const { return stopped_.has_value(); }

private:
    AsyncRequest& call_;
    CallLimits limits_;
    CancelScope::Callback wake_;
    bool awaitingHead_ = true;
    Status stopped_;
};

// Hands the body's pieces to the caller. Offered gzip is recognised by its
// leading bytes rather than by the header alone, so a body some WinHTTP has
// undone already passes as it is.
class BodyDelivery {
public:
    BodyDelivery(const HttpStream& stream, bool acceptGzip) : stream_(stream), acceptGzip_(acceptGzip) {}

    // False once the caller has what it wants.
    Result<bool> deliver(std::string_view piece) {
        if (!stream_.onBody) return true;
        if (std::exchange(firstPiece_, false) && acceptGzip_ && piece.starts_with("\x1f\x8b")) gzip_.emplace();
        if (gzip_) return gzip_->feed(piece, stream_.onBody);
        return stream_.onBody(piece);
    }

private:
    const HttpStream& stream_;
    const bool acceptGzip_;
    bool firstPiece_ = true;
    std::optional<GzipDecoder> gzip_;
};

// Reads the body after `head` to its end, or until the caller has what it
// wants. A reply cut short of its announced length is "unexpected EOF"; the
// announced length is of the bytes on the wire, compressed or not.
Result<HttpHead> readBody(AsyncRequest& call, Steps& steps, HttpHead head, const HttpStream& stream, bool acceptGzip,
                          const std::string& what) {
    std::optional<std::int64_t> announced;
    if (auto length = head.header("content-length")) announced = std::strtoll(length->c_str(), nullptr, 10);
    BodyDelivery body(stream, acceptGzip);
    std::int64_t received = 0;
    for (;;) {
        DWORD err = steps.run(call.startQuery());
        if (!err && call.ready() == 0) break;
        if (!err) err = steps.run(call.startRead(call.ready()));
        if (err) {
            if (steps.stopped()) return fail(steps.failure(what, err));
            if (announced && received < *announced) return fail(ErrorKind::UnexpectedEof, "unexpected EOF");
            return fail(wrap(what, wrap("reading body", Error(ErrorKind::Network, winhttpErrorText(err)))));
        }
        const std::string_view piece = call.piece();
        received += static_cast<std::int64_t>(piece.size());
        auto more = body.deliver(piece);
        if (!more) return fail(wrap(what, more.error()));
        if (!*more) return head;  // the caller has what it wants
    }
    if (announced && received < *announced) return fail(ErrorKind::UnexpectedEof, "unexpected EOF");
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
    pool_->session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC);
}

HttpClient::~HttpClient() = default;

Result<HttpHead> HttpClient::send(const HttpRequest& request, const HttpStream& stream, const Cancel& cancel) {
    const std::string what = request.method + " " + request.url;
    if (!pool_->session) return fail(transportError(what, GetLastError()));
    if (cancel)
        if (auto e = cancel->err()) return fail(wrap(what, *e));
    auto url = crackUrl(request.url);
    if (!url) return fail(wrap(what, Error("unsupported or malformed URL")));

    Handle connection(WinHttpConnect(pool_->session, url->host.c_str(), url->port, 0));
    if (!connection.h) return fail(transportError(what, GetLastError()));
    HINTERNET opened =
        WinHttpOpenRequest(connection.h, widen(request.method).c_str(), url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!opened) return fail(transportError(what, GetLastError()));
    const size_t bufferSize = options_.receiveBufferSize > 0 ? options_.receiveBufferSize : 64 * 1024;
    AsyncRequest call(opened, bufferSize);
    if (!call.handle()) return fail(transportError(what, GetLastError()));
    if (DWORD err = setUpRequest(call.handle(), *url, request, options_)) return fail(transportError(what, err));

    Steps steps(call, options_, cancel);
    if (DWORD err = steps.run(call.startSend(request.body)); err || (err = steps.run(call.startReceive())))
        return fail(steps.failure(what, err));
    steps.headArrived();
    HttpHead head = readHead(call.handle());
    if (stream.onHead && !stream.onHead(head)) return head;
    return readBody(call, steps, std::move(head), stream, options_.acceptGzip, what);
}

}  // namespace vesk
