#pragma once
// Starting the game: its command line, and a process that runs on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/process.h"

namespace vesk {

struct GameSession {
    std::string server;
    std::string token;
    std::string account;
    std::uint32_t world = 0;
};

// The configured arguments, "--" unless one of them is exactly "--", then
// --server=, --session=, --account= and --world=.
std::vector<std::string> gameArguments(const std::optional<std::vector<std::string>>& configured,
                                       const GameSession& session);

}  // namespace vesk
