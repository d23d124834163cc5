#pragma once
// What the login keeps of the account service's reply: the worlds of the
// account with their channels, and the login name as the service gets it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace vesk {

// One channel of a game world; `load` 0 low, 1 medium, 2 high, 3 full.
struct Channel {
    std::uint32_t id = 0;
    bool open = false;
    std::uint32_t load = 0;
};

// A game world as the `Login` reply carries it and the page shows it.
struct World {
    std::uint32_t id = 0;
    std::string name;
    bool isNew = false;
    std::uint32_t region = 0;
    std::optional<std::vector<Channel>> channels;  // none: written as null

    // All five members in record order.
    OrderedJson toJSON() const;
};

struct LoginReply {
    std::string sessionToken;
    std::string account;
    std::optional<std::vector<World>> worlds;
};

// The `Login` reply's body: one whole JSON value; a null world record reads as
// a world of zero values, members that a record leaves out keep theirs.
Result<LoginReply> decodeLoginReply(std::string_view body);

// `text` without Unicode white space at either end.
std::string trimSpace(std::string_view text);

}  // namespace vesk
