/*
 * Builds the game's argument list from the configured arguments and the session.
 */
#include "host/game_start.h"

#include <algorithm>

namespace vesk {

std::vector<std::string> gameArguments(const std::optional<std::vector<std::string>>& configured,
                                       const GameSession& session) {
    std::vector<std::string> args = configured.value_or(std::vector<std::string>{});
    // A configured -- is not repeated, and the session options still go last: -w alone becomes -w,
    // --, --server= and so on.
    if (std::find(args.begin(), args.end(), "--") == args.end()) args.emplace_back("--");
    args.push_back("--server=" + session.server);
    args.push_back("--session=" + session.token);
    args.push_back("--account=" + session.account);
    args.push_back("--world=" + std::to_string(session.world));
    return args;
}

}  // namespace vesk
