#pragma once
// The root chain a patch folder publishes, as the operator's tools must see
// it: walked from the key the launchers carry, never taken on the folder's
// word, since whoever can write the served folder needs no key to do so.
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "update/trust/trust_root.h"

namespace vesk::devserver {

// The roots of `folder` (a patch folder's .vesk-root/), oldest first: root 1
// is `launcherKeyPem`, and each N.json from 2 up must be signed (N.json.sig)
// as launchers require, or the walk is refused naming it; so is a gap (a
// higher version published past a missing one).
Result<std::vector<TrustRoot>> verifiedChain(const std::string& folder, const std::string& launcherKeyPem);

// What root `next` changes against `old`, a few lines for the operator to
// read before the new root goes out: keys added and removed (by the SHA-256
// of their DER form, with the file given for them where known), thresholds,
// channel and expiry.
std::string describeChange(const TrustRoot& old, const TrustRoot& next,
                           const std::vector<std::pair<std::string, std::string>>& keyFiles);

}  // namespace vesk::devserver
