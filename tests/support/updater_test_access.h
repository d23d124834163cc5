#pragma once
// Test-only access to the patcher's private state, for tests that plant what
// no quick run sets up: old speed samples, files in flight, the counters of a
// run, the executable of a good run, and a stop hook that journals instead of
// cancelling.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/run/updater.h"

namespace vesk {

struct UpdaterTestAccess {
    static void setExecutable(Updater& u, std::string exe) {
        std::lock_guard lock(u.mu_);
        u.exe_ = std::move(exe);
    }
    static void setCancel(Updater& u, std::function<void()> cancel) {
        std::lock_guard lock(u.mu_);
        u.cancel_ = std::move(cancel);
    }
    // The counters of a run in progress; only while no run is busy.
    static void setCounters(Updater& u, std::int64_t got, std::int64_t fetched) {
        std::lock_guard lock(u.mu_);
        if (!u.run_) u.run_ = std::make_unique<PatchRun>(u.settings_, u.bandwidth_, u);
        u.run_->executor_.got_ = got;
        u.run_->executor_.fetched_ = fetched;
    }
    // Only while nothing else uses `u`.
    static std::vector<SpeedSample>& samples(Updater& u) { return u.samples_; }
    static std::map<std::string, std::shared_ptr<ActiveFile>>& active(Updater& u) { return u.active_; }
};

}  // namespace vesk
