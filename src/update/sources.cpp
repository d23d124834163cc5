/*
 * Builds the list of download sources, with the patch server at its head. The mirror list is
 * fetched from that server, checked against the signed digest if there is one, and reduced to
 * distinct bases. A small pool of threads then asks each base for its manifest and adds those that
 * report the wanted version. Only a digest mismatch fails the call; other trouble with the list or
 * a mirror leaves sources out.
 */
#include "update/sources.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "update/delta_index.h"
#include "update/manifest.h"
#include "update/patch_http.h"

namespace vesk {
namespace {

// Probes running at once, however many mirrors are taken.
constexpr size_t kProbesAtOnce = 8;

}  // namespace

// Entries that are not http or https are dropped without being counted as skipped. The closing
// slash is added before the duplicate search, so a base listed with and without it counts once.
std::vector<std::string> mirrorsToProbe(const std::vector<std::string>& listed) {
    std::vector<std::string> taken;
    size_t skipped = 0;
    for (std::string m : listed) {
        if (!m.starts_with("http://") && !m.starts_with("https://")) continue;
        if (!m.ends_with('/')) m += '/';
        if (taken.size() == kMirrorsTaken || std::find(taken.begin(), taken.end(), m) != taken.end()) ++skipped;
        else taken.push_back(std::move(m));
    }
    if (skipped > 0)
        logLine("mirrors.json: " + std::to_string(skipped) + " mirrors skipped (listed twice, or beyond the first " +
                std::to_string(kMirrorsTaken) + ")");
    return taken;
}

Result<std::vector<std::shared_ptr<Source>>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                                     const std::string& version,
                                                     const std::optional<std::string>& listSha256,
                                                     std::chrono::milliseconds listTimeout,
                                                     std::chrono::milliseconds probeTimeout) {
    std::vector<std::shared_ptr<Source>> list{std::make_shared<Source>(base)};
    // An unset digest accepts any list, while an empty one means the signed manifest names none,
    // so nothing is requested.
    if (listSha256 && listSha256->empty()) return list;
    std::optional<std::vector<std::string>> mirrors;
    bool stale = false;
    auto listed = getJSON(ctx, client, base + "mirrors.json", listTimeout, [&](std::string_view body) -> Status {
        // The digest covers the raw bytes, before any parsing. The flag tells this failure from a
        // network or decoding error, which the code below tolerates.
        if (listSha256 && sha256Hex(body) != *listSha256) {
            stale = true;
            return Error("stale");
        }
        auto doc = decodeFirstValue(body);
        if (!doc) return doc.error();
        return ObjectReader(*doc).textList("mirrors", mirrors).error();
    });
    // A list that cannot be had only costs the mirrors; one of other bytes than
    // signed may be an old one paired with the current manifest.
    if (stale)
        return fail(
            "mirrors.json does not match the signed manifest (a stale or altered mirror list); "
            "the operator must publish the manifest again after changing mirrors.json");
    if (listed || !mirrors) return list;

    const std::vector<std::string> bases = mirrorsToProbe(*mirrors);
    std::mutex listMu;
    std::atomic<size_t> next{0};
    auto probeOne = [&](const std::string& m) {
        std::string v;
        // Only the version is read; the rest of the document is not kept.
        auto err = getJSON(ctx, client, m + "manifest.json", probeTimeout, [&](std::string_view body) -> Status {
            Manifest theirs;
            auto e = decodeManifest(body, theirs, true);
            v = std::move(theirs.version);
            return e;
        });
        // A mirror on another version is left out silently, like one that did not answer.
        if (err || v != version) return;
        std::lock_guard lock(listMu);
        list.push_back(std::make_shared<Source>(m));
    };
    {
        // Leaving this block joins the threads, so `list` is complete and the locals they use by
        // reference are still alive.
        std::vector<std::jthread> probers;
        for (size_t i = 0; i < std::min(kProbesAtOnce, bases.size()); ++i)
            probers.emplace_back([&] {
                // The atomic increment gives each index to one thread: with 20 bases, eight
                // threads take 0 to 7 and whichever finishes first takes 8.
                for (size_t at; (at = next++) < bases.size();) probeOne(bases[at]);
            });
    }
    return list;
}

}  // namespace vesk
