#pragma once
// What a patch run is told before it starts: how long it waits for the
// network, how often chunks in flight go on record, and the key the manifest
// must be signed with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/manifest/launcher_build.h"

namespace vesk {

// How long a run waits for the network. The defaults are what players get;
// tests shrink them so that stalls and slow peers take moments, not minutes.
struct PatchTimings {
    std::chrono::milliseconds connect{10'000};   // TCP connect
    std::chrono::milliseconds headers{20'000};   // request sent -> response headers
    std::chrono::milliseconds idle{30'000};      // a download receiving nothing
    std::chrono::milliseconds manifest{30'000};  // the whole manifest.json fetch
    std::chrono::milliseconds mirrors{10'000};   // the whole mirrors.json fetch
    std::chrono::milliseconds probe{6'000};      // one mirror's manifest.json
    std::chrono::milliseconds pauseStep{500};    // pause after failed attempt i is i x this
};

// How often a chunk in flight puts its received bytes on record (flush, then
// state file), whichever comes first: a kill loses at most this much of it.
struct RecordInterval {
    std::int64_t bytes = 8 << 20;
    std::chrono::milliseconds time{250};
};

struct PatchSettings {
    PatchTimings timings;
    RecordInterval recordEvery;
    // PEM public key at the root of what the manifest must be signed by; empty:
    // no signature asked for. `trustFile`: where what it has come to trust is kept.
    std::string manifestKey;
    std::string trustFile;
    // The channel whose manifests and roots this launcher takes; empty: the default.
    std::string channel;
    // Told the launcher builds the manifest offers; unset: nobody asks.
    std::function<void(const std::vector<LauncherBuild>&)> launcherOffer;
};

}  // namespace vesk
