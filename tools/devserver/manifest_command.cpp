/*
 * Turns the manifest command's arguments into one writeManifest call, and the result into a log
 * line and an exit code. Each check of the command line returns at its first complaint, and the
 * call that writes to the folder comes after them all.
 */
#include "common/log.h"
#include "devserver/commands.h"
#include "devserver/patch_tree.h"
#include "devserver/signing.h"

namespace vesk::devserver {

int manifestCommand(const CommandLine& line) {
    // The command word itself is positional[0], so two positionals mean exactly one folder.
    if (line.positional.size() != 2) return badCommandLine("manifest takes one folder");
    if (auto extra = line.outside({"version", "exe", "index", "chunks", "zstd-level", "shards", "sign", "serial",
                                   "expires", "launcher", "launcher-key", "channel"});
        !extra.empty())
        return badCommandLine(
            "manifest takes only DIR, --version, --exe, --index, --chunks, --zstd-level, --shards, --sign, --serial, "
            "--expires, --launcher-key, --launcher and --channel, not --" +
            extra);
    Signing signing{line.values("sign"), 0, "", line.value("launcher-key")};
    if (auto reason = readPublication(line, signing.serial, signing.expires); !reason.empty())
        return badCommandLine(reason);
    // Without a key file writeManifest never looks at these settings, so they are refused here
    // instead of being dropped silently.
    if (signing.keyFiles.empty() && (signing.serial || !signing.expires.empty() || !signing.launcherKey.empty()))
        return badCommandLine("--serial, --expires and --launcher-key go with --sign");
    std::string channel;
    if (auto reason = readChannel(line, channel); !reason.empty()) return badCommandLine(reason);
    auto chunks = chunkOptions(line);
    if (auto* reason = std::get_if<std::string>(&chunks)) return badCommandLine(*reason);
    const std::string& dir = line.positional[1];
    auto serial = writeManifest(dir, line.value("version"), line.value("exe"), line.index, signing,
                                std::get<ChunkOptions>(chunks), line.values("launcher"), channel, line.shards);
    if (!serial) {
        logLine(serial.error().text());
        return 1;
    }
    // Serial 0 means the manifest was not signed and adds nothing to the line; serial 8 ends it
    // with " (serial 8)".
    logLine("wrote " + dir + "/manifest.json" + (*serial ? " (serial " + std::to_string(*serial) + ")" : ""));
    return 0;
}

}  // namespace vesk::devserver
