// The manifest names the program the launcher starts: with a key configured,
// only a current manifest signed under the newest root is believed.
#include "common/utc_time.h"
#include "update/manifest.h"
#include "update/manifest_trust.h"
#include "update/patch_http.h"
#include "update/trust_state.h"

namespace vesk {
namespace {

// Settles the root first, then the signatures, then the manifest, and stores the new trust state
// last. `out` is decoded into directly, so after an error it may be partly filled and must not be
// used.
Status fetchSigned(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                   const ManifestTrust& trust, Manifest& out) {
    auto state = readTrustState(trust.stateFile);
    if (!state) return wrap("trust state", state.error());
    // A stored root counts only for the key it was walked from.
    TrustRoot root = loneKeyRoot(trust.key);
    // Stays empty while the root is just the configured key.
    std::string rootText;
    if (state->anchor == trust.key && !state->root.empty()) {
        auto stored = decodeRoot(state->root);
        if (!stored) return wrap("trust state " + trust.stateFile, stored.error());
        root = std::move(*stored);
        rootText = state->root;
    }
    if (auto err = checkRootChannel(root, trust.channel)) return wrap("root " + std::to_string(root.version), *err);
    if (auto err = walkRoots(ctx, client, base, timeout, trust.channel, root, rootText)) return err;
    const std::int64_t now = utcNow();
    if (auto err = checkRootExpiry(root, now)) return err;

    std::string signatures;
    auto keep = [&](std::string_view body) -> Status {
        signatures = body;
        return std::nullopt;
    };
    // The signatures come before the manifest, because `decode` needs them the moment the body
    // arrives.
    if (auto err = getJSON(ctx, client, base + "manifest.json.sig", timeout, keep))
        return wrap("manifest signature", *err);
    // The signature check runs on the raw body before any of it is parsed; the channel and serial
    // checks need the decoded fields.
    auto decode = [&](std::string_view body) -> Status {
        if (auto err = checkSigned(ctx, body, signatures, root.manifestKeys, root.manifestThreshold)) return err;
        if (auto err = decodeManifest(body, out)) return err;
        if (auto err = checkManifestChannel(out, trust.channel)) return err;
        auto floor = state->serials.find(trust.server);
        return checkPublication(out, floor == state->serials.end() ? 0 : floor->second, now);
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json", timeout, decode)) return wrap("manifest", *err);

    // Reached only with an accepted manifest: after a failure above, newly walked roots are not
    // stored and are walked again next time.
    TrustState next = *state;
    next.anchor = trust.key;
    next.root = rootText;
    // The stored serial never goes down: 12 accepted over a stored 9 stores 12, and a server seen
    // for the first time starts from 0.
    next.serials[trust.server] = std::max(out.serial, next.serials[trust.server]);
    // Comparing the encoded forms spares a write when nothing changed.
    if (encodeTrustState(next) == encodeTrustState(*state)) return std::nullopt;
    if (auto err = writeTrustState(trust.stateFile, next)) return wrap("trust state", *err);
    return std::nullopt;
}

}  // namespace

// Without a key, the manifest is only decoded and its channel checked; no signature, serial or
// trust state comes into play.
Status fetchManifest(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                     const ManifestTrust& trust, Manifest& out) {
    if (!trust.key.empty()) return fetchSigned(ctx, client, base, timeout, trust, out);
    auto decode = [&](std::string_view body) -> Status {
        if (auto err = decodeManifest(body, out)) return err;
        return checkManifestChannel(out, trust.channel);
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json", timeout, decode)) return wrap("manifest", *err);
    return std::nullopt;
}

}  // namespace vesk
