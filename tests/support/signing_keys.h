#pragma once
// Operator keys and signed publications for the tests of signed manifests,
// made with the operator's own tools (link vesk_devserver_lib).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "devserver/signing.h"
#include "support/temp_dir.h"

namespace vesk::testing {

struct KeyPair {
    std::string secretFile;
    std::string secret;
    std::string publicPem;
};

inline KeyPair makeKey(const TempDir& dir, const std::string& name) {
    KeyPair k{dir / name, "", ""};
    EXPECT_FALSE(devserver::writeKeyPair(k.secretFile));
    k.secret = *readFile(k.secretFile);
    k.publicPem = *readFile(k.secretFile + ".pub");
    return k;
}

// Signatures of `data` by each key, back to back.
inline std::string sign(std::string_view data, const std::vector<const KeyPair*>& keys) {
    std::string out;
    for (const auto* k : keys) out += *devserver::signDetached(data, k->secret);
    return out;
}
inline std::string sign(std::string_view data, const KeyPair& k) { return sign(data, {&k}); }

inline constexpr const char* kFarExpiry = "2099-01-01T00:00:00Z";

// `manifest` as a signed publication: with a serial, an expiry and, when
// given, the digest of its mirror list.
inline std::string publication(std::string_view manifest, std::int64_t serial, const std::string& expires = kFarExpiry,
                               const std::string& mirrorsSha256 = "") {
    auto doc = *decodeWholeText(manifest);
    doc["serial"] = serial;
    doc["expires"] = expires;
    if (!mirrorsSha256.empty()) doc["mirrorsSha256"] = mirrorsSha256;
    return encodeJSON(doc);
}

}  // namespace vesk::testing
