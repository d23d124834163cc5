#pragma once
// Where a run downloads from: the patch server and the mirrors that serve the
// same version, found by probing every mirror the server lists.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"

namespace vesk {

class HttpClient;

// One download base ("http://host/patch/" or a mirror's), always ending in "/".
struct Source {
    explicit Source(std::string b) : base(std::move(b)) {}
    std::string base;
    std::atomic<std::int32_t> fails{0};  // failed attempts since the last success
    std::atomic<std::int32_t> busy{0};   // attempts now running against it
};

// mirrors.json is outside the manifest's signature: however long it is, a run
// asks only this many mirrors.
inline constexpr size_t kMirrorsTaken = 16;

// The mirrors of a mirrors.json worth probing: the http(s) bases, each ending
// in "/", the first kMirrorsTaken distinct ones in the list's order. What is
// left out is logged.
std::vector<std::string> mirrorsToProbe(const std::vector<std::string>& listed);

// The patch server first, then every mirror of the same version, in the order
// their probes answered. Problems with mirrors are never errors, with one
// exception: given `listSha256` (a signed manifest's), mirrors.json is asked
// for only when it is not empty, and a list of other bytes fails the run.
Result<std::vector<std::shared_ptr<Source>>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                                     const std::string& version,
                                                     const std::optional<std::string>& listSha256,
                                                     std::chrono::milliseconds listTimeout,
                                                     std::chrono::milliseconds probeTimeout);

}  // namespace vesk
