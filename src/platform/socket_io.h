#pragma once
// I/O on an accepted connection of the local API, as each system spells it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// Bytes read (0 when the peer has closed), or a negative number on error.
std::int64_t receiveSome(std::intptr_t socket, char* buf, std::size_t n);
// Bytes sent, or a negative number on error; never raises SIGPIPE.
std::int64_t sendSome(std::intptr_t socket, const char* buf, std::size_t n);
// Waits up to `timeoutMs` (-1: no limit) for the socket to become readable (or
// writable): 1 when it is, 0 when the time ran out, -1 on an error or a
// socket that is no longer usable.
int waitForSocket(std::intptr_t socket, bool toWrite, int timeoutMs);
// The numeric address and port of the peer (or of our end); left as they are
// when unknown.
void socketAddress(std::intptr_t socket, bool peer, std::string& ip, int& port);
// Shuts both directions: a thread waiting on the socket wakes at once.
void shutdownConnection(std::intptr_t socket);
// Shuts both directions and closes the socket.
void closeConnection(std::intptr_t socket);

}  // namespace vesk
