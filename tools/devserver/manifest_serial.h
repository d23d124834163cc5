#pragma once
// The serial of the next signed manifest of a patch folder. Launchers refuse
// a serial below the highest they accepted, so a serial taken on the served
// folder's word (which anyone who can write the folder controls) could stop
// every later publication: only a manifest that verifies counts.
#include <cstdint>
#include <string>

#include "common/error.h"
#include "devserver/patch_tree.h"

namespace vesk::devserver {

// `signing.serial` when given, else one more than the serial of dir's
// manifest.json. That manifest counts when its manifest.json.sig verifies by
// one of the signing keys or, with `signing.launcherKey`, by a manifest key of
// any root of the folder's chain walked from it. A given serial must rise
// above a manifest that counts; without one, a manifest that does not count
// (or none) is refused with the reason and what to give instead.
Result<std::int64_t> nextManifestSerial(const std::string& dir, const Signing& signing);

}  // namespace vesk::devserver
