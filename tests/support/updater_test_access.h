#pragma once
// Test-only access to the patcher's private state, for tests that plant what
// no quick run sets up: old speed samples, files in flight, the executable of
// a good run, and a stop hook that journals instead of cancelling.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/updater.h"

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
    // Only while nothing else uses `u`.
    static std::vector<SpeedSample>& samples(Updater& u) { return u.samples_; }
    static std::map<std::string, std::shared_ptr<ActiveFile>>& active(Updater& u) { return u.active_; }
};

}  // namespace vesk
