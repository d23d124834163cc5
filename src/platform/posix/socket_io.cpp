// The POSIX side of platform/socket_io.h.
#include "platform/socket_io.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/retry.h"

namespace vesk {

std::int64_t receiveSome(std::intptr_t socket, char* buf, std::size_t n) {
    return retryOnInterrupt([&] { return ::recv(static_cast<int>(socket), buf, n, 0); });
}

std::int64_t sendSome(std::intptr_t socket, const char* buf, std::size_t n) {
    // With MSG_NOSIGNAL a connection the peer has closed gives EPIPE instead of a SIGPIPE that
    // would end the process. Fewer than n bytes may be taken.
    return retryOnInterrupt([&] { return ::send(static_cast<int>(socket), buf, n, MSG_NOSIGNAL); });
}

// Gives 1 when ready, 0 on timeout and -1 on error. POLLHUP alone still counts as ready, so a
// reader can fetch what is left. An interrupted poll starts again with the full timeout.
int waitForSocket(std::intptr_t socket, bool toWrite, int timeoutMs) {
    pollfd p{static_cast<int>(socket), static_cast<short>(toWrite ? POLLOUT : POLLIN), 0};
    const int ready = retryOnInterrupt([&] { return ::poll(&p, 1, timeoutMs); });
    if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))) return -1;
    return ready;
}

void socketAddress(std::intptr_t socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    const int fd = static_cast<int>(socket);
    // On failure here or below, ip and port keep the values the caller gave them.
    if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
    ip = host;
    port = std::atoi(serv);
}

void shutdownConnection(std::intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void closeConnection(std::intptr_t socket) {
    // Shutting down first wakes a thread blocked in recv on this socket, which close alone does
    // not do on Linux.
    shutdownConnection(socket);
    ::close(static_cast<int>(socket));
}

}  // namespace vesk
