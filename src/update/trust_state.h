#pragma once
// What the launcher has come to trust, kept beside launcher.json (not in the
// game folder, which a player may delete): the newest root it accepted and the
// highest manifest serial accepted from each server. Only a launcher with a
// key reads or writes it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

struct TrustState {
    std::string anchor;                           // the configured key the root below was walked from
    std::string root;                             // exact text of the newest accepted root; empty: the key itself
    std::map<std::string, std::int64_t> serials;  // server (host:port) -> highest serial
};

// The state's text; a wrong member is an error, unknown ones are ignored.
Result<TrustState> decodeTrustState(std::string_view text);
std::string encodeTrustState(const TrustState& state);

// The state at `path`; an empty one when the file does not exist.
Result<TrustState> readTrustState(const std::string& path);
// Replaces the file at `path` atomically.
Status writeTrustState(const std::string& path, const TrustState& state);

}  // namespace vesk
