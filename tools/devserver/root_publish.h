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
    std::optional<std::string> channel;                             // none: as before
    std::string launcherKey;  // public key file launchers carry (root 1); empty: the first signing key's
};

struct PublishedRoot {
    std::string file;     // the document written
    std::string changes;  // what it changes, for the operator
};

// Writes dir/.vesk-root/N+1.json and its signatures (.sig) from the newest
// root in dir/.vesk-root/, walked and checked from root 1 (the launchers'
// key) as launchers walk it: a chain that does not verify is refused, so a
// key planted in the served folder is never signed into the next root.
// Refused too unless the signatures satisfy both the old root's and the new
// one's root threshold, so that launchers will take it.
Result<PublishedRoot> publishRoot(const std::string& dir, const RootChange& change);

}  // namespace vesk::devserver
