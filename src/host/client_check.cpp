/*
 * Confirms that the configured game path is a file, then picks the folder to list and walks it
 * recursively. The walk gathers names, sizes and a running total into one record passed down by
 * reference. The first failed step ends the check with its message and leaves ok false.
 */
#include "host/client_check.h"

#include "common/fs.h"
#include "host/reply_texts.h"

namespace vesk {
namespace {

void walk(const std::string& folder, const std::string& prefix, ClientFiles& out) {
    auto listing = readFolderSorted(folder);  // entries read before a failure still count
    for (const auto& e : listing.entries) {
        const std::string path = joinPath(folder, e.name);
        const std::string name = prefix + e.name;
        if (e.isDir) {
            // Tested at each level below the root, which also keeps the launcher's own
            // .vesk-launcher folder out; files with such names are still listed.
            if (e.name.starts_with(".") || e.name == "scratch") continue;
            walk(path, name + kPathSeparator, out);  // names in the system's own form
            continue;
        }
        auto info = statPath(path, false);
        if (!info) continue;  // vanished since the folder was read
        out.total += info->size;
        // The limit caps the list alone: file 4001 still adds to the total.
        if (out.files.size() < kCheckListLimit) out.files.push_back({name, info->size});
    }
}

}  // namespace

ClientFiles listClientFiles(const std::string& root) {
    ClientFiles out;
    auto info = statPath(root);
    if (info && info->isDir) walk(root, "", out);
    return out;
}

ClientCheck checkClient(const Config& c) {
    ClientCheck out;
    auto game = statPath(c.game);
    if (!game || game->isDir) {
        out.message = replyText::kNoGameFile + c.game;
        return out;
    }
    const std::string root = c.gameDir.empty() ? folderOf(c.game) : c.gameDir;
    out.found = listClientFiles(root);
    if (out.found.files.empty()) {
        out.message = replyText::kNoClientFiles + root;
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace vesk
