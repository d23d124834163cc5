#include "host/http/local_http_server.h"

#include <cstring>

#include "common/text.h"
#include "platform/socket_io.h"

namespace vesk {
namespace {

// A head longer than this is left to the library, which refuses it.
constexpr std::size_t kHeadLimit = 64 * 1024;

// One accepted connection, buffered so that a request head can be looked at
// (and its method changed) before the library parses it.
class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(socket_t fd) : fd_(fd) {}

    bool is_readable() const override { return pos_ < buf_.size() || waitForSocket(fd_, false, -1) > 0; }
    bool is_writable() const override { return waitForSocket(fd_, true, -1) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
            if (ssize_t got = fill(); got <= 0) return got;
        }
        const size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override { return static_cast<ssize_t>(sendSome(fd_, ptr, size)); }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { socketAddress(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socketAddress(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    // Waits for the next request of a kept-alive connection and gathers its
    // head; false when the peer has gone or `serving` turns false.
    template <class Serving>
    bool nextRequest(Serving&& serving) {
        buf_.erase(0, pos_);
        pos_ = 0;
        while (buf_.empty()) {
            const int ready = waitForSocket(fd_, false, 100);
            if (ready < 0) return false;
            if (!serving()) return false;
            if (ready > 0 && fill() <= 0) return false;
        }
        while (buf_.find("\r\n\r\n") == std::string::npos && buf_.size() < kHeadLimit)
            if (fill() <= 0) break;
        letMethodCarryBody(buf_);
        return true;
    }

private:
    ssize_t fill() {
        char piece[16 * 1024];
        const auto n = static_cast<ssize_t>(receiveSome(fd_, piece, sizeof piece));
        if (n > 0) buf_.append(piece, static_cast<size_t>(n));
        return n;
    }

    socket_t fd_;
    std::string buf_;
    size_t pos_ = 0;
};

}  // namespace

bool letMethodCarryBody(std::string& buffer) {
    const auto headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const auto lineEnd = buffer.find("\r\n");
    const auto space = buffer.find(' ');
    if (space == std::string::npos || space > lineEnd) return false;
    const std::string method = buffer.substr(0, space);
    if (method != "GET" && method != "OPTIONS") return false;

    bool announces = false;
    for (auto at = lineEnd + 2; at < headEnd;) {
        const auto end = buffer.find("\r\n", at);
        const std::string line = toLower(buffer.substr(at, end - at));
        if (line.starts_with("content-length:")) announces = true;
        if (line.starts_with("transfer-encoding:") && line.find("chunked") != std::string::npos) announces = true;
        at = end + 2;
    }
    if (!announces) return false;
    buffer.replace(0, space, "POST");
    return true;
}

void LocalHttpServer::endConnections() {
    std::lock_guard lock(mu_);
    for (socket_t sock : open_) shutdownConnection(sock);
}

bool LocalHttpServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mu_);
        open_.insert(sock);
    }
    ConnectionStream stream(sock);
    bool closed = false;
    bool ok = true;
    while (ok && !closed && stream.nextRequest([this] { return svr_sock_ != INVALID_SOCKET; }))
        ok = process_request(stream, /*close_connection=*/false, closed, nullptr);
    {
        // Out of the set before it closes, so no shutdown meets a reused number.
        std::lock_guard lock(mu_);
        open_.erase(sock);
    }
    closeConnection(sock);
    return ok;
}

}  // namespace vesk
