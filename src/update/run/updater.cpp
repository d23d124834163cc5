#include "update/run/updater.h"

namespace vesk {

Updater::~Updater() {
    stop();
    if (runner_.joinable()) runner_.join();
}

void Updater::stop() {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_();
}

bool Updater::halt(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (cancel_) cancel_();
    return ended_.wait_for(lock, limit, [&] { return !busy(); });
}

bool Updater::busy() const {
    return progress_.phase == Phase::Manifest || progress_.phase == Phase::Check || progress_.phase == Phase::Download;
}

void Updater::pause() {
    std::unique_lock lock(mu_);
    if (!busy()) return;
    pausing_ = true;
    if (cancel_) cancel_();
    // A stopped run ends within moments: its transfers abort at once, and at
    // most a retry pause or the check of a finished file is left to complete.
    ended_.wait(lock, [&] { return !busy(); });
}

void Updater::set(const std::function<void(Progress&)>& change) {
    std::lock_guard lock(mu_);
    change(progress_);
}

Progress Updater::get() {
    using namespace std::chrono;
    std::lock_guard lock(mu_);
    Progress c = progress_;
    if (c.phase != Phase::Download) return c;

    if (run_) {
        c.got = run_->got();
        c.fetched = run_->fetched();
        c.wire = run_->wire();
    }
    const auto now = steady_clock::now();
    samples_.push_back({now, c.fetched});
    // Keep the newest sample that is at least 4 s old as the window's start.
    while (samples_.size() > 2 && now - samples_[1].t > nanoseconds(3'999'999'999)) samples_.erase(samples_.begin());
    const SpeedSample& oldest = samples_.front();
    const auto d = now - oldest.t;
    if (d > milliseconds(500))
        c.speed = static_cast<std::int64_t>(static_cast<double>(c.fetched - oldest.n) / duration<double>(d).count());
    c.eta = -1;
    if (c.speed > 0) c.eta = (c.need - c.got) / c.speed;

    const std::pair<const std::string, std::shared_ptr<ActiveFile>>* first = nullptr;
    for (const auto& entry : active_)
        if (!first || entry.second->since < first->second->since) first = &entry;
    if (first) {
        c.file = first->first;
        c.fileDone = first->second->done.load();
        c.fileSize = first->second->size;
    }
    return c;
}

std::string Updater::executable() {
    std::lock_guard lock(mu_);
    return exe_;
}

RunCounters Updater::counters() {
    std::lock_guard lock(mu_);
    if (!run_) return {};
    return {run_->got(), run_->fetched()};
}

void Updater::setTimings(const PatchTimings& timings) {
    std::lock_guard lock(mu_);
    settings_.timings = timings;
}

void Updater::setRecordInterval(RecordInterval every) {
    std::lock_guard lock(mu_);
    settings_.recordEvery = every;
}

void Updater::setManifestKey(std::string pem, std::string trustFile, std::string channel) {
    std::lock_guard lock(mu_);
    settings_.manifestKey = std::move(pem);
    settings_.trustFile = std::move(trustFile);
    settings_.channel = std::move(channel);
}

void Updater::setLauncherOffer(std::function<void(const std::vector<LauncherBuild>&)> told) {
    std::lock_guard lock(mu_);
    settings_.launcherOffer = std::move(told);
}

void Updater::fileStarted(const std::string& path, const std::shared_ptr<ActiveFile>& counters) {
    std::lock_guard lock(mu_);
    if (active_.contains(path)) return;
    counters->since = std::chrono::steady_clock::now();
    active_.emplace(path, counters);
}

void Updater::fileEnded(const std::string& path) {
    std::lock_guard lock(mu_);
    active_.erase(path);
}

void Updater::start(const std::string& server, const std::string& gameDir, bool repair) {
    std::lock_guard lock(mu_);
    if (busy()) return;
    pausing_ = false;
    auto ctx = CancelScope::root();
    cancel_ = [ctx] { ctx->cancel(); };
    progress_ = Progress{};
    progress_.phase = Phase::Manifest;
    progress_.eta = -1;
    // Files are replaced from here on: what the last good run left is not whole any more.
    exe_.clear();
    samples_.clear();
    active_.clear();
    // The previous run has published its outcome; only its return is left to wait for.
    if (runner_.joinable()) runner_.join();
    run_ = std::make_unique<PatchRun>(settings_, bandwidth_, *this);
    runner_ = std::thread([this, ctx, server, gameDir, repair, run = run_.get()] {
        auto result = run->run(ctx, server, gameDir, repair);
        // Outcome and executable in one hold, so whoever sees "done" also finds the path.
        std::lock_guard done(mu_);
        if (result) {
            progress_.phase = Phase::Done;
            progress_.file = "";
            exe_ = *result;
        } else if (pausing_ && ctx->err()) {
            // Stopped by the player to go on later: what is on disk stays and
            // the record says how far the download came.
            progress_.phase = Phase::Paused;
            progress_.got = run->got();
        } else {
            progress_.phase = Phase::Error;
            progress_.error = result.error().text();
        }
        pausing_ = false;
        ended_.notify_all();
    });
}

}  // namespace vesk
