#include "host/manifest_key.h"

#include "common/fs.h"

namespace vesk {

std::string manifestKey(const std::string& exeDir) {
    if (auto builtIn = builtInManifestKey(); !builtIn.empty()) return std::string(builtIn);
    const std::string path = joinPath(exeDir, "manifest-key.pem");
    // Only a plainly absent file means "no key"; a dangling link, a folder we
    // may not search or any other doubt refuses every manifest instead.
    const std::string unusable = "unreadable " + path;
    if (auto there = statPath(path, /*followLinks=*/false); !there)
        return there.error().kind() == ErrorKind::NotFound ? "" : unusable;
    auto text = readFile(path);
    return text ? *text : unusable;
}

}  // namespace vesk
