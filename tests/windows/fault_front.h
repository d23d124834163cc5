#pragma once
// The fault peer's second mode: in front of a vesk-devserver, spoiling the
// replies it is told to.
#include <string>

namespace vesk::testing {

// Forwards every request to ORIGIN (host:port) and its reply back, as they
// are, until the process ends. POST /control/fault with the body "KIND
// PATTERN" arms one fault for the next GET of /patch/PATH where PATH matches
// PATTERN (a regular expression); faults armed for the same pattern fire in
// turn, once each, and each is logged as "fault KIND PATH RANGE" when it does:
//   whole  a request for a range is answered 200 with the whole file
//   cut    the body stops half way and the connection closes
//   wrong  the body's third byte is wrong
// Prints "fault front on http://ADDR" once it listens; returns the exit code.
int serveFaultFront(const std::string& origin);

}  // namespace vesk::testing
