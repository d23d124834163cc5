#pragma once
// Launcher builds the patch server offers beside the client, one per platform,
// named in the signed manifest, and how their versions compare.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct LauncherBuild {
    std::string platform;  // "linux-x86_64", "windows-x86_64"
    std::string version;   // dotted whole numbers, e.g. "1.2.3"
    std::string path;      // under every base, e.g. ".vesk-launcher/linux-x86_64/vesk-launcher-1.2.3"
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// The platform name of this build; empty where no build is published.
std::string_view thisPlatform();

// Dotted whole numbers compared part by part, a missing part counting 0
// ("1.2" == "1.2.0" < "1.10"); nothing when either is not such a version.
std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b);

// The build offered for `platform` when it is newer than `current`; entries
// that are not usable (bad version, path or digest) are passed over.
std::optional<LauncherBuild> newerBuild(const std::vector<LauncherBuild>& offered, std::string_view platform,
                                        std::string_view current);

}  // namespace vesk
