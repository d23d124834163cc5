#pragma once
// The launcher updates itself: at start, when the signed manifest offers a
// newer build for this platform, it is downloaded beside the executable,
// swapped in once the launcher has ended its page, and started with the same
// arguments; the new one must answer within a bounded time or the old one
// comes back and that version is never tried again. Without a manifest key the
// launcher never replaces itself. The files and their states: self_update_files.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.h"
#include "common/fs.h"
#include "common/json.h"
#include "host/self_update_files.h"
#include "update/manifest/launcher_build.h"
#include "update/trust/manifest_trust.h"
#include "update/interface/patch_settings.h"

namespace vesk {

// What the page shows about the launcher's own update.
struct SelfUpdateStatus {
    // "" nothing to say; "checking", "downloading", "restarting", "updated"
    // (this is the new version), "reverted" (`version` failed and the old one
    // is back), "package" (`version` is available from the system's package
    // source), "later" (installed at the next start), "failed" (`message`).
    std::string phase;
    std::string version;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::string message;
    Json toJSON() const;
};

class SelfUpdate {
public:
    // The environment variable with which one launcher tells the next what it
    // is: "trial" (a new version to prove itself), "reverted:V", "failed:V"
    // (V could not be put in place; tried again at the next start) or
    // "restart". Read and removed at start: nothing the launcher starts
    // inherits it.
    static constexpr const char* kHandOverVariable = "VESK_LAUNCHER_UPDATE";

    SelfUpdate() = default;
    ~SelfUpdate();
    SelfUpdate(const SelfUpdate&) = delete;
    SelfUpdate& operator=(const SelfUpdate&) = delete;

    // The running program: its path, its arguments, its version. Without a
    // path (the system cannot say) nothing here acts.
    void setProgram(std::string exe, std::vector<std::string> args, std::string version);
    // How long a new version has to answer.
    void setTrialLimit(std::chrono::milliseconds limit) { trialLimit_ = limit; }

    // First thing at start: finishes or undoes a swap a kill interrupted and
    // removes leftovers, under the update lock (waiting for a swap and trial
    // under way). True when this process must end: it was the unproven
    // version and has started the old one in its place.
    bool recover();
    // Started by a launcher handing over to this one, which may still be ending.
    bool startedByUpdate() const { return startedByUpdate_; }
    // A new version on trial answers through its API: the proof of life.
    bool onTrial() const { return trial_; }
    void apiAnswered();

    // With a key: fetches the signed manifest, trusted as the patcher trusts
    // it (root keys, serial floor, expiry), and, when it offers a newer
    // build, downloads it on a task of its own. Once it is verified and
    // `idle()` says no patch run is under way, `end()` asks the launcher to
    // end; handOver() then finishes the update. Otherwise it waits for the
    // next start.
    void startCheck(const ManifestTrust& trust, const PatchTimings& timings, std::function<bool()> idle,
                    std::function<void()> end);
    // Without a key: what the patcher's manifest offers is only logged, once.
    void noteOffer(const std::vector<LauncherBuild>& offered);

    SelfUpdateStatus status() const;
    bool handOverPending() const { return pending_; }
    // After the page, the listener and the patcher have ended: swaps the new
    // build in, starts it with the same arguments and waits for its proof of
    // life; keeps it, or puts the old one back and starts that. The process's
    // exit status.
    int handOver();

private:
    void check(const ManifestTrust& trust, const PatchTimings& timings, const std::function<bool()>& idle,
               const std::function<void()>& end);
    void set(const std::function<void(SelfUpdateStatus&)>& change);
    bool restart(const std::string& value);
    bool installable(const LauncherBuild& build);
    bool takeLock(std::chrono::milliseconds wait);
    int giveUp(const std::string& version, const Error& err, bool swapped);

    SelfUpdateFiles files_;
    std::vector<std::string> args_;
    std::string version_;
    bool startedByUpdate_ = false;
    bool trial_ = false;
    bool heldBack_ = false;  // the last hand-over failed: no new attempt in this run
    std::optional<UniqueFd> lock_;
    std::chrono::milliseconds trialLimit_{30'000};
    std::atomic<bool> answered_{false};
    std::atomic<bool> noted_{false};
    std::atomic<bool> pending_{false};
    std::optional<LauncherBuild> build_;  // set before pending_

    mutable std::mutex mu_;
    SelfUpdateStatus status_;
    std::atomic<std::int64_t> done_{0};

    Cancel cancel_ = CancelScope::root();
    std::thread task_;
};

}  // namespace vesk
