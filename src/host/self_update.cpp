#include "host/self_update.h"

#include <algorithm>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/log.h"
#include "platform/environment.h"
#include "platform/successor.h"
#include "update/self/launcher_download.h"
#include "update/manifest/manifest.h"
#include "update/sources/patch_http.h"
#include "update/sources/sources.h"

namespace vesk {
namespace {

// A virus scanner or an indexer may hold a file for a few seconds: a step of
// the hand-over that fails is tried again for a while before it gives up.
constexpr std::chrono::seconds kRetryFor{20};

Status retried(const std::function<Status()>& step) {
    const auto until = std::chrono::steady_clock::now() + kRetryFor;
    auto pause = std::chrono::milliseconds(100);
    for (bool first = true;; first = false) {
        Status err = step();
        if (!err || std::chrono::steady_clock::now() >= until) return err;
        if (first) logLine("launcher update: " + err->text() + "; trying again");
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
    }
}

Result<Successor> startRetried(const std::string& exe, const std::vector<std::string>& args, const char* variable,
                               const std::string& value) {
    std::optional<Successor> started;
    Status err = retried([&]() -> Status {
        auto next = Successor::start(exe, args, variable, value);
        if (!next) return next.error();
        started = std::move(*next);
        return std::nullopt;
    });
    if (err) return fail(*err);
    return std::move(*started);
}

}  // namespace

Json SelfUpdateStatus::toJSON() const {
    return Json{{"phase", phase}, {"version", version}, {"done", done}, {"total", total}, {"message", message}};
}

SelfUpdate::~SelfUpdate() {
    cancel_->cancel();
    if (task_.joinable()) task_.join();
}

void SelfUpdate::setProgram(std::string exe, std::vector<std::string> args, std::string version) {
    files_.exe = std::move(exe);
    args_ = std::move(args);
    version_ = std::move(version);
    const std::string handOver = environmentValue(kHandOverVariable);
    // The game, and a launcher it may start, are not part of this hand-over.
    removeEnvironmentValue(kHandOverVariable);
    startedByUpdate_ = !handOver.empty();
    trial_ = handOver == "trial";
    if (handOver.starts_with("failed:")) {
        heldBack_ = true;
        set([&](SelfUpdateStatus& s) {
            s.phase = "failed";
            s.version = handOver.substr(7);
            s.message = "version " + s.version + " could not be put in place; it is tried again at the next start";
        });
    }
    if (handOver.starts_with("reverted:")) {
        const std::string failed = handOver.substr(9);
        set([&](SelfUpdateStatus& s) {
            s.phase = "reverted";
            s.version = failed;
        });
    }
}

bool SelfUpdate::recover() {
    // A copy in a folder this user cannot write has nothing of a swap beside it.
    if (files_.exe.empty() || trial_ || !folderWritable(folderOf(files_.exe))) return false;
    // Nothing beside the program: nothing to recover, and no lock file left in
    // a folder a package manager owns. A hand-over writes its swap record only
    // once it holds the lock, so a start that finds one waits for it below.
    if (!files_.swapLeftovers()) return false;
    // A swap and its trial take seconds at most; a holder that outlasts this
    // is left alone, and a later start recovers.
    if (!takeLock(trialLimit_ + 2 * kRetryFor + std::chrono::seconds(30))) return false;
    if (recoverAtStart(files_, version_) == Recovery::RestartOld && restart("restart")) return true;
    lock_.reset();
    return false;
}

bool SelfUpdate::takeLock(std::chrono::milliseconds wait) {
    auto got = files_.takeLock(
        wait, [&] { logLine("launcher update: waiting for the launcher that is updating " + files_.exe); });
    if (!got) logLine("launcher update: " + got.error().text());
    else if (!*got) logLine("launcher update: another launcher is still updating " + files_.exe + "; leaving it alone");
    else lock_ = std::move(*got);
    return lock_.has_value();
}

void SelfUpdate::apiAnswered() {
    if (!trial_ || answered_.exchange(true)) return;
    if (auto err = files_.recordReady(version_)) {
        logLine("launcher update: " + err->text());
        return;
    }
    set([&](SelfUpdateStatus& s) {
        s.phase = "updated";
        s.version = version_;
    });
}

void SelfUpdate::noteOffer(const std::vector<LauncherBuild>& offered) {
    if (files_.exe.empty() || trial_) return;
    auto build = newerBuild(offered, thisPlatform(), version_);
    if (!build || noted_.exchange(true) || !installable(*build)) return;
    logLine("launcher update: version " + build->version +
            " is offered, but this launcher has no manifest key and does not replace itself with unsigned code");
}

// A copy the player may not replace (a package's) only says where the new
// version comes from.
bool SelfUpdate::installable(const LauncherBuild& build) {
    // The package's starter names the per-user folder; the program's own is the system's.
    if (folderWritable(folderOf(files_.exe)) && environmentValue("VESK_LAUNCHER_HOME").empty()) return true;
    logLine("launcher update: version " + build.version +
            " is available; this launcher was installed by the system's package manager, so update it from the "
            "system's package source");
    set([&](SelfUpdateStatus& s) {
        s.phase = "package";
        s.version = build.version;
    });
    return false;
}

void SelfUpdate::startCheck(const ManifestTrust& trust, const PatchTimings& timings, std::function<bool()> idle,
                            std::function<void()> end) {
    if (files_.exe.empty() || trial_ || heldBack_ || trust.key.empty() || thisPlatform().empty()) return;
    task_ = std::thread(
        [this, trust, timings, idle = std::move(idle), end = std::move(end)] { check(trust, timings, idle, end); });
}

void SelfUpdate::check(const ManifestTrust& trust, const PatchTimings& timings, const std::function<bool()>& idle,
                       const std::function<void()>& end) {
    // A revert the last start made stays on the page.
    set([](SelfUpdateStatus& s) {
        if (s.phase.empty()) s.phase = "checking";
    });
    HttpClient client(patchClientOptions(timings.connect, timings.headers));
    const std::string base = "http://" + trust.server + "/patch/";
    Manifest m;
    if (auto err = fetchManifest(cancel_, client, base, timings.manifest, trust, m)) {
        // The patcher meets the same error and shows it; the launcher stays as it is.
        logLine("launcher update: " + err->text());
        set([](SelfUpdateStatus& s) { s = {}; });
        return;
    }
    auto build = newerBuild(m.launchers, thisPlatform(), version_);
    const bool skipped = build && files_.skipped(build->version);
    files_.removeParts(build && !skipped ? build->version : "");
    if (!build || skipped || !installable(*build)) {
        if (skipped) logLine("launcher update: version " + build->version + " failed to start before; not tried again");
        else if (!build) logLine("launcher update: no newer version offered; this is " + version_);
        set([&](SelfUpdateStatus& s) {
            if (s.phase == "checking") s = {};
        });
        return;
    }
    logLine("launcher update: downloading version " + build->version);
    set([&](SelfUpdateStatus& s) {
        s.phase = "downloading";
        s.version = build->version;
        s.total = build->size;
    });
    auto from = sources(cancel_, client, base, m.version, m.mirrorsSha256, timings.mirrors, timings.probe);
    const std::string part = files_.part(build->version);
    Status err = from ? downloadLauncherBuild(cancel_, client, *from, *build, part, done_, timings.idle) : from.error();
    if (err) {
        logLine(err->text());
        set([&](SelfUpdateStatus& s) {
            s.phase = "failed";
            s.message = err->text();
        });
        return;
    }
    if (!idle()) {
        logLine("launcher update: version " + build->version + " is ready and goes in at the next start");
        set([](SelfUpdateStatus& s) { s.phase = "later"; });
        return;
    }
    set([](SelfUpdateStatus& s) { s.phase = "restarting"; });
    build_ = *build;
    pending_ = true;
    end();
}

int SelfUpdate::handOver() {
    const LauncherBuild build = *build_;
    const std::string to = build.version;
    // Held until this process ends: a start meanwhile waits rather than undo the trial.
    if (!takeLock(std::chrono::seconds(10)))
        return giveUp(to, Error(ErrorKind::Io, "another launcher holds " + files_.lock()), false);
    if (auto err = retried([&] {
            if (auto err = files_.recordSwap(version_, to)) return err;
            return swapExecutable(files_.exe, files_.part(to), files_.old());
        }))
        return giveUp(to, *err, false);
    logLine("launcher update: starting version " + to);
    auto next = startRetried(files_.exe, args_, kHandOverVariable, "trial");
    if (!next) return giveUp(to, next.error(), true);

    const auto until = std::chrono::steady_clock::now() + trialLimit_;
    bool ended = false;
    while (!files_.readyFor(to) && !ended && std::chrono::steady_clock::now() < until)
        ended = next->ended(std::chrono::milliseconds(50));
    if (files_.readyFor(to)) {
        files_.keepNew();
        logLine("launcher update: version " + to + " is up; the update is done");
        return 0;
    }
    next->kill();
    const std::string failed =
        "launcher update: version " + to + (ended ? " ended before it answered" : " did not answer in time");
    (void)files_.addSkipped(to);
    // Logged once done: whoever reads the line finds the old program in place.
    if (auto err = retried([&] { return files_.putOldBack(); })) {
        logLine(failed + "; version " + version_ + " could not be put back: " + err->text());
        return 1;
    }
    logLine(failed + "; version " + version_ + " is back in place and " + to + " is not tried again");
    return restart("reverted:" + to) ? 0 : 1;
}

// The swap or the start failed for good, not the version: the old program
// stays (or comes back) and the next start tries again. A swap that failed
// left the old one in place, whatever is at E.old then.
int SelfUpdate::giveUp(const std::string& version, const Error& err, bool swapped) {
    logLine("launcher update: " + err.text() + "; version " + version + " is tried again at the next start");
    if (!swapped && statPath(files_.exe)) {
        (void)removeFile(files_.swap());
    } else if (auto back = retried([&] { return files_.putOldBack(); })) {
        logLine("launcher update: " + back->text());
        return 1;
    }
    return restart("failed:" + version) ? 0 : 1;
}

bool SelfUpdate::restart(const std::string& value) {
    auto next = startRetried(files_.exe, args_, kHandOverVariable, value);
    if (!next) logLine(next.error().text());
    return static_cast<bool>(next);
}

SelfUpdateStatus SelfUpdate::status() const {
    std::lock_guard lock(mu_);
    SelfUpdateStatus s = status_;
    if (s.phase == "downloading") s.done = done_;
    return s;
}

void SelfUpdate::set(const std::function<void(SelfUpdateStatus&)>& change) {
    std::lock_guard lock(mu_);
    change(status_);
}

}  // namespace vesk
