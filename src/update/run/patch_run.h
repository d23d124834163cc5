#pragma once
// One patch run: the manifest, the check of the game folder and the download
// of what is missing, with the run's live counters. It reports to its
// controller (see update/run/updater.h) through a RunObserver only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/cancel.h"
#include "common/error.h"
#include "update/assemble/executor.h"
#include "update/interface/patch_settings.h"
#include "update/interface/progress.h"
#include "update/sources/rate_limit.h"
#include "update/interface/run_observer.h"

namespace vesk {

class PatchRun {
public:
    // `bandwidth` is the player's cap, shared with every other run and
    // changeable while this one goes on; both it and `observer` outlive the run.
    PatchRun(PatchSettings settings, RateLimiter& bandwidth, RunObserver& observer)
        : settings_(std::move(settings)),
          observer_(observer),
          executor_(settings_.timings, settings_.recordEvery, bandwidth, observer) {}
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    // The whole run; returns the game executable's path. A repair hashes every
    // file again instead of trusting the digest cache.
    Result<std::string> run(const Cancel& ctx, const std::string& server, const std::string& gameDir,
                            bool repair = false);

    // Applies `change` to the controller's progress record.
    void report(const std::function<void(Progress&)>& change) { observer_.report(change); }
    // The run's byte counters (see Executor).
    std::int64_t got() const { return executor_.got(); }
    std::int64_t fetched() const { return executor_.fetched(); }
    std::int64_t wire() const { return executor_.wire(); }

private:
    friend struct UpdaterTestAccess;  // tests/support: plants counters no quick run sets up

    const PatchSettings settings_;
    RunObserver& observer_;
    Executor executor_;
};

}  // namespace vesk
