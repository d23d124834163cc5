// The Windows side of platform/listener.h, over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>

#include "platform/listener.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

// Lower-case start, as the launcher's other error texts.
std::string socketErrorText(int code) {
    std::string text = windowsErrorText(static_cast<DWORD>(code));
    // The cast matters because a byte above 0x7F is negative as a plain char, which tolower does
    // not accept.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// Finds out why listening on an address fails by trying it again: each resolved address gets its
// own socket, bind and listen, and is closed at once. A later failure overwrites an earlier one,
// and the initial text is returned when no step fails. Winsock must already be started.
std::string listenFailure(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // A null host together with AI_PASSIVE resolves to the wildcard addresses, so an empty host
    // means every interface.
    if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return "lookup " + host + ": " + socketErrorText(rc);
    std::string reason = "bind: address not available";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            reason = "socket: " + socketErrorText(WSAGetLastError());
            continue;
        }
        prepareListenSocket(static_cast<std::intptr_t>(s));
        if (::bind(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0)
            reason = "bind: " + socketErrorText(WSAGetLastError());
        else if (::listen(s, 16) != 0) reason = "listen: " + socketErrorText(WSAGetLastError());
        closesocket(s);
    }
    freeaddrinfo(found);
    return reason;
}

void prepareListenSocket(std::intptr_t socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    // SO_REUSEADDR would let another program take over the port here; the
    // exclusive form keeps it ours.
    BOOL yes = TRUE;
    DWORD no = 0;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    // Windows makes IPv6 sockets IPv6-only by default; turning that off lets one bound to "::"
    // take IPv4 as well. On an IPv4 socket the call fails, and the result is ignored.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&no), sizeof no);
}

bool isIpv4Loopback(const std::string& host) {
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace vesk
