/*
 * Reads the chain of root documents in a folder and words the difference between two roots for an
 * operator. verifiedChain starts from the key the launchers carry and accepts each numbered
 * document only if nextRoot can continue from the one before, so the order of the walk is what
 * carries trust forward. describeChange compares two roots without verifying anything.
 */
#include "devserver/root_chain.h"

#include <algorithm>

#include "common/fs.h"
#include "devserver/signing.h"

namespace vesk::devserver {
namespace {

// A root document or its signatures: a regular file of at most the size
// launchers read, so that a link to a device cannot stall the tool.
Result<std::optional<std::string>> readRootFile(const std::string& path) {
    auto info = statPath(path);
    if (!info) {
        // An absent file is an empty optional, not an error, because the caller decides whether it
        // marks the end of the chain or a gap.
        if (info.error().kind() == ErrorKind::NotFound) return std::nullopt;
        return fail(info.error());
    }
    if (!info->isRegular || info->size > static_cast<std::int64_t>(kRootDocumentLimit))
        return fail(path + ": not a file of at most " + std::to_string(kRootDocumentLimit >> 10) + " KiB");
    auto text = readFile(path);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The highest N of the folder's N.json files (1 when there is none).
std::int64_t highestPublished(const std::string& folder) {
    std::int64_t highest = 1;
    for (const auto& e : readFolderSorted(folder).entries) {
        // Drops the five characters of ".json". For a shorter name the subtraction wraps to a huge
        // count, which substr cuts to the whole name, and the ends_with test then turns it away.
        const std::string_view digits = std::string_view(e.name).substr(0, e.name.size() - 5);
        // At most 17 digits pass, which always fit a 64-bit integer, so stoll cannot overflow.
        // Names such as 2.json.sig do not end in .json and are ignored.
        if (e.name.ends_with(".json") && !digits.empty() && digits.size() < 18 &&
            digits.find_first_not_of("0123456789") == std::string_view::npos)
            highest = std::max<std::int64_t>(highest, std::stoll(std::string(digits)));
    }
    return highest;
}

// The fingerprint alone, or with the name of the first file in `keyFiles` (pairs of file name and
// PEM text) that holds the same key.
std::string keyName(const std::string& pem, const std::vector<std::pair<std::string, std::string>>& keyFiles) {
    std::string name = keyFingerprint(pem);
    for (const auto& [file, filePem] : keyFiles)
        if (sameKey(pem, filePem)) return name + " (" + file + ")";
    return name;
}

// Appends one role's changes to `out`. From keys A and B with threshold 1 to B and C with
// threshold 2, it lists "+ C" and "- A", then "1 kept; 2 of 2 must sign (was 1)".
void describeKeys(std::string& out, const char* role, const std::vector<std::string>& old,
                  const std::vector<std::string>& next, std::uint32_t oldThreshold, std::uint32_t nextThreshold,
                  const std::vector<std::pair<std::string, std::string>>& keyFiles) {
    // Keys are matched with sameKey, not by comparing their PEM texts here.
    auto has = [](const std::vector<std::string>& keys, const std::string& k) {
        return std::any_of(keys.begin(), keys.end(), [&](const std::string& o) { return sameKey(o, k); });
    };
    out += std::string("  ") + role + " keys:";
    size_t kept = 0;
    for (const auto& k : next)
        if (has(old, k)) ++kept;
        else out += "\n    + " + keyName(k, keyFiles);
    for (const auto& k : old)
        if (!has(next, k)) out += "\n    - " + keyName(k, keyFiles);
    out += "\n    " + std::to_string(kept) + " kept; " + std::to_string(nextThreshold) + " of " +
           std::to_string(next.size()) + " must sign";
    if (oldThreshold != nextThreshold) out += " (was " + std::to_string(oldThreshold) + ")";
    out += "\n";
}

std::string channelName(const std::string& channel) {
    return channel.empty() ? "every channel" : "channel \"" + channel + "\"";
}

}  // namespace

Result<std::vector<TrustRoot>> verifiedChain(const std::string& folder, const std::string& launcherKeyPem) {
    // Root 1 has no document in the folder: it is made from the launchers' key, so the files start
    // at 2.json and the result always holds at least one root.
    std::vector<TrustRoot> chain{loneKeyRoot(launcherKeyPem)};
    const std::int64_t highest = highestPublished(folder);
    const Cancel never = CancelScope::root();
    for (std::int64_t version = 2;; ++version) {
        const std::string file = joinPath(folder, std::to_string(version) + ".json");
        auto text = readRootFile(file);
        if (!text) return fail(text.error());
        if (!*text) {
            // The first absent number ends the chain unless a higher one exists. With 2.json and
            // 3.json the walk stops at 4 and returns three roots; with 2.json and 4.json it fails
            // at 3.
            if (version <= highest)
                return fail(file + " is missing, but root " + std::to_string(highest) +
                            " is published: launchers cannot walk past the gap");
            return chain;
        }
        auto signatures = readRootFile(file + ".sig");
        if (!signatures) return fail(signatures.error());
        if (!*signatures) return fail(file + ".sig is missing");
        // Checked against the last accepted root, so a document is added only after its
        // predecessor has been verified.
        auto next = nextRoot(never, chain.back(), **text, **signatures);
        if (!next)
            return fail(wrap(file + " does not continue the chain from the launchers' key (if the root key was "
                                    "replaced since, give --launcher-key with the key the launchers carry)",
                             next.error()));
        chain.push_back(std::move(*next));
    }
}

// Returns several lines of text, ending in a line break: root keys, manifest keys, channel and
// expiry. An old channel or threshold is mentioned only when it differs; the expiry is always that
// of `next`, "never" when empty.
std::string describeChange(const TrustRoot& old, const TrustRoot& next,
                           const std::vector<std::pair<std::string, std::string>>& keyFiles) {
    std::string out = "root " + std::to_string(next.version) + " changes root " + std::to_string(old.version) + ":\n";
    describeKeys(out, "root", old.rootKeys, next.rootKeys, old.rootThreshold, next.rootThreshold, keyFiles);
    describeKeys(out, "manifest", old.manifestKeys, next.manifestKeys, old.manifestThreshold, next.manifestThreshold,
                 keyFiles);
    out += "  for " + channelName(next.channel);
    if (old.channel != next.channel) out += " (was " + channelName(old.channel) + ")";
    out += "\n  expires " + (next.expires.empty() ? std::string("never") : next.expires) + "\n";
    return out;
}

}  // namespace vesk::devserver
