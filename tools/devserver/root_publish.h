#pragma once
// The operator's side of the root chain: the next root document of a patch
// folder, with its keys changed, signed by the keys given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vesk::devserver {

struct RootChange {
    std::vector<std::string> signKeys;  // private key files that sign the new root
    // Public key files (as keygen writes them, KEY.pub).
    std::vector<std::string> addRootKeys, removeRootKeys;
    std::vector<std::string> addManifestKeys, removeManifestKeys;
    std::optional<std::uint32_t> rootThreshold, manifestThreshold;  // none: as before
    std::string expires;                                            // RFC 3339 UTC; empty: 365 days from now
};

// Writes dir/.vesk-root/N+1.json and its signatures (.sig) from the newest
// root in dir/.vesk-root/ — or, when there is none, from root 1: the public
// key of the first signing key, which must be the one the launchers carry.
// Refused unless the signatures satisfy both the old root's and the new one's
// root threshold, so that launchers will take it. Returns the path written.
Result<std::string> publishRoot(const std::string& dir, const RootChange& change);

}  // namespace vesk::devserver
