#pragma once
// "host:port" as both servers read it from the command line and the local API
// from its Host and Origin headers.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct HostPort {
    std::string host;  // without brackets; may be empty (":8080")
    std::string port;  // as written
};

// Splits "host:port", "[v6]:port" and ":port" at the last colon; nothing when
// there is no colon, a host with a colon is not bracketed, or a bracket is unmatched.
std::optional<HostPort> splitHostPort(std::string_view address);

// A port number written in decimal, 0 to 65535.
std::optional<int> parsePort(const std::string& text);

}  // namespace vesk
