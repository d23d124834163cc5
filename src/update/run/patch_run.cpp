#include "update/run/patch_run.h"

#include <future>

#include "common/fs.h"
#include "common/http_client.h"
#include "update/run/check.h"
#include "update/game_folder/disk_room.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/download.h"
#include "update/manifest/manifest.h"
#include "update/trust/manifest_trust.h"
#include "update/sources/patch_http.h"
#include "update/sources/sources.h"

namespace vesk {

Result<std::string> PatchRun::run(const Cancel& ctx, const std::string& server, const std::string& gameDir,
                                  bool repair) {
    const PatchTimings& t = settings_.timings;
    HttpClient client(patchClientOptions(t.connect, t.headers));
    const std::string base = "http://" + server + "/patch/";

    // The cache file is read while the manifest travels; a large client has
    // both in the megabytes. Nothing uses it unless the manifest is good.
    auto cached = std::async(std::launch::async, [gameDir] {
        const std::string text = readCacheText(gameDir);
        return std::pair{markOf(text), decodeCache(text)};
    });
    Manifest m;
    const ManifestTrust trust{settings_.manifestKey, settings_.trustFile, server, settings_.channel};
    if (auto err = fetchManifest(ctx, client, base, t.manifest, trust, m)) return fail(*err);
    if (settings_.launcherOffer) settings_.launcherOffer(m.launchers);

    if (auto err = makeFolders(gameDir)) return fail(*err);
    auto [onDisk, entries] = cached.get();
    DigestCache cache(onDisk, std::move(entries), !repair);
    // Written once, at every way out from here (the download has joined its workers by then).
    struct WriteCache {
        const std::string& dir;
        DigestCache& cache;
        ~WriteCache() { writeCache(dir, cache); }
    } writeAtEnd{gameDir, cache};

    report([&](Progress& p) {
        p.phase = Phase::Check;
        p.total = m.total;
        p.version = m.version;
    });

    auto checked = checkFiles(*this, ctx, gameDir, m, cache);
    if (!checked) return fail(checked.error());

    // The executable obeys the same rule as the files: it must stay in the game folder.
    if (badManifestPath(m.exe)) return fail(ErrorKind::RefusedPath, "bad path in manifest: " + m.exe);
    const std::string exe = localPath(gameDir, m.exe);

    const auto toFetch = toFetchFirst(m.files, checked->toFetch);
    if (!toFetch.empty()) {
        if (auto room = diskRoom(gameDir, toFetch); room && !room->enough()) {
            report([&](Progress& p) {
                p.diskNeed = room->need;
                p.diskFree = room->free;
            });
            return fail(shortageText(*room));
        }
        // A signed manifest names the one mirror list it goes with (none: no list).
        std::optional<std::string> listSha256;
        if (!trust.key.empty()) listSha256 = m.mirrorsSha256;
        auto srcs = sources(ctx, client, base, m.version, listSha256, t.mirrors, t.probe);
        if (!srcs) return fail(srcs.error());
        if (auto err =
                download(executor_, ctx, gameDir, client, toFetch, m.packs, checked->need, std::move(*srcs), cache))
            return fail(*err);
    }
    m.files = {};  // done with: the cache's text is built next
    // Fetched files are 0644; the game could not start without its execute bits.
    if (!m.exe.empty())
        if (auto info = statPath(exe, false); info && info->isRegular) (void)makeExecutable(exe);
    return exe;
}

}  // namespace vesk
