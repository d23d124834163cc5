// The POSIX side of platform/listener.h.
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace vesk {

// Tries to listen on each resolved address in turn and closes it again. The last address to fail
// decides the text, a later success does not clear it, and the initial text stands if none fails.
std::string listenFailure(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    // getaddrinfo returns its own error codes, which gai_strerror reads, not strerror.
    if (rc != 0) return std::string("lookup ") + host + ": " + gai_strerror(rc);
    std::string reason = "bind: address not available";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            reason = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) reason = std::string("bind: ") + std::strerror(errno);
        else if (::listen(fd, 16) != 0) reason = std::string("listen: ") + std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    if (!reason.empty()) {
        // Each reason set above contains ": ", so find succeeds: in "bind: Address already in use"
        // it gives 4, and index 6 is the "A" to lower.
        auto pos = reason.find(": ") + 2;
        reason[pos] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[pos])));
    }
    return reason;
}

void prepareListenSocket(std::intptr_t socket) {
    const int fd = static_cast<int>(socket);
    int yes = 1, no = 0;
    // Here SO_REUSEADDR only lets a restart bind past old TIME_WAIT connections.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Lets an IPv6 socket take IPv4 clients too; on an IPv4 socket the call fails and the result
    // is ignored.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
}

bool isIpv4Loopback(const std::string& host) {
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace vesk
