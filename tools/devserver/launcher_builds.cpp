/*
 * Describes launcher builds given as PLATFORM=FILE, so that they can be offered beside the client.
 * describeLaunchers reads each program, takes its version from a tag in its bytes and fills in the
 * path, size and digest; encodeLaunchers turns the entries into JSON, and copyLaunchersInto puts
 * the programs under a folder at those same paths. In an entry, build.path is the published name
 * and local is the file on disk.
 */
#include "devserver/launcher_builds.h"

#include <algorithm>
#include <cctype>

#include "common/fs.h"
#include "common/json.h"
#include "update/chunks/delta_index.h"

namespace vesk::devserver {
namespace {

constexpr std::string_view kPlatforms[] = {"linux-x86_64", "windows-x86_64"};

// The one "vesk-launcher-version:V\0" in the program's bytes.
Result<std::string> versionTag(const std::string& bytes, const std::string& file) {
    constexpr std::string_view kTag = "vesk-launcher-version:";
    std::vector<std::string> found;
    for (size_t at = bytes.find(kTag); at != std::string::npos; at = bytes.find(kTag, at + 1)) {
        const size_t from = at + kTag.size();
        size_t end = from;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '.')) ++end;
        // Counts only a version that is not empty and ends in a NUL:
        // "vesk-launcher-version:1.4.2\0" gives "1.4.2", while the bare tag text gives nothing.
        if (end > from && end < bytes.size() && bytes[end] == '\0') found.push_back(bytes.substr(from, end - from));
    }
    // The same version may stand in the program several times, so doubles are dropped before
    // counting.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // Comparing the version with itself only tests that compareVersions can read it.
    if (found.size() != 1 || !compareVersions(found[0], found[0]))
        return fail(file + ": not a launcher build (no single version tag \"vesk-launcher-version:V\" in it)");
    return found[0];
}

}  // namespace

Result<std::vector<PublishedLauncher>> describeLaunchers(const std::vector<std::string>& specs) {
    std::vector<PublishedLauncher> out;
    for (const auto& spec : specs) {
        const size_t eq = spec.find('=');
        // Without an '=' the platform is the whole spec and the file is empty, which the next test
        // refuses.
        const std::string platform = spec.substr(0, eq), file = eq == std::string::npos ? "" : spec.substr(eq + 1);
        if (file.empty() || std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) == std::end(kPlatforms))
            return fail("--launcher " + spec + ": want PLATFORM=FILE, PLATFORM linux-x86_64 or windows-x86_64");
        if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.build.platform == platform; }))
            return fail("--launcher " + platform + " is given twice");
        auto bytes = readFile(file);
        if (!bytes) return fail(bytes.error());
        auto version = versionTag(*bytes, file);
        if (!version) return fail(version.error());
        PublishedLauncher p;
        p.build.platform = platform;
        p.build.version = *version;
        // Version 1.4.2 for windows-x86_64 gives a path ending in
        // "windows-x86_64/vesk-launcher-1.4.2.exe".
        p.build.path = std::string(kLauncherFolder) + "/" + platform + "/vesk-launcher-" + *version +
                       (platform.starts_with("windows") ? ".exe" : "");
        p.build.size = static_cast<std::int64_t>(bytes->size());
        p.build.sha256 = sha256Hex(*bytes);
        p.local = file;
        out.push_back(std::move(p));
    }
    return out;
}

// The result is a fragment: its leading comma makes it fit only after another member of a JSON
// object still open. Without launchers it adds nothing.
std::string encodeLaunchers(const std::vector<PublishedLauncher>& launchers) {
    if (launchers.empty()) return {};
    OrderedJson all = OrderedJson::object();
    for (const auto& l : launchers)
        all[l.build.platform] = OrderedJson{
            {"version", l.build.version}, {"path", l.build.path}, {"size", l.build.size}, {"sha256", l.build.sha256}};
    return ",\"launchers\":" + encodeJSON(all);
}

// The size and digest are not taken again, so each file must still hold what describeLaunchers
// read. After a failure, the entries before it are already copied and point at their copies.
Status copyLaunchersInto(const std::string& dir, std::vector<PublishedLauncher>& launchers) {
    for (auto& l : launchers) {
        const std::string to = joinPath(dir, l.build.path);
        auto bytes = readFile(l.local);
        if (!bytes) return bytes.error();
        if (auto err = makeFolders(folderOf(to))) return err;
        if (auto err = replaceFile(to, *bytes)) return err;
        l.local = to;
    }
    return std::nullopt;
}

}  // namespace vesk::devserver
