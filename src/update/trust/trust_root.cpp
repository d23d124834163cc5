/*
 * Decodes root documents and decides whether enough keys signed given bytes. nextRoot() and
 * checkSigned() take the same path: bound the number of signatures, hash the data once, then let
 * countSigners() match keys against the signatures. nextRoot() does the matching twice over one
 * signature text, with the keys of the root it follows and with the new root's own. Counting
 * relies on key lists without duplicates, which decodeRoot() enforces through checkKeys().
 */
#include "update/trust/trust_root.h"

#include <algorithm>
#include <cctype>

#include "common/json.h"
#include "common/signature.h"
#include "common/utc_time.h"

namespace vesk {
namespace {

// Two PEM texts of one key may differ in line breaks and spaces only.
std::string keyBody(std::string_view pem) {
    std::string out;
    for (char c : pem)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Compares the keys with white space removed and sorted, so that equal ones become neighbours. A
// key listed twice would count as two signers, and a threshold of 2 could then be met by a single
// signature.
Status checkKeys(const char* name, const std::vector<std::string>& keys, std::uint32_t threshold) {
    std::vector<std::string> bodies;
    for (const auto& k : keys) bodies.push_back(keyBody(k));
    std::sort(bodies.begin(), bodies.end());
    if (std::adjacent_find(bodies.begin(), bodies.end()) != bodies.end())
        return Error(ErrorKind::Decode, std::string(name) + " lists a key twice");
    // This also refuses an empty list, since no threshold is both at least 1 and at most 0.
    if (threshold < 1 || threshold > keys.size())
        return Error(ErrorKind::Decode, std::string(name) + ": threshold " + std::to_string(threshold) +
                                            " is not between 1 and its " + std::to_string(keys.size()) + " keys");
    return std::nullopt;
}

Digest digestOf(std::string_view data) {
    Sha256 sha;
    sha.update(data.data(), data.size());
    return sha.digest();
}

// Each key signs once: more signatures than keys is padding, and checking it
// would cost a verification per key and signature.
Status checkSignatureCount(std::string_view signatures, size_t keys) {
    // The division drops an incomplete signature at the end: 130 bytes count as 2 here, and
    // countSigners() then turns the text down for its length.
    const size_t count = signatures.size() / kSignatureSize;
    if (count <= keys) return std::nullopt;
    return Error(ErrorKind::Decode, std::to_string(count) + " signatures for " + std::to_string(keys) +
                                        (keys == 1 ? " key" : " keys") + "; at most one each");
}

// Whether `threshold` keys each made one of `signatures` over the data whose
// digest is given; each key is read once, and the scope is honoured between checks.
Status countSigners(const Cancel& ctx, const Digest& digest, std::string_view signatures,
                    const std::vector<std::string>& keys, std::uint32_t threshold) {
    // Counts keys, not signatures. The threshold has to be at least 1, as checkKeys() ensures for
    // decoded roots.
    std::uint32_t signers = 0;
    Status unusableKey;
    // An empty text or one with a partial signature skips the loop, leaving no signers and so a
    // refusal below.
    if (!signatures.empty() && signatures.size() % kSignatureSize == 0)
        for (const auto& pem : keys) {
            auto key = PublicKey::read(pem);
            if (!key) {
                // One unusable key does not end the count, because the others may still reach the
                // threshold. Its error is reported only when they do not.
                unusableKey = key.error();
                continue;
            }
            for (size_t at = 0; at < signatures.size(); at += kSignatureSize) {
                if (auto err = ctx->err()) return err;
                // verify() returns a Status, so an empty result means that the signature holds.
                if (!key->verify(digest, signatures.substr(at, kSignatureSize))) {
                    ++signers;
                    // Leaving at the first match keeps a key from counting twice when it made two
                    // of the signatures.
                    break;
                }
            }
        }
    if (signers >= threshold) return std::nullopt;
    if (unusableKey) return unusableKey;
    if (threshold == 1) return Error("signature does not verify");
    return Error("signed by " + std::to_string(signers) + " of the " + std::to_string(threshold) + " keys required");
}

}  // namespace

bool sameKey(std::string_view a, std::string_view b) { return keyBody(a) == keyBody(b); }

TrustRoot loneKeyRoot(const std::string& publicKeyPem) {
    // The other members keep their defaults: version 1, both thresholds 1, no expiry and every
    // channel.
    TrustRoot r;
    r.rootKeys = {publicKeyPem};
    r.manifestKeys = {publicKeyPem};
    return r;
}

Result<TrustRoot> decodeRoot(std::string_view text) {
    auto doc = decodeWholeText(text);
    if (!doc) return fail(doc.error());
    TrustRoot r;
    // Replaces the default of 1, so that a document without a version is refused below instead of
    // passing as version 1.
    r.version = 0;
    std::optional<std::vector<std::string>> rootKeys, manifestKeys;
    ObjectReader reader(*doc);
    reader.i64("version", r.version)
        .text("expires", r.expires)
        .textList("rootKeys", rootKeys)
        .u32("rootThreshold", r.rootThreshold)
        .textList("manifestKeys", manifestKeys)
        .u32("manifestThreshold", r.manifestThreshold)
        .text("channel", r.channel);
    if (reader.error()) return fail(*reader.error());
    if (r.version < 1) return fail(ErrorKind::Decode, "no version of 1 or more");
    if (!r.expires.empty() && !parseUtcTime(r.expires))
        return fail(ErrorKind::Decode, "expires is not a UTC time such as 2027-01-31T00:00:00Z");
    // A list the document lacks stays empty and is refused by checkKeys().
    if (rootKeys) r.rootKeys = std::move(*rootKeys);
    if (manifestKeys) r.manifestKeys = std::move(*manifestKeys);
    if (auto err = checkKeys("rootKeys", r.rootKeys, r.rootThreshold)) return fail(*err);
    if (auto err = checkKeys("manifestKeys", r.manifestKeys, r.manifestThreshold)) return fail(*err);
    return r;
}

Result<TrustRoot> nextRoot(const Cancel& ctx, const TrustRoot& at, std::string_view text, std::string_view signatures) {
    auto next = decodeRoot(text);
    if (!next) return fail(next.error());
    // The number inside the signed text decides, since the name a document is served under is not
    // covered by its signatures.
    if (next->version != at.version + 1)
        return fail(ErrorKind::Decode, "the document says version " + std::to_string(next->version));
    // One signature file serves both checks: a key of either root signs it once.
    std::vector<std::string> signers = at.rootKeys;
    // Forms the union of both key lists to bound the signatures: two roots of 3 keys each that
    // share 2 allow 4. sameKey() keeps a different line layout from raising that number.
    for (const auto& k : next->rootKeys)
        if (std::none_of(signers.begin(), signers.end(), [&](const std::string& o) { return sameKey(o, k); }))
            signers.push_back(k);
    if (auto err = checkSignatureCount(signatures, signers.size())) return fail(*err);
    const Digest digest = digestOf(text);
    // Both counts must succeed: the old keys vouch for the handover, the new ones show that enough
    // of their holders can sign. The digest covers the very bytes decoded above.
    if (auto err = countSigners(ctx, digest, signatures, at.rootKeys, at.rootThreshold))
        return fail(wrap("by the keys of root " + std::to_string(at.version), *err));
    if (auto err = countSigners(ctx, digest, signatures, next->rootKeys, next->rootThreshold))
        return fail(wrap("by its own keys", *err));
    return next;
}

Status checkSigned(const Cancel& ctx, std::string_view data, std::string_view signatures,
                   const std::vector<std::string>& keys, std::uint32_t threshold) {
    if (auto err = checkSignatureCount(signatures, keys.size())) return err;
    return countSigners(ctx, digestOf(data), signatures, keys, threshold);
}

}  // namespace vesk
