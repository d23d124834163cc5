#pragma once
// Launcher builds published beside the client: each read from the file the
// operator gives (its version from the tag every launcher executable carries),
// named in the manifest's "launchers" member and served from under
// .vesk-launcher/, which is never part of the client.
#include <string>
#include <vector>

#include "common/error.h"
#include "update/manifest/launcher_build.h"

namespace vesk::devserver {

inline constexpr const char* kLauncherFolder = ".vesk-launcher";

struct PublishedLauncher {
    LauncherBuild build;  // its path is under the patch folder
    std::string local;    // the file served for it
};

// "PLATFORM=FILE" each; errors name the file or the platform.
Result<std::vector<PublishedLauncher>> describeLaunchers(const std::vector<std::string>& specs);

// The manifest's member, `,"launchers":{...}`; empty when there are none.
std::string encodeLaunchers(const std::vector<PublishedLauncher>& launchers);

// Copies each build under `dir` at its path (replaced atomically) and serves it from there.
Status copyLaunchersInto(const std::string& dir, std::vector<PublishedLauncher>& launchers);

}  // namespace vesk::devserver
