/*
 * Runs HTTP servers inside the test process and talks to them over loopback. LocalServer binds its
 * port on construction, so the address is known before start() launches the serving thread, and
 * stop() joins that thread. LauncherFixture starts the API server and checks that it answers
 * before the test body runs; its requests each open a new client and pass through toReply().
 */
#include "support/launcher_fixture.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "common/fs.h"

namespace vesk::testing {
namespace {
// stop() is a no-op until the serving loop runs, so wait for it first.
void waitRunning(const httplib::Server& s) {
    while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

std::string unusedLoopbackAddress() {
    // Bound but never listening, then closed: connections to it are refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0, left by the zeroed struct, lets the kernel pick a free port; getsockname then writes
    // the picked one into `a`.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

LocalServer::LocalServer() {
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

LocalServer::~LocalServer() {
    // The bound socket is closed only by a running server's stop(); a server
    // stopped already must not be started again.
    if (!started_) start();
    stop();
}

void LocalServer::start() {
    started_ = true;
    thread_ = std::thread([this] { http.listen_after_bind(); });
    waitRunning(http);
}

void LocalServer::stop() {
    // Joinable only between start() and the first stop(), so the destructor's call after a test's
    // own does nothing.
    if (thread_.joinable()) {
        http.stop();
        thread_.join();
    }
}

std::string LocalServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

LauncherFixture::LauncherFixture(const std::string& testLogin) : l(dir / "launcher.json", testLogin) {
    if (auto err = server.listen("127.0.0.1:0")) throw std::runtime_error(err->text());
    server.start();
    if (get("/api/state").status != 200) throw std::runtime_error("the launcher's API does not answer");
}

LauncherFixture::~LauncherFixture() { server.stop(); }

namespace {
ApiReply toReply(const httplib::Result& r) {
    ApiReply out;
    // A transport failure marks the test failed but does not end it: the caller gets status 0 and
    // null JSON.
    if (!r) {
        ADD_FAILURE() << "request to the launcher failed: " << httplib::to_string(r.error());
        return out;
    }
    out.status = r->status;
    out.body = r->body;
    // With exceptions off, a body that is not JSON parses to a discarded value, which becomes null
    // here.
    out.json = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
    if (out.json.is_discarded()) out.json = nullptr;
    return out;
}
}  // namespace

ApiReply LauncherFixture::get(const std::string& path) {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(60, 0);
    return toReply(c.Get(path.c_str()));
}

ApiReply LauncherFixture::post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(60, 0);
    return toReply(c.Post(path.c_str(), body, "application/json"));
}

std::string LauncherFixture::configText() const {
    // A failed read gives empty text, the same as an empty file.
    auto text = readFile(l.settings().path());
    return text ? *text : std::string();
}

}  // namespace vesk::testing
