#pragma once
// The patcher's shared state: the progress record the page polls, the run's
// cancel function, the game executable found by the last good run, and the
// live counters of the download.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace vesk {

// The patcher's state as the page sees it; also the reply of /api/progress.
struct progress {
    std::string Phase;  // "", "manifest", "check", "download", "done", "error"
    std::string File;
    std::int64_t FileDone = 0;
    std::int64_t FileSize = 0;
    std::int64_t Done = 0;
    std::int64_t Total = 0;
    std::int64_t Fetched = 0;
    std::int64_t Need = 0;
    std::int64_t Got = 0;
    std::int64_t Files = 0;
    std::int64_t FilesOK = 0;
    std::int64_t Speed = 0;
    std::int64_t ETA = 0;
    std::int64_t Sources = 0;
    std::string Version;
    std::string Error;

    // The sixteen members in record order.
    OrderedJson toJSON() const;
};

// One speed sample: the value of `fetched` at time `t`.
struct sample {
    std::chrono::system_clock::time_point t;
    std::int64_t n = 0;
};

// Live counters of one file being downloaded.
struct active {
    std::int64_t size = 0;
    std::atomic<std::int64_t> done{0};
    std::chrono::system_clock::time_point since;  // guarded by updater::mu
};

struct updater {
    std::mutex mu;
    progress p;
    std::function<void()> cancel;
    std::string exe;
    std::atomic<std::int64_t> got{0};
    std::atomic<std::int64_t> fetched{0};
    std::vector<sample> samples;
    std::map<std::string, std::shared_ptr<::vesk::active>> active;

    // Cancels the run started last, if any; does not wait for it.
    void stop();
    // Applies `change` to the stored record under the lock.
    void set(const std::function<void(progress&)>& change);
    // A snapshot with speed, time left and the current download filled in.
    progress get();
};

}  // namespace vesk
