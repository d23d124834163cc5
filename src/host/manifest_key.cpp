#include "host/manifest_key.h"

#include "common/fs.h"

namespace vesk {

std::string manifestKey(const std::string& exeDir) {
    if (auto builtIn = builtInManifestKey(); !builtIn.empty()) return std::string(builtIn);
    const std::string path = joinPath(exeDir, "manifest-key.pem");
    if (!statPath(path)) return {};
    auto text = readFile(path);
    return text ? *text : "unreadable " + path;
}

}  // namespace vesk
