/*
 * Builds the successor of the newest verified root in a folder and writes it with its signatures.
 * publishRoot walks the existing chain from the launchers' key, copies its last root, applies the
 * requested changes to the copy, then encodes and signs it. The signed text is tested with
 * nextRoot before the first write, so a refusal up to that point leaves the folder as it was.
 */
#include "devserver/root_publish.h"

#include <algorithm>

#include "common/fs.h"
#include "common/json.h"
#include "common/utc_time.h"
#include "devserver/root_chain.h"
#include "devserver/signing.h"
#include "update/trust/trust_root.h"

namespace vesk::devserver {
namespace {

// The key launchers carry: --launcher-key, or the public half of the first --sign.
Result<std::string> launcherKey(const RootChange& c) {
    // signKeys.front() below needs a non-empty list, which publishRoot checks before it calls
    // this.
    if (!c.launcherKey.empty()) return readFile(c.launcherKey);
    auto secret = readFile(c.signKeys.front());
    if (!secret) return fail(secret.error());
    auto pub = publicKeyOf(*secret);
    if (!pub) return fail(wrap(c.signKeys.front(), pub.error()));
    return pub;
}

// The key files named by the change, with their keys, to name keys by file.
std::vector<std::pair<std::string, std::string>> keyFilesOf(const RootChange& c) {
    std::vector<std::pair<std::string, std::string>> out;
    // An unreadable file is skipped because this list only supplies names for the summary;
    // change() has already failed on such a file by then.
    for (const auto* files : {&c.addRootKeys, &c.removeRootKeys, &c.addManifestKeys, &c.removeManifestKeys})
        for (const auto& file : *files)
            if (auto pem = readFile(file)) out.emplace_back(file, *pem);
    return out;
}

// Removals run before additions, so a key in both lists stays but moves to the end: A, B with A
// removed and A, C added gives B, A, C. On an error the list may be partly changed, and the caller
// drops it.
Status change(std::vector<std::string>& keys, const std::vector<std::string>& add,
              const std::vector<std::string>& remove) {
    for (const auto& file : remove) {
        auto pem = readFile(file);
        if (!pem) return pem.error();
        auto gone = std::remove_if(keys.begin(), keys.end(), [&](const std::string& k) { return sameKey(k, *pem); });
        // Removing an absent key is an error, so naming one key twice for removal fails the second
        // time; adding a present key is quietly ignored.
        if (gone == keys.end()) return Error(file + ": not a key of the current root");
        keys.erase(gone, keys.end());
    }
    for (const auto& file : add) {
        auto pem = readFile(file);
        if (!pem) return pem.error();
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return sameKey(k, *pem); }))
            keys.push_back(*pem);
    }
    return std::nullopt;
}

// The exact bytes returned here are signed, so the same string must reach the disk: encoding again
// with other spacing or field order would break the signatures.
std::string encodeRoot(const TrustRoot& r) {
    OrderedJson doc{{"version", r.version},           {"expires", r.expires},
                    {"rootKeys", r.rootKeys},         {"rootThreshold", r.rootThreshold},
                    {"manifestKeys", r.manifestKeys}, {"manifestThreshold", r.manifestThreshold}};
    if (!r.channel.empty()) doc["channel"] = r.channel;
    return doc.dump(2) + "\n";
}

}  // namespace

Result<PublishedRoot> publishRoot(const std::string& dir, const RootChange& c) {
    if (c.signKeys.empty()) return fail("a root is signed: give --sign KEY");
    const std::string folder = joinPath(dir, kRootFolder);
    auto anchor = launcherKey(c);
    if (!anchor) return fail(anchor.error());
    auto chain = verifiedChain(folder, *anchor);
    if (!chain) return fail(chain.error());
    // The chain starts with root 1, so back() exists. The pointer reaches into chain, which must
    // stay alive and unmodified until the summary is made.
    const TrustRoot* old = &chain->back();

    TrustRoot next = *old;
    next.version = old->version + 1;
    next.expires = c.expires.empty() ? formatUtcTime(utcNow() + 365 * 86400) : c.expires;
    if (auto err = change(next.rootKeys, c.addRootKeys, c.removeRootKeys)) return fail(*err);
    if (auto err = change(next.manifestKeys, c.addManifestKeys, c.removeManifestKeys)) return fail(*err);
    // Thresholds do not follow the key count: removing one of three keys leaves a threshold of 2
    // at 2 unless a new one is given.
    next.rootThreshold = c.rootThreshold.value_or(old->rootThreshold);
    next.manifestThreshold = c.manifestThreshold.value_or(old->manifestThreshold);
    next.channel = c.channel.value_or(old->channel);

    // Checked as a launcher checks it, so that a root it would refuse is never published.
    const std::string text = encodeRoot(next);
    auto signatures = signWithFiles(text, c.signKeys);
    if (!signatures) return fail(signatures.error());
    if (auto accepted = nextRoot(CancelScope::root(), *old, text, *signatures); !accepted)
        return fail(wrap("root " + std::to_string(next.version) +
                             " (give --sign for enough keys of the current root "
                             "and of the new one)",
                         accepted.error()));

    if (auto err = makeFolders(folder)) return fail(*err);
    const std::string file = joinPath(folder, std::to_string(next.version) + ".json");
    // Signatures first: a launcher that finds the document finds them too.
    if (auto err = replaceFile(file + ".sig", *signatures)) return fail(*err);
    if (auto err = replaceFile(file, text)) return fail(*err);
    return PublishedRoot{file, describeChange(*old, next, keyFilesOf(c))};
}

}  // namespace vesk::devserver
