#pragma once
// What the launcher has come to trust, kept beside launcher.json (not in the
// game folder, which a player may delete): the newest root it accepted and the
// highest manifest serial accepted from each server. Only a launcher with a
// key reads or writes it; the self-update check and the patch run (or two
// launchers sharing it) change it one at a time, under trust.json.lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "update/trust/trust_root.h"

namespace vesk {

struct TrustState {
    std::string anchor;                           // text of the configured key the root below was walked from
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

// The newest root the state holds for `key` and its text: the stored one when
// it was walked from this very key, whatever its text looks like (other line
// endings, the built-in copy of the file), else the key alone with no text.
Status storedRoot(const TrustState& state, const std::string& key, TrustRoot& root, std::string& rootText);

// Holds the state at `path` for one read-change-write, across threads and
// processes, until the handle goes (waits for it while `ctx` is live).
Result<UniqueFd> lockTrustState(const Cancel& ctx, const std::string& path);

}  // namespace vesk
