#include "update/updater.h"

#include "update/file_job.h"

namespace vesk {

OrderedJson progress::toJSON() const {
    OrderedJson j = OrderedJson::object();
    j["phase"] = Phase;
    j["file"] = File;
    j["fileDone"] = FileDone;
    j["fileSize"] = FileSize;
    j["done"] = Done;
    j["total"] = Total;
    j["fetched"] = Fetched;
    j["need"] = Need;
    j["got"] = Got;
    j["files"] = Files;
    j["filesOk"] = FilesOK;
    j["speed"] = Speed;
    j["eta"] = ETA;
    j["sources"] = Sources;
    j["version"] = Version;
    j["error"] = Error;
    if (DiskNeed > 0) {
        j["diskNeed"] = DiskNeed;
        j["diskFree"] = DiskFree;
    }
    return j;
}

updater::~updater() {
    stop();
    if (runner_.joinable()) runner_.join();
}

void updater::stop() {
    std::lock_guard lock(mu);
    if (cancel) cancel();
}

bool updater::halt(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    if (cancel) cancel();
    return ended_.wait_for(lock, limit, [&] { return !busy(); });
}

bool updater::busy() const { return p.Phase == "manifest" || p.Phase == "check" || p.Phase == "download"; }

void updater::pause() {
    std::unique_lock lock(mu);
    if (!busy()) return;
    pausing_ = true;
    if (cancel) cancel();
    // A stopped run ends within moments: its transfers abort at once, and at
    // most a retry pause or the check of a finished file is left to complete.
    ended_.wait(lock, [&] { return !busy(); });
}

void updater::set(const std::function<void(progress&)>& change) {
    std::lock_guard lock(mu);
    change(p);
}

progress updater::get() {
    using namespace std::chrono;
    std::lock_guard lock(mu);
    progress c = p;
    if (c.Phase != "download") return c;

    c.Got = got.load();
    c.Fetched = fetched.load();
    const auto now = system_clock::now();
    samples.push_back({now, c.Fetched});
    // Keep the newest sample that is at least 4 s old as the window's start.
    while (samples.size() > 2 && now - samples[1].t > nanoseconds(3'999'999'999)) samples.erase(samples.begin());
    const sample& oldest = samples.front();
    const auto d = now - oldest.t;
    if (d > milliseconds(500))
        c.Speed = static_cast<std::int64_t>(static_cast<double>(c.Fetched - oldest.n) / duration<double>(d).count());
    c.ETA = -1;
    if (c.Speed > 0) c.ETA = (c.Need - c.Got) / c.Speed;

    const std::pair<const std::string, std::shared_ptr<::vesk::active>>* first = nullptr;
    for (const auto& entry : active)
        if (!first || entry.second->since < first->second->since) first = &entry;
    if (first) {
        c.File = first->first;
        c.FileDone = first->second->done.load();
        c.FileSize = first->second->size;
    }
    return c;
}

std::string updater::executable() {
    std::lock_guard lock(mu);
    return exe;
}

void updater::track(const fileJob& job, bool add) {
    std::lock_guard lock(mu);
    if (!add) {
        active.erase(job.f.Path);
        return;
    }
    if (active.contains(job.f.Path)) return;
    job.act->since = std::chrono::system_clock::now();
    active.emplace(job.f.Path, job.act);
}

}  // namespace vesk
