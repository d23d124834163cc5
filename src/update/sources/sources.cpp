/*
 * Builds the list of download bases for a run: the patch server first, then the mirrors whose
 * manifest announces the same version. sources() fetches mirrors.json, mirrorsToProbe() normalises
 * and trims it, and up to kProbesAtOnce threads then draw indexes from one atomic counter and
 * probe. They append to the shared list under a mutex, and all of them are joined before the list
 * is returned.
 */
#include "update/sources/sources.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "update/chunks/delta_index.h"
#include "update/sources/mirror_probe.h"
#include "update/sources/patch_http.h"

namespace vesk {
namespace {

// Probes running at once, however many mirrors are taken.
constexpr size_t kProbesAtOnce = 8;

// A version as the log shows it: quoted, and cut when a mirror sends a long one.
std::string shownVersion(const std::string& v) {
    constexpr size_t kShown = 64;
    if (v.empty()) return "(none)";
    if (v.size() <= kShown) return quoteJSON(v);
    // v[cut] is the first byte dropped; while it is a UTF-8 continuation byte the cut moves back.
    // A three-byte character at bytes 63 to 65 moves the cut from 64 to 63 and is left out whole.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return quoteJSON(v.substr(0, cut)) + "…";
}

std::string whyUnanswered(const Error& e, std::chrono::milliseconds limit) {
    if (e.kind() == ErrorKind::DeadlineExceeded) return "no answer within " + std::to_string(limit.count()) + " ms";
    return e.text();
}

}  // namespace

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
    // Here nullopt and an empty digest differ: nullopt fetches the list without comparing it, an
    // empty one ends here without a request.
    if (listSha256 && listSha256->empty()) return list;
    std::optional<std::vector<std::string>> mirrors;
    bool stale = false;
    auto listed = getJSON(ctx, client, base + "mirrors.json", listTimeout, [&](std::string_view body) -> Status {
        // Hashed before decoding, so nothing of a mismatched list is parsed. The flag sets this
        // refusal apart from other failures of getJSON(), which are dropped below.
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
    // `listed` is a Status: it is true when the fetch or the decoding failed.
    if (listed || !mirrors) return list;

    const std::vector<std::string> bases = mirrorsToProbe(*mirrors);
    std::mutex listMu;
    std::atomic<size_t> next{0};
    auto probeOne = [&](const std::string& m) {
        auto theirs = mirrorVersion(ctx, client, m + "manifest.json", probeTimeout);
        if (theirs && *theirs == version) {
            std::lock_guard lock(listMu);
            list.push_back(std::make_shared<Source>(m));
            return;
        }
        if (ctx->canceled()) return;  // the run is ending: nothing was learnt of the mirror
        logLine("mirror " + m + " left out: " +
                (theirs ? "version " + shownVersion(*theirs) + ", not " + shownVersion(version)
                        : whyUnanswered(theirs.error(), probeTimeout)));
    };
    {
        // The jthreads join when this block ends, so the locals they capture outlive them and the
        // list is no longer written to when it is returned.
        std::vector<std::jthread> probers;
        for (size_t i = 0; i < std::min(kProbesAtOnce, bases.size()); ++i)
            probers.emplace_back([&] {
                // Each index goes to one thread, and a thread stops at its first index past the
                // end. With 3 mirrors and 3 threads the counter ends at 6.
                for (size_t at; (at = next++) < bases.size();) probeOne(bases[at]);
            });
    }
    return list;
}

}  // namespace vesk
