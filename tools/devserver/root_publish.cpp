#include "devserver/root_publish.h"

#include <algorithm>

#include "common/fs.h"
#include "common/json.h"
#include "common/utc_time.h"
#include "devserver/signing.h"
#include "update/trust_root.h"

namespace vesk::devserver {
namespace {

// The newest root published in `folder`, or root 1 of `firstSigner`.
Result<TrustRoot> newestRoot(const std::string& folder, const std::string& firstSigner) {
    std::int64_t newest = 1;
    for (const auto& e : readFolderSorted(folder).entries)
        if (e.name.ends_with(".json") && e.name.find_first_not_of("0123456789") == e.name.size() - 5)
            newest = std::max<std::int64_t>(newest, std::stoll(e.name));
    if (newest == 1) {
        auto secret = readFile(firstSigner);
        if (!secret) return fail(secret.error());
        auto pub = publicKeyOf(*secret);
        if (!pub) return fail(wrap(firstSigner, pub.error()));
        return loneKeyRoot(*pub);
    }
    const std::string file = joinPath(folder, std::to_string(newest) + ".json");
    auto text = readFile(file);
    if (!text) return fail(text.error());
    auto root = decodeRoot(*text);
    if (!root) return fail(wrap(file, root.error()));
    return root;
}

Status change(std::vector<std::string>& keys, const std::vector<std::string>& add,
              const std::vector<std::string>& remove) {
    for (const auto& file : remove) {
        auto pem = readFile(file);
        if (!pem) return pem.error();
        auto gone = std::remove_if(keys.begin(), keys.end(), [&](const std::string& k) { return sameKey(k, *pem); });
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

std::string encodeRoot(const TrustRoot& r) {
    return OrderedJson{{"version", r.version},           {"expires", r.expires},
                       {"rootKeys", r.rootKeys},         {"rootThreshold", r.rootThreshold},
                       {"manifestKeys", r.manifestKeys}, {"manifestThreshold", r.manifestThreshold}}
               .dump(2) +
           "\n";
}

}  // namespace

Result<std::string> publishRoot(const std::string& dir, const RootChange& c) {
    if (c.signKeys.empty()) return fail("a root is signed: give --sign KEY");
    const std::string folder = joinPath(dir, kRootFolder);
    auto old = newestRoot(folder, c.signKeys.front());
    if (!old) return fail(old.error());

    TrustRoot next = *old;
    next.version = old->version + 1;
    next.expires = c.expires.empty() ? formatUtcTime(utcNow() + 365 * 86400) : c.expires;
    if (auto err = change(next.rootKeys, c.addRootKeys, c.removeRootKeys)) return fail(*err);
    if (auto err = change(next.manifestKeys, c.addManifestKeys, c.removeManifestKeys)) return fail(*err);
    next.rootThreshold = c.rootThreshold.value_or(old->rootThreshold);
    next.manifestThreshold = c.manifestThreshold.value_or(old->manifestThreshold);

    // Checked as a launcher checks it, so that a root it would refuse is never published.
    const std::string text = encodeRoot(next);
    auto signatures = signWithFiles(text, c.signKeys);
    if (!signatures) return fail(signatures.error());
    if (auto accepted = nextRoot(*old, text, *signatures); !accepted)
        return fail(wrap("root " + std::to_string(next.version) +
                             " (give --sign for enough keys of the current root "
                             "and of the new one)",
                         accepted.error()));

    if (auto err = makeFolders(folder)) return fail(*err);
    const std::string file = joinPath(folder, std::to_string(next.version) + ".json");
    // Signatures first: a launcher that finds the document finds them too.
    if (auto err = replaceFile(file + ".sig", *signatures)) return fail(*err);
    if (auto err = replaceFile(file, text)) return fail(*err);
    return file;
}

}  // namespace vesk::devserver
