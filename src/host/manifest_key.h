#pragma once
// The public key that must have signed the patch manifest.
#include <string>
#include <string_view>

namespace vesk {

// The key built in at configure time (VESK_MANIFEST_KEY), empty when none.
std::string_view builtInManifestKey();

// The built-in key, else the text of manifest-key.pem in `exeDir` (where an
// installer puts it); empty when there is neither, and then manifests are not
// checked. A key file that cannot be read, or whose absence cannot be told
// (a dangling link, a folder that may not be searched), gives a key that
// refuses every manifest: an installed key is never silently dropped.
std::string manifestKey(const std::string& exeDir);

}  // namespace vesk
