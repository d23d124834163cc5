#pragma once
// Starting the game: its command line, and a process that runs on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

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

// Starts `exe` with `args` in the executable's folder, its standard streams on
// /dev/null, in a session of its own, and returns without waiting; a thread
// reaps it when it ends. A relative `exe` counts from the current folder.
// Error: "start PATH: reason".
Status startDetached(const std::string& exe, const std::vector<std::string>& args);

}  // namespace vesk
