/*
 * Picks the serial for the next signed manifest of a folder. It gathers the public keys that may
 * vouch for the manifest served now, checks that manifest's signature against them, and reads its
 * serial only once the check has passed. The operator's own serial is then held against the served
 * one, or stands alone when the served one does not count.
 */
#include "devserver/manifest_serial.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "common/fs.h"
#include "devserver/root_chain.h"
#include "devserver/signing.h"
#include "update/manifest/manifest.h"
#include "update/trust/trust_root.h"

namespace vesk::devserver {
namespace {

// The keys whose signature makes the served manifest's serial count.
Result<std::vector<std::string>> vouchingKeys(const std::string& dir, const Signing& signing) {
    std::vector<std::string> keys;
    // The signing keys always vouch: their public halves are derived from the private key files,
    // so the operator needs no separate public key files.
    for (const auto& file : signing.keyFiles) {
        auto secret = readFile(file);
        if (!secret) return fail(secret.error());
        auto pub = publicKeyOf(*secret);
        if (!pub) return fail(wrap(file, pub.error()));
        keys.push_back(*pub);
    }
    if (signing.launcherKey.empty()) return keys;
    auto anchor = readFile(signing.launcherKey);
    if (!anchor) return fail(anchor.error());
    auto chain = verifiedChain(joinPath(dir, kRootFolder), *anchor);
    if (!chain) return fail(chain.error());
    // Every root of the chain adds its manifest keys, not just the newest, so a manifest signed
    // before a key change still counts. sameKey leaves out a key that is already in the list.
    for (const auto& root : *chain)
        for (const auto& k : root.manifestKeys)
            if (std::none_of(keys.begin(), keys.end(), [&](const std::string& o) { return sameKey(o, k); }))
                keys.push_back(k);
    return keys;
}

// The serial of dir's manifest when it verifies, else why it does not count.
std::variant<std::int64_t, std::string> servedSerial(const std::string& dir, const Signing& signing,
                                                     const std::vector<std::string>& keys) {
    const std::string file = joinPath(dir, kManifestName);
    auto text = readFile(file);
    if (!text) return file + " cannot be read (" + text.error().text() + ")";
    auto signatures = readFile(joinPath(dir, kSignatureName));
    if (!signatures) return file + " is not signed";
    // One key is enough to vouch for what this operator published; a signature
    // per key at most, as launchers take them.
    if (auto err = checkSigned(CancelScope::root(), *text, *signatures, keys, 1))
        return file + " is not signed by " + (signing.launcherKey.empty() ? "these keys" : "a key of its root chain") +
               " (" + err->text() + ")";
    // Decoded only after the signature check, so the serial comes from text that one of the keys
    // signed.
    Manifest m;
    if (auto err = decodeManifest(*text, m)) return file + ": " + err->text();
    if (m.serial < 1) return file + " has no serial";
    return m.serial;
}

}  // namespace

Result<std::int64_t> nextManifestSerial(const std::string& dir, const Signing& signing) {
    auto keys = vouchingKeys(dir, signing);
    if (!keys) return fail(keys.error());
    auto served = servedSerial(dir, signing, *keys);
    if (auto* reason = std::get_if<std::string>(&served)) {
        // With nothing to compare against, the operator's serial is taken as given; without one
        // there is no base to count from, and the call fails.
        if (signing.serial > 0) return signing.serial;
        return fail(*reason +
                    ", so its serial cannot be trusted. Give --serial N: one more than the last serial you "
                    "published (the first signed manifest: 1); or, after a change of manifest keys, --launcher-key "
                    "with the key the launchers carry, so that the keys of the root chain can vouch for it");
    }
    const std::int64_t last = std::get<std::int64_t>(served);
    // Tested before the addition below, because last + 1 would overflow a signed integer here. It
    // also applies to a given serial, since none could be higher.
    if (last == std::numeric_limits<std::int64_t>::max())
        return fail("the manifest served now has serial " + std::to_string(last) +
                    ", the highest there is: launchers that took it accept no later one; they must be installed "
                    "again with a new key");
    if (signing.serial == 0) return last + 1;
    // With serial 7 served, a given 7 is refused and 9 is accepted: gaps are allowed, repeats are
    // not.
    if (signing.serial <= last)
        return fail("--serial " + std::to_string(signing.serial) + " does not rise above serial " +
                    std::to_string(last) + " of the manifest served now; launchers that took it would refuse it");
    return signing.serial;
}

}  // namespace vesk::devserver
