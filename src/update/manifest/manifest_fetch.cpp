// The manifest names the program the launcher starts: with a key configured,
// only a current manifest signed under the newest root is believed.
#include "common/utc_time.h"
#include "update/manifest/manifest.h"
#include "update/trust/manifest_trust.h"
#include "update/sources/patch_http.h"
#include "update/trust/trust_state.h"

namespace vesk {
namespace {

// The manifest `body` against the trust state as it is now, under its lock:
// the other check (the self-update's, or another launcher's) may have learnt
// a newer root or a higher floor since `root` was walked. What both learnt is
// kept. A failure of the state itself goes to `stateError` too.
Status acceptSigned(const Cancel& ctx, const ManifestTrust& trust, std::string_view body, std::string_view signatures,
                    TrustRoot root, std::string rootText, std::int64_t now, Manifest& out, Status& stateError) {
    // Stores the error for fetchSigned as well as returning it, so that a failure of the local
    // state can be told from a refused manifest.
    auto stateFailed = [&](Error err) -> Status { return stateError = std::move(err); };
    // Held until return, so that the read, the checks and the write below are one step to other
    // holders of the lock.
    auto lock = lockTrustState(ctx, trust.stateFile);
    if (!lock) return stateFailed(wrap("trust state", lock.error()));
    auto state = readTrustState(trust.stateFile);
    if (!state) return stateFailed(wrap("trust state", state.error()));
    TrustRoot stored;
    std::string storedText;
    if (auto err = storedRoot(*state, trust.key, stored, storedText))
        return stateFailed(wrap("trust state " + trust.stateFile, *err));
    // The stored root replaces the walked one only when its version is higher. Its channel and
    // expiry are checked here because fetchSigned checked those of the walked root. Text and root
    // move together, since the text is what gets saved.
    if (stored.version > root.version) {
        if (auto err = checkRootChannel(stored, trust.channel))
            return wrap("root " + std::to_string(stored.version), *err);
        if (auto err = checkRootExpiry(stored, now)) return err;
        root = std::move(stored);
        rootText = std::move(storedText);
    }
    // The signatures are checked over the raw bytes before decoding, so unsigned text does not
    // reach the decoder.
    if (auto err = checkSigned(ctx, body, signatures, root.manifestKeys, root.manifestThreshold)) return err;
    // This fills `out` before the channel, serial and expiry are checked, so a caller may use
    // `out` only when the whole fetch succeeds.
    if (auto err = decodeManifest(body, out)) return err;
    if (auto err = checkManifestChannel(out.channel, trust.channel)) return err;
    // The floor is the serial kept for this server; a server not seen before starts at 0.
    auto floor = state->serials.find(trust.server);
    if (auto err = checkPublication(out.serial, out.expires, floor == state->serials.end() ? 0 : floor->second, now))
        return err;

    TrustState next = *state;
    next.anchor = trust.key;
    next.root = rootText;
    // The serial kept does not go down: with 7 stored, a manifest of serial 9 leaves 9. A new
    // server's entry is created as 0 by the lookup.
    next.serials[trust.server] = std::max(out.serial, next.serials[trust.server]);
    // Comparing the encoded forms spares a write when nothing was learnt.
    if (encodeTrustState(next) == encodeTrustState(*state)) return std::nullopt;
    if (auto err = writeTrustState(trust.stateFile, next)) return stateFailed(wrap("trust state", *err));
    return std::nullopt;
}

// Works in a fixed order: stored root, walk to newer roots, expiry of the root reached,
// signatures, manifest. The lock is not taken here but in acceptSigned, after the downloads, which
// is why the state is read a second time there.
Status fetchSigned(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                   const ManifestTrust& trust, Manifest& out) {
    auto state = readTrustState(trust.stateFile);
    if (!state) return wrap("trust state", state.error());
    TrustRoot root;
    std::string rootText;
    if (auto err = storedRoot(*state, trust.key, root, rootText)) return wrap("trust state " + trust.stateFile, *err);
    if (auto err = checkRootChannel(root, trust.channel)) return wrap("root " + std::to_string(root.version), *err);
    if (auto err = walkRoots(ctx, client, base, timeout, trust.channel, root, rootText)) return err;
    const std::int64_t now = utcNow();
    if (auto err = checkRootExpiry(root, now)) return err;

    std::string signatures;
    // The signatures are copied out because they are needed in the callback of the next request.
    auto keep = [&](std::string_view body) -> Status {
        signatures = body;
        return std::nullopt;
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json.sig", timeout, keep))
        return wrap("manifest signature", *err);
    Status stateError;
    auto accept = [&](std::string_view body) {
        // `root` and `rootText` are passed by value, so acceptSigned can replace its own copies
        // and leave the walked ones as they are.
        return acceptSigned(ctx, trust, body, signatures, root, rootText, now, out, stateError);
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json", timeout, accept))
        return stateError ? stateError : wrap("manifest", *err);
    return std::nullopt;
}

}  // namespace

Status fetchManifest(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                     const ManifestTrust& trust, Manifest& out) {
    if (!trust.key.empty()) return fetchSigned(ctx, client, base, timeout, trust, out);
    auto decode = [&](std::string_view body) -> Status {
        if (auto err = decodeManifest(body, out)) return err;
        return checkManifestChannel(out.channel, trust.channel);
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json", timeout, decode)) return wrap("manifest", *err);
    return std::nullopt;
}

}  // namespace vesk
