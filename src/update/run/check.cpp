#include "update/run/check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "update/game_folder/file_digest.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// One file's answer, written by the worker that checked it.
struct Slot {
    enum : std::uint8_t { Pending, Current, Stale, Failed };
    std::atomic<std::uint8_t> state{Pending};
    std::atomic<std::int64_t> read{0};  // bytes hashed so far
};

class ParallelCheck {
public:
    ParallelCheck(const Cancel& ctx, const std::string& gameDir, const std::vector<ManifestFile>& files, size_t count,
                  const DigestCache& cache)
        : ctx_(ctx),
          gameDir_(gameDir),
          files_(files),
          count_(count),
          cache_(cache.vouched()),
          slots_(std::make_unique<Slot[]>(count)) {
        const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
        for (size_t i = 0; i < std::min(workers, count); ++i) workers_.emplace_back([this] { work(); });
    }
    ~ParallelCheck() { stop(); }

    // Waits for file `i`'s answer; `waiting` is called now and then with the
    // bytes hashed so far while it is not there. A cached file is answered in
    // microseconds: rather than being woken for each one, the task sleeps until
    // a batch further on is answered, then waits for `i` alone if it is still
    // being hashed.
    const Slot& await(size_t i, const std::function<void(std::int64_t)>& waiting) {
        Slot& s = slots_[i];
        for (bool first = true; s.state.load() == Slot::Pending; first = false) {
            waiting(s.read.load());
            // Files past a failure are never answered: the batch's wait ends there too.
            if (first) waitFor(std::min(i + kBatch, count_ - 1), true);
            else waitFor(i, false);
        }
        return s;
    }

    Error errorOf(size_t i) {
        std::lock_guard lock(mu_);
        return errors_.at(i);
    }

    // Stops taking files and waits for the workers.
    void stop() {
        stopping_ = true;
        workers_.clear();
    }
    // Then puts every digest taken into `cache`.
    void record(DigestCache& cache) {
        stop();
        for (auto& [i, entry] : learnt_) cache.record(files_[i].path, std::move(entry));
        learnt_.clear();
    }

private:
    static constexpr size_t kBatch = 256;

    // Sleeps until file `j` is answered (or, if `orStopping`, the workers
    // stop taking files) or 100 ms pass.
    void waitFor(size_t j, bool orStopping) {
        const Slot& s = slots_[j];
        std::unique_lock lock(mu_);
        wanted_ = j;
        awaiting_ = true;
        answered_.wait_for(lock, 100ms, [&] { return s.state.load() != Slot::Pending || (orStopping && stopping_); });
        awaiting_ = false;
    }

    void work() {
        FolderLookup game(gameDir_);
        for (size_t i; !stopping_ && (i = next_++) < count_;) {
            const ManifestFile& f = files_[i];
            Slot& s = slots_[i];
            std::optional<CacheEntry> entry;
            auto answer = current(
                ctx_, game, cache_, f, [&s](std::int64_t n) { s.read += n; }, entry);
            if (entry || !answer) {
                std::lock_guard lock(mu_);
                if (entry) learnt_.emplace(i, std::move(*entry));
                if (!answer) {
                    errors_.emplace(i, answer.error());
                    stopping_ = true;  // nothing after a failure is looked at
                }
            }
            s.state = !answer ? Slot::Failed : *answer ? Slot::Current : Slot::Stale;
            // The lock orders this wake-up after the waiter's last look at the slot.
            if (awaiting_ && (i == wanted_ || !answer)) {
                std::lock_guard lock(mu_);
                answered_.notify_all();
            }
        }
    }

    Cancel ctx_;
    const std::string& gameDir_;
    const std::vector<ManifestFile>& files_;
    const size_t count_;
    const CacheEntries& cache_;  // a repair's is empty: every file is hashed
    std::unique_ptr<Slot[]> slots_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopping_{false};

    std::atomic<bool> awaiting_{false};  // the run's task waits for an answer
    std::atomic<size_t> wanted_{0};      // for this file's answer
    std::mutex mu_;                      // guards what follows
    std::condition_variable answered_;
    std::map<size_t, CacheEntry> learnt_;
    std::map<size_t, Error> errors_;

    std::vector<std::jthread> workers_;  // last: joined before anything above goes
};

}  // namespace

Result<CheckResult> checkFiles(PatchRun& run, const Cancel& ctx, const std::string& gameDir, const Manifest& m,
                               DigestCache& cache) {
    // Files past the first refused path are never looked at.
    const auto& files = m.files;
    const size_t usable = static_cast<size_t>(
        std::find_if(files.begin(), files.end(), [](const ManifestFile& f) { return badManifestPath(f.path); }) -
        files.begin());
    ParallelCheck check(ctx, gameDir, files, usable, cache);
    struct Record {
        ParallelCheck& check;
        DigestCache& cache;
        ~Record() { check.record(cache); }
    } recordAtEnd{check, cache};

    CheckResult out;
    std::int64_t checked = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& f = files[i];
        if (auto err = ctx->err()) return fail(*err);
        if (i == usable) return fail(ErrorKind::RefusedPath, "bad path in manifest: " + f.path);
        // While a file is being looked at, and when looking at it failed.
        auto looking = [&](std::int64_t read) {
            run.report([&](Progress& p) {
                p.file = f.path;
                p.fileDone = read;
                p.fileSize = f.size;
                p.done = checked;
            });
        };
        const Slot& s = check.await(i, looking);
        if (s.state == Slot::Failed) {
            looking(s.read);
            return fail(check.errorOf(i));
        }
        if (s.state == Slot::Stale) {
            out.toFetch.push_back(i);
            out.need += f.size;
        }
        checked += f.size;
        run.report([&](Progress& p) {
            p.file = f.path;
            p.fileDone = f.size;
            p.fileSize = f.size;
            p.done = checked;
        });
    }
    return out;
}

std::span<const ManifestFile> toFetchFirst(std::vector<ManifestFile>& files, const std::vector<size_t>& toFetch) {
    // Each index is at or past its place, so every swap moves a file to fetch
    // forward and one in place behind the front.
    for (size_t k = 0; k < toFetch.size(); ++k)
        if (toFetch[k] != k) std::swap(files[k], files[toFetch[k]]);
    return {files.data(), toFetch.size()};
}

}  // namespace vesk
