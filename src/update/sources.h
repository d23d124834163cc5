#pragma once
// Where a run downloads from: the patch server and the mirrors that serve the
// same version, found by probing every mirror the server lists.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.h"

namespace vesk {

class HttpClient;

// One download base ("http://host/patch/" or a mirror's), always ending in "/".
struct Source {
    explicit Source(std::string b) : base(std::move(b)) {}
    std::string base;
    std::atomic<std::int32_t> fails{0};  // failed attempts since the last success
    std::atomic<std::int32_t> busy{0};   // attempts now running against it
};

// The patch server first, then every mirror of the same version, in the order
// their probes answered. Problems with mirrors are never errors.
std::vector<std::shared_ptr<Source>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                             const std::string& version, std::chrono::milliseconds listTimeout,
                                             std::chrono::milliseconds probeTimeout);

}  // namespace vesk
