/*
 * Keeps a launcher's trust state between runs as JSON, and derives from it the root that a walk
 * starts from. readTrustState() and writeTrustState() go through the decoder and encoder here, and
 * storedRoot() chooses between the kept root and one built from the configured key. None of these
 * takes the lock, so a caller that reads, changes and writes the state must hold the descriptor
 * from lockTrustState() throughout.
 */
#include "update/trust/trust_state.h"

#include <chrono>

#include "common/json.h"
#include "common/signature.h"

namespace vesk {

Result<TrustState> decodeTrustState(std::string_view text) {
    auto doc = decodeWholeText(text);
    if (!doc) return fail(doc.error());
    TrustState s;
    ObjectReader reader(*doc);
    reader.text("anchor", s.anchor).text("root", s.root).value("serials", [&](const OrderedJson& v) -> Status {
        if (!v.is_object()) return Error(ErrorKind::Decode, "json: member \"serials\" is not an object");
        for (const auto& [server, serial] : v.items()) {
            auto n = jsonI64(serial);
            // One bad serial fails the whole state; skipping it would silently lose that server's
            // floor.
            if (!n) return Error(ErrorKind::Decode, "json: the serial of " + server + " is not a whole number");
            s.serials[server] = *n;
        }
        return std::nullopt;
    });
    if (reader.error()) return fail(*reader.error());
    return s;
}

std::string encodeTrustState(const TrustState& state) {
    Json serials = Json::object();
    for (const auto& [server, serial] : state.serials) serials[server] = serial;
    return encodeJSON(Json{{"anchor", state.anchor}, {"root", state.root}, {"serials", serials}}) + "\n";
}

Result<TrustState> readTrustState(const std::string& path) {
    auto text = readFile(path);
    if (!text) {
        // Only a file that is not found counts as an empty state. One that exists but cannot be
        // read is an error, or its serial floors would be forgotten.
        if (!statPath(path, false)) return TrustState{};  // none yet
        return fail(text.error());
    }
    auto state = decodeTrustState(*text);
    if (!state) return fail(wrap(path, state.error()));
    return state;
}

Status writeTrustState(const std::string& path, const TrustState& state) {
    return replaceFile(path, encodeTrustState(state));
}

Status storedRoot(const TrustState& state, const std::string& key, TrustRoot& root, std::string& rootText) {
    // Set first, so that the early return below leaves a usable root; an empty `rootText` marks
    // one that came from the key and not from a document.
    root = loneKeyRoot(key);
    rootText.clear();
    const std::string identity = keyIdentity(key);
    // A stored root counts only under the key it was anchored to, so a changed key starts the
    // chain afresh. The test for an empty identity keeps two keys without one from matching each
    // other.
    if (state.root.empty() || identity.empty() || keyIdentity(state.anchor) != identity) return std::nullopt;
    auto stored = decodeRoot(state.root);
    if (!stored) return stored.error();
    root = std::move(*stored);
    rootText = state.root;
    return std::nullopt;
}

Result<UniqueFd> lockTrustState(const Cancel& ctx, const std::string& path) {
    // The lock is taken on a file of its own, because writeTrustState() replaces the state file.
    const std::string lockPath = path + ".lock";
    for (;;) {
        auto held = lockFile(lockPath);
        if (!held) return fail(held.error());
        // An empty result without an error means that another holder has the lock, so the loop
        // tries again after 10 ms until `ctx` ends. The lock passes to the caller with the
        // descriptor.
        if (*held) return std::move(**held);
        // Held for a check's last step alone (no network): moments.
        if (auto err = ctx->sleepFor(std::chrono::milliseconds(10))) return fail(*err);
    }
}

}  // namespace vesk
