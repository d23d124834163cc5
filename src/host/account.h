#pragma once
// The account service's RPC client (`launcher::connect`) and what the login
// keeps of a reply. The handlers /api/ping and /api/login live in account.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace vesk {

inline constexpr size_t kRpcBodyLimit = 1 << 20;

// What one call of the account service gave back. When `error` is set no reply
// arrived, and the other members are 0 / empty / 0.
struct RpcResult {
    std::int64_t status = 0;
    std::string body;          // at most kRpcBodyLimit bytes
    std::int64_t errorId = 0;  // the "Brevo-Error" header
    Status error;
};

// One channel of a game world; `load` 0 low, 1 medium, 2 high, 3 full.
struct channel {
    std::uint32_t id = 0;
    bool open = false;
    std::uint32_t load = 0;
};

// A game world as the `Login` reply carries it and the page shows it.
struct world {
    std::uint32_t id = 0;
    std::string name;
    bool isNew = false;
    std::uint32_t region = 0;
    std::optional<std::vector<channel>> channels;  // none: written as null

    // All five members in record order.
    OrderedJson toJSON() const;
};

// A "Brevo-Error" value: a decimal integer with an optional sign, clamped to
// the 64-bit limits; 0 when empty or malformed.
std::int64_t parseErrorId(std::string_view text);

// `text` without Unicode white space at either end.
std::string trimSpace(std::string_view text);

}  // namespace vesk
