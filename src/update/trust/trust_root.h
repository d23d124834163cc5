#pragma once
// Roots of trust: which keys may sign the manifest, how many of them must,
// and which keys may publish the next root. The key that ships with the
// launcher is root version 1, listing itself for both; later versions are
// documents of the patch server (root/N.json), each signed by enough keys of
// the one before and of itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"

namespace vesk {

// Root version N is published as kRootFolder/N.json, its signatures as N.json.sig.
inline constexpr const char* kRootFolder = ".vesk-root";
// A root document or its signatures longer than this is refused unread.
inline constexpr std::size_t kRootDocumentLimit = 64u << 10;
// New root versions walked in one run at most; more is refused.
inline constexpr int kRootStepsLimit = 16;

struct TrustRoot {
    std::int64_t version = 1;
    std::string expires;  // RFC 3339 UTC; empty: never
    std::vector<std::string> rootKeys;
    std::uint32_t rootThreshold = 1;
    std::vector<std::string> manifestKeys;
    std::uint32_t manifestThreshold = 1;
    // The channel (realm, test server, region) this root is for; empty: every
    // channel. Where one root key signs several servers, a root of one must
    // not steer the launchers of another.
    std::string channel;
};

// Whether two PEM texts are the same key (they may differ in line breaks).
bool sameKey(std::string_view a, std::string_view b);

// Root version 1 of a launcher that has a single key.
TrustRoot loneKeyRoot(const std::string& publicKeyPem);

// A root document: version >= 1, key lists of distinct PEM keys that are not
// empty, thresholds from 1 to the size of their list, `expires` valid when
// given, `channel` a text when given.
Result<TrustRoot> decodeRoot(std::string_view text);

// Root version at.version + 1 from its text and signatures: accepted only
// when signed by enough root keys of `at` and of its own, with no more
// signatures than the two roots have root keys between them.
Result<TrustRoot> nextRoot(const Cancel& ctx, const TrustRoot& at, std::string_view text, std::string_view signatures);

// Nothing when at least `threshold` distinct keys of `keys` each made one of
// `signatures` (64-byte raw signatures, back to back) over `data`. Refusals:
// "signature does not verify" when one was needed, else "signed by N of the
// T keys required"; a key that cannot be used is named as such; more
// signatures than keys are refused unchecked. Ends early when `ctx` does.
Status checkSigned(const Cancel& ctx, std::string_view data, std::string_view signatures,
                   const std::vector<std::string>& keys, std::uint32_t threshold);

}  // namespace vesk
