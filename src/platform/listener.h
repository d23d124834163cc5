#pragma once
// The API listener's socket details, which differ between systems.
#include <cstdint>
#include <string>

namespace vesk {

// Why listening on host:port fails, in the system's own words ("bind: address
// already in use"), found by trying each address the host resolves to.
std::string listenFailure(const std::string& host, const std::string& port);

// Options of the listening socket: the port is ours alone (no second listener
// may share it), and ":port" takes IPv4 as well as IPv6.
void prepareListenSocket(std::intptr_t socket);

// Whether `host` is an IPv4 literal in 127.0.0.0/8.
bool isIpv4Loopback(const std::string& host);

}  // namespace vesk
