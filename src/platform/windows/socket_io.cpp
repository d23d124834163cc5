// The Windows side of platform/socket_io.h, over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>

#include "platform/socket_io.h"

namespace vesk {
namespace {

// The interface carries a socket as std::intptr_t; each Winsock call here converts it back through
// this cast.
SOCKET handleOf(std::intptr_t socket) { return static_cast<SOCKET>(socket); }
// Winsock takes lengths as int, so a request is capped at 1 << 30 (1073741824) bytes before it is
// narrowed. A 3 GiB buffer moves at most 1 GiB per call, and the caller has to go by the returned
// count.
int chunkOf(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

std::int64_t receiveSome(std::intptr_t socket, char* buf, std::size_t n) {
    return ::recv(handleOf(socket), buf, chunkOf(n), 0);
}

// Winsock raises no signal on a closed peer; there is nothing to turn off.
std::int64_t sendSome(std::intptr_t socket, const char* buf, std::size_t n) {
    return ::send(handleOf(socket), buf, chunkOf(n), 0);
}

int waitForSocket(std::intptr_t socket, bool toWrite, int timeoutMs) {
    WSAPOLLFD p{handleOf(socket), static_cast<short>(toWrite ? POLLOUT : POLLIN), 0};
    const int ready = ::WSAPoll(&p, 1, timeoutMs);
    // POLLHUP is not treated as an error: a hung-up peer counts as ready, so the next receive can
    // still read what is left. A timeout returns 0.
    if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))) return -1;
    return ready;
}

void socketAddress(std::intptr_t socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    int len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    // On failure, ip and port keep whatever the caller put in them.
    if ((peer ? ::getpeername(handleOf(socket), sa, &len) : ::getsockname(handleOf(socket), sa, &len)) != 0) return;
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
    ip = host;
    port = std::atoi(serv);
}

void shutdownConnection(std::intptr_t socket) { ::shutdown(handleOf(socket), SD_BOTH); }

void closeConnection(std::intptr_t socket) {
    shutdownConnection(socket);
    ::closesocket(handleOf(socket));
}

}  // namespace vesk
