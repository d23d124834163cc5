#pragma once
// What a run with a key believes: the newest root reachable from the key, a
// manifest signed by enough of that root's manifest keys, not expired, and not
// older than the last one accepted from the same server.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/cancel.h"
#include "common/error.h"
#include "update/trust/trust_root.h"

namespace vesk {

class HttpClient;

// A run's trust settings. Without a key nothing is signed, checked or stored.
struct ManifestTrust {
    std::string key;        // PEM public key: root version 1
    std::string stateFile;  // trust.json beside launcher.json
    std::string server;     // host:port whose serial floor applies
    std::string channel;    // the channel whose manifests and roots are taken; empty: the default
};

// Walks base + ".vesk-root/N.json" (and ".sig") from `root`'s version up until one
// is missing, at most kRootStepsLimit steps; each must be signed by enough
// root keys of the one before and of its own, and be for `channel` (or for
// every channel). `root` and `rootText` end at the newest accepted; on an
// error they are left as they were.
Status walkRoots(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                 const std::string& channel, TrustRoot& root, std::string& rootText);

// A manifest is `made` for one channel (empty: the default one), a root for
// one or for every channel (empty); refused when not for `channel`, the
// launcher's.
Status checkManifestChannel(const std::string& made, const std::string& channel);
Status checkRootChannel(const TrustRoot& root, const std::string& channel);

// A signed manifest's serial and expiry against the floor (the highest serial
// accepted from its server) and the clock `now` (seconds since 1970).
Status checkPublication(std::int64_t serial, const std::string& expires, std::int64_t floor, std::int64_t now);

// The root's own expiry against the clock.
Status checkRootExpiry(const TrustRoot& root, std::int64_t now);

}  // namespace vesk
