#pragma once
// Bytes from hex digits, for fixed signatures in tests.
#include <string>
#include <string_view>

namespace vesk::testing {

inline std::string fromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

}  // namespace vesk::testing
