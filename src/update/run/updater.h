#pragma once
// The controller of patch runs: it starts, stops, pauses and halts them, owns
// the run's thread, keeps the progress record the page polls (with the speed
// samples and the files in flight behind its snapshot), and remembers the game
// executable found by the last good run. One run's work is update/run/patch_run.h.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/run/patch_run.h"
#include "update/interface/patch_settings.h"
#include "update/interface/progress.h"
#include "update/sources/rate_limit.h"
#include "update/interface/run_observer.h"

namespace vesk {

// One speed sample: the value of `fetched` at time `t`. On the steady clock, so
// a change of the system time never makes a speed negative or huge.
struct SpeedSample {
    std::chrono::steady_clock::time_point t;
    std::int64_t n = 0;
};

// The live counters of a run (see PatchRun).
struct RunCounters {
    std::int64_t got = 0;
    std::int64_t fetched = 0;
};

class Updater : public RunObserver {
public:
    Updater() = default;
    // Stops a busy run and waits for it, so nothing outlives the record.
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts a run on a task of its own unless one is busy. A repair run hashes
    // every file again instead of trusting the digest cache.
    void start(const std::string& server, const std::string& gameDir, bool repair = false);
    // Cancels the run started last, if any; does not wait for it.
    void stop();
    // Cancels the run started last and waits up to `limit` for its end, by
    // which its downloads have put what they received on record. True when
    // no run is busy any more.
    bool halt(std::chrono::milliseconds limit);
    // Stops a busy run the way stop() does, keeping every partial file, waits
    // until it has ended and leaves it in phase "paused", from which start()
    // continues. Does nothing when no run is busy.
    void pause();

    // Applies `change` to the stored record under the lock.
    void set(const std::function<void(Progress&)>& change);
    // A snapshot with speed, time left and the current download filled in.
    Progress get();
    // The counters of the run started last; zero before one.
    RunCounters counters();
    // The game executable found by the last good run; empty before one and
    // from the start of any later run until that one ends well.
    std::string executable();

    // Settings of the runs started from now on.
    void setTimings(const PatchTimings& timings);
    void setRecordInterval(RecordInterval every);
    // The key manifests must be signed under, the file (beside launcher.json)
    // that keeps the newest root and the serials accepted, and the channel
    // whose manifests are taken (empty: the default one).
    void setManifestKey(std::string pem, std::string trustFile, std::string channel = "");
    void setLauncherOffer(std::function<void(const std::vector<LauncherBuild>&)> told);
    // The player's download cap in bytes per second, 0 for none; applies at
    // once, to a run in progress too.
    void setBandwidth(std::int64_t bytesPerSecond) { bandwidth_.setRate(bytesPerSecond); }
    std::int64_t bandwidth() const { return bandwidth_.rate(); }

private:
    friend struct UpdaterTestAccess;  // tests/support: plants state no quick run sets up

    // What the run reports; each takes `mu_`.
    void report(const std::function<void(Progress&)>& change) override { set(change); }
    void fileStarted(const std::string& path, const std::shared_ptr<ActiveFile>& counters) override;
    void fileEnded(const std::string& path) override;

    bool busy() const;  // under `mu_`

    RateLimiter bandwidth_;  // its own lock: transfers book bytes without `mu_`

    std::mutex mu_;  // guards what follows
    PatchSettings settings_;
    Progress progress_;
    std::function<void()> cancel_;  // cancels the run started last
    std::string exe_;
    std::vector<SpeedSample> samples_;
    std::map<std::string, std::shared_ptr<ActiveFile>> active_;
    bool pausing_ = false;           // the busy run ends as "paused"
    std::unique_ptr<PatchRun> run_;  // the run started last; replaced once its task has ended

    std::thread runner_;             // the task of the run started last
    std::condition_variable ended_;  // a run published its outcome
};

}  // namespace vesk
