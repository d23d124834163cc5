// /api/check: confirms the game executable and lists the client's files.
#include "host/client_check.h"

#include "common/fs.h"
#include "host/api.h"
#include "host/launcher.h"

namespace vesk {
namespace {

void walk(const std::string& folder, const std::string& prefix, ClientFiles& out) {
    auto listing = readFolderSorted(folder);  // entries read before a failure still count
    for (const auto& e : listing.entries) {
        const std::string path = joinPath(folder, e.name);
        const std::string name = prefix + e.name;
        if (e.isDir) {
            if (e.name.starts_with(".") || e.name == "scratch") continue;
            walk(path, name + "/", out);
            continue;
        }
        auto info = statPath(path, false);
        if (!info) continue;  // vanished since the folder was read
        out.total += info->size;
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

void launcher::apiCheck(const httplib::Request&, httplib::Response& res) {
    Config c;
    {
        std::lock_guard lock(mu);
        c = cfg;
    }
    auto game = statPath(c.Game);
    if (!game || game->isDir) return reply(res, Json{{"ok", false}, {"message", "нет файла игры: " + c.Game}});

    const std::string root = c.GameDir.empty() ? folderOf(c.Game) : c.GameDir;
    auto found = listClientFiles(root);
    if (found.files.empty()) return reply(res, Json{{"ok", false}, {"message", "нет файлов клиента: " + root}});

    OrderedJson files = OrderedJson::array();
    for (const auto& f : found.files) files.push_back(OrderedJson{{"name", f.name}, {"size", f.size}});
    reply(res, OrderedJson{{"files", std::move(files)}, {"ok", true}, {"total", found.total}});
}

}  // namespace vesk
