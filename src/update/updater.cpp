/*
 * Controls a patch run from other threads and builds the progress snapshot. One mutex guards the
 * record, the cancel function and the active downloads, while the byte counters are atomics.
 * Cancelling only asks: halt and pause then wait until the phase shows the run has ended.
 */
#include "update/updater.h"

#include "update/file_job.h"

namespace vesk {

OrderedJson Progress::toJSON() const {
    OrderedJson j = OrderedJson::object();
    j["phase"] = phase;
    j["file"] = file;
    j["fileDone"] = fileDone;
    j["fileSize"] = fileSize;
    j["done"] = done;
    j["total"] = total;
    j["fetched"] = fetched;
    j["need"] = need;
    j["got"] = got;
    j["files"] = files;
    j["filesOk"] = filesOk;
    j["speed"] = speed;
    j["eta"] = eta;
    j["sources"] = sources;
    j["version"] = version;
    j["error"] = error;
    if (diskNeed > 0) {
        j["diskNeed"] = diskNeed;
        j["diskFree"] = diskFree;
    }
    return j;
}

Updater::~Updater() {
    stop();
    // The join comes after stop() has released the lock, because the run needs that lock to
    // publish its outcome.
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

// Both waits depend on this list, so a new working phase must be added here.
bool Updater::busy() const {
    return progress_.phase == "manifest" || progress_.phase == "check" || progress_.phase == "download";
}

void Updater::pause() {
    std::unique_lock lock(mu_);
    if (!busy()) return;
    // Set before cancelling, under the same lock, so the ending run can see it.
    pausing_ = true;
    if (cancel_) cancel_();
    // A stopped run ends within moments: its transfers abort at once, and at
    // most a retry pause or the check of a finished file is left to complete.
    ended_.wait(lock, [&] { return !busy(); });
}

void Updater::set(const std::function<void(Progress&)>& change) {
    std::lock_guard lock(mu_);
    // The callback runs with the lock held and must not call a method that takes it again.
    change(progress_);
}

Progress Updater::get() {
    using namespace std::chrono;
    std::lock_guard lock(mu_);
    Progress c = progress_;
    if (c.phase != "download") return c;

    c.got = got.load();
    c.fetched = fetched.load();
    const auto now = steady_clock::now();
    samples_.push_back({now, c.fetched});
    // Keep the newest sample that is at least 4 s old as the window's start.
    while (samples_.size() > 2 && now - samples_[1].t > nanoseconds(3'999'999'999)) samples_.erase(samples_.begin());
    const SpeedSample& oldest = samples_.front();
    const auto d = now - oldest.t;
    // A first poll compares its sample with itself, so this also prevents division by zero. Polled
    // each second, at 5 s the window starts at 1 s: 8,000,000 bytes more give 2,000,000 per
    // second, and 10,000,000 left give 5 s.
    if (d > milliseconds(500))
        c.speed = static_cast<std::int64_t>(static_cast<double>(c.fetched - oldest.n) / duration<double>(d).count());
    c.eta = -1;
    if (c.speed > 0) c.eta = (c.need - c.got) / c.speed;

    const std::pair<const std::string, std::shared_ptr<ActiveFile>>* first = nullptr;
    // The longest-running download is shown, so the displayed file doesn't change whenever another
    // starts.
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

void Updater::track(const FileJob& job, bool add) {
    std::lock_guard lock(mu_);
    if (!add) {
        active_.erase(job.f.path);
        return;
    }
    // A file already entered keeps its start time, which the choice in get() relies on.
    if (active_.contains(job.f.path)) return;
    job.act->since = std::chrono::steady_clock::now();
    active_.emplace(job.f.path, job.act);
}

}  // namespace vesk
