#include "host/http/api_server.h"

#include <cstdint>

#include "common/fs.h"
#include "common/host_port.h"
#include "common/text.h"
#include "host/http/api_routes.h"
#include "host/http/connection_threads.h"
#include "host/http/page_files.h"
#include "host/http/reply.h"
#include "platform/listener.h"

namespace vesk {
namespace {

bool isLoopbackHost(const std::string& name) {
    const std::string host = toLower(name);
    if (host == "localhost" || host == "::1") return true;
    return isIpv4Loopback(host);
}

// A connection's own address as getnameinfo writes it, in the form a Host
// header names it: an IPv4 address reached over an IPv6 socket without its
// "::ffff:" and a link-local address without its zone.
std::string hostFormOf(std::string address) {
    address = toLower(address);
    if (address.starts_with("::ffff:") && address.find('.') != std::string::npos) address.erase(0, 7);
    if (auto zone = address.find('%'); zone != std::string::npos) address.erase(zone);
    return address;
}

void forbidden(httplib::Response& res) {
    res.status = 403;
    res.set_content(encodeJSON(Json{{"ok", false}, {"message", "forbidden origin"}}) + "\n",
                    "application/json; charset=utf-8");
}

}  // namespace

std::string cleanRequestPath(const std::string& path) {
    if (path.empty()) return "/";
    std::string p = path.front() == '/' ? path : "/" + path;
    std::string clean = vesk::cleanPath(p);
    if (p.back() == '/' && clean != "/") clean += '/';
    return clean;
}

ApiServer::ApiServer(Launcher& launcher) : launcher_(launcher) {
    server_.new_task_queue = [] { return new ConnectionThreads; };
    // The API has no time-outs of its own: a slow page or a long poll is never cut.
    constexpr time_t kForever = 365 * 24 * 3600;
    server_.set_read_timeout(kForever);
    server_.set_write_timeout(kForever);
    server_.set_keep_alive_timeout(kForever);
    server_.set_keep_alive_max_count(std::numeric_limits<size_t>::max());
    server_.set_socket_options([](socket_t fd) { prepareListenSocket(static_cast<std::intptr_t>(fd)); });
    // Every method reaches the same router. Bodies are read here: only when the
    // request announces one (a POST without a length has none, rather than
    // lasting until the connection closes), and only the part readJSON looks at
    // is kept. A GET with a body arrives here as a POST (LocalHttpServer).
    auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        httplib::Request request = req;
        request.body.clear();
        const bool chunked = toLower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
        if (req.has_header("Content-Length") || chunked) {
            read([&](const char* data, size_t n) {
                request.body.append(data,
                                    std::min(n, kRequestBodyLimit - std::min(kRequestBodyLimit, request.body.size())));
                return true;
            });
        }
        handle(request, res);
    };
    // Handlers throw nothing; should one ever do, the exception's text (a
    // library's words) must not travel in a header as the library would send it.
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain; charset=utf-8");
    });
    const std::string any = ".*";
    server_.Get(any, plain).Options(any, plain);
    server_.Post(any, withBody).Put(any, withBody).Patch(any, withBody).Delete(any, withBody);
}

ApiServer::~ApiServer() { stop(); }

Status ApiServer::listen(const std::string& address) {
    auto prefix = "listen tcp " + address + ": ";
    auto hp = splitHostPort(address);
    if (!hp) return Error(prefix + "address " + address + ": missing port in address");
    const auto port = parsePort(hp->port);
    if (!port) return Error(prefix + "address " + hp->port + ": invalid port");
    std::string bindHost = hp->host.empty() ? "::" : hp->host;
    if (bindHost == "localhost") bindHost = "127.0.0.1";

    bool ok;
    if (*port == 0) {
        int got = server_.bind_to_any_port(bindHost);
        ok = got > 0;
        port_ = got;
    } else {
        ok = server_.bind_to_port(bindHost, *port);
        port_ = *port;
    }
    if (!ok) return Error(prefix + listenFailure(hp->host, hp->port));

    loopback_ = isLoopbackHost(bindHost);
    const bool v6 = bindHost.find(':') != std::string::npos;
    hostPort_ = (v6 ? "[" + bindHost + "]" : bindHost) + ":" + std::to_string(port_);
    return std::nullopt;
}

void ApiServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the server runs; wait so a quick stop is never lost.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ApiServer::stop() {
    if (thread_.joinable()) {
        server_.stop();
        // The listener is closed: no connection comes after these.
        server_.endConnections();
        thread_.join();
    }
}

// The API answers only its own page: a request from another origin, or under
// a host name that is not ours (a DNS name an attacker points at this
// machine), could come from a web site the player happens to visit. Ours are
// the loopback names over loopback, and off a loopback listener the address
// the request came in on. Browsers send no Origin on a plain GET (an
// image, a script, a no-cors fetch), but they send Sec-Fetch-Site on every
// request: anything but our own page or the player typing the address is
// another site. Programs that send no such header are not browsers.
bool ApiServer::trustedCaller(const httplib::Request& req) const {
    if (req.has_header("Sec-Fetch-Site")) {
        const std::string site = toLower(req.get_header_value("Sec-Fetch-Site"));
        if (site != "same-origin" && site != "none") return false;
    }
    const std::string host = req.get_header_value("Host");
    auto hp = splitHostPort(host);
    const std::string name = toLower(hp ? hp->host : host);
    if ((hp ? hp->port : "80") != std::to_string(port_)) return false;
    const std::string arrivedOn = hostFormOf(req.local_addr);
    const bool ours = isLoopbackHost(name) ? loopback_ || isLoopbackHost(arrivedOn) : !loopback_ && name == arrivedOn;
    if (!ours) return false;
    if (req.has_header("Origin")) {
        std::string origin = toLower(req.get_header_value("Origin"));
        std::string defaultPort;
        if (origin.starts_with("http://")) {
            origin.erase(0, 7);
            defaultPort = "80";
        } else if (origin.starts_with("https://")) {
            origin.erase(0, 8);
            defaultPort = "443";
        } else {
            return false;
        }
        auto withPort = [&](const std::string& hostPort, const std::string& port) {
            return splitHostPort(hostPort) ? hostPort : hostPort + ":" + port;
        };
        if (withPort(origin, defaultPort) != withPort(toLower(host), "80")) return false;
    }
    return true;
}

void ApiServer::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string clean = cleanRequestPath(req.path);
    if (clean != req.path) {
        std::string target = pathLocation(clean);
        if (auto q = req.target.find('?'); q != std::string::npos) target += req.target.substr(q);
        res.status = 301;
        res.set_header("Location", target);
        return;
    }
    if (auto route = findApiRoute(req.path)) {
        if (!trustedCaller(req)) return forbidden(res);
        return route(launcher_, req, res);
    }
    servePageFile(req.path, res);
}

}  // namespace vesk
