/*
 * Cuts an address into host and port text, and separately turns port text into a checked number;
 * both give an empty optional for what they refuse.
 */
#include "common/host_port.h"

#include <cstdlib>

namespace vesk {

std::optional<HostPort> splitHostPort(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(address.substr(0, colon));
    if (host.starts_with("[")) {
        // "[::1]" without a port splits inside its brackets, leaves "[:" and ends here.
        if (!host.ends_with("]")) return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;
    }
    return HostPort{host, std::string(address.substr(colon + 1))};
}

std::optional<int> parsePort(const std::string& text) {
    char* end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    // strtol reads empty text as 0, hence the separate test; overflow clamps to a limit of long,
    // outside the range.
    if (text.empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
    return static_cast<int>(port);
}

}  // namespace vesk
