#include "host/self_update.h"

#include "common/fs.h"
#include "common/http_client.h"
#include "common/log.h"
#include "platform/environment.h"
#include "platform/successor.h"
#include "update/launcher_download.h"
#include "update/manifest.h"
#include "update/patch_http.h"
#include "update/sources.h"

namespace vesk {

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
    startedByUpdate_ = !handOver.empty();
    trial_ = handOver == "trial";
    if (handOver.starts_with("reverted:")) {
        const std::string failed = handOver.substr(9);
        set([&](SelfUpdateStatus& s) {
            s.phase = "reverted";
            s.version = failed;
        });
    }
}

bool SelfUpdate::recover() {
    if (files_.exe.empty() || trial_) return false;
    if (recoverAtStart(files_, version_) != Recovery::RestartOld) return false;
    return restart("restart");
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
    if (files_.exe.empty() || trial_ || trust.key.empty() || thisPlatform().empty()) return;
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
    auto abandon = [&](const Error& err) {
        logLine("launcher update: " + err.text() + "; version " + to + " is not tried again");
        (void)files_.addSkipped(to);
        (void)files_.putOldBack();
        return restart("restart") ? 0 : 1;
    };
    if (auto err = files_.recordSwap(version_, to)) return abandon(*err);
    if (auto err = swapExecutable(files_.exe, files_.part(to), files_.old())) return abandon(*err);
    logLine("launcher update: starting version " + to);
    auto next = Successor::start(files_.exe, args_, kHandOverVariable, "trial");
    if (!next) return abandon(next.error());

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
    const std::string why = ended ? "ended before it answered" : "did not answer in time";
    logLine("launcher update: version " + to + " " + why + "; putting version " + version_ + " back and not trying " +
            to + " again");
    (void)files_.addSkipped(to);
    if (auto err = files_.putOldBack()) {
        logLine("launcher update: " + err->text());
        return 1;
    }
    return restart("reverted:" + to) ? 0 : 1;
}

bool SelfUpdate::restart(const std::string& value) {
    auto next = Successor::start(files_.exe, args_, kHandOverVariable, value);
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
