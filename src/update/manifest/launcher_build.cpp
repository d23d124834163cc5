/*
 * Picks from the offered launcher builds one that is newer than the running version. newerBuild
 * filters by platform and by usable, then orders versions with compareVersions. Both rest on
 * versionParts, so a version that does not parse can neither be offered nor be compared.
 */
#include "update/manifest/launcher_build.h"

#include <algorithm>
#include <charconv>

#include "common/manifest_path.h"

namespace vesk {
namespace {

// The parts of a dotted version; nothing when a part is not a whole number.
std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    if (text.empty()) return std::nullopt;
    for (;;) {
        // With no dot left, min turns npos into the text's size, so the last part takes the same
        // path as the others.
        const size_t dot = std::min(text.find('.'), text.size());
        std::uint64_t n = 0;
        const auto part = text.substr(0, dot);
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // from_chars stops at the first non-digit, so "3b" fails the end test; a part beyond 64
        // bits sets ec, and "1." fails on its empty last part.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(n);
        if (dot == text.size()) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool usable(const LauncherBuild& b) {
    const bool hexDigest = b.sha256.size() == 64 && std::all_of(b.sha256.begin(), b.sha256.end(), [](char c) {
                               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
    return hexDigest && b.size > 0 && !b.path.empty() && !badManifestPath(b.path) && versionParts(b.version);
}

}  // namespace

std::string_view thisPlatform() {
#if defined(__x86_64__) && defined(_WIN32)
    return "windows-x86_64";
#elif defined(__x86_64__) && defined(__linux__)
    return "linux-x86_64";
#else
    return {};
#endif
}

std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b) {
    auto pa = versionParts(a), pb = versionParts(b);
    if (!pa || !pb) return std::nullopt;
    const size_t n = std::max(pa->size(), pb->size());
    // Without the zero padding {1,2} would rank below {1,2,0}.
    pa->resize(n);
    pb->resize(n);
    return *pa <=> *pb;
}

std::optional<LauncherBuild> newerBuild(const std::vector<LauncherBuild>& offered, std::string_view platform,
                                        std::string_view current) {
    for (const auto& b : offered) {
        if (platform.empty() || b.platform != platform || !usable(b)) continue;
        // An unreadable `current` compares as nullopt, which is not greater, so nothing is
        // offered.
        if (compareVersions(b.version, current) == std::strong_ordering::greater) return b;
    }
    return std::nullopt;
}

}  // namespace vesk
