#pragma once
// The SHA-256 of bytes in lower-case hex, as manifests spell it.
#include <string>
#include <string_view>

namespace vesk::testing {

std::string sha256Hex(std::string_view data);

}  // namespace vesk::testing
