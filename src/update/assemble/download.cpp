#include "update/assemble/download.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>

#include "common/fs.h"
#include "update/assemble/delta.h"
#include "update/assemble/file_job.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/packed.h"

namespace vesk {
namespace {

// One unit of a worker's work: a file's chunk, a whole file or a pack range.
struct DownloadTask {
    std::shared_ptr<FileJob> job;
    int chunk = kWholeFile;            // the chunk to fetch, or the whole file
    bool verifyOnly = false;           // every byte is present: only the final check is left
    std::shared_ptr<PackRange> range;  // set: a range of compressed chunks, no job
    // Set: a whole file whose job the worker makes when it takes the task, so
    // that only the files in flight hold one (a client has tens of thousands).
    const ManifestFile* whole = nullptr;
};

// The job of a file fetched whole, made as a worker takes it.
std::shared_ptr<FileJob> wholeFileJob(const std::string& gameDir, const ManifestFile& f, const DigestCache& cache) {
    auto job = newFileJob(gameDir, f.path, f.size, f.sha256).first;
    job->replacedIndex = replacedIndexPath(gameDir, f.path, cache);
    return job;
}

// A queue without capacity: the feeder waits until a worker takes each task,
// so tasks are handed out in order and only as workers become free.
class HandOver {
public:
    // False when stop() came before a worker took the task.
    bool give(DownloadTask t) {
        std::unique_lock lock(mu_);
        slot_ = std::move(t);
        offered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !offered_ || stopped_; });
        if (!offered_) return true;
        offered_ = false;
        slot_.reset();
        return false;
    }
    // Nothing once the queue is closed and empty.
    std::optional<DownloadTask> take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return offered_ || closed_; });
        if (!offered_) return std::nullopt;
        offered_ = false;
        auto t = std::move(slot_);
        slot_.reset();
        cv_.notify_all();
        return t;
    }
    void close() { flag(closed_); }
    void stop() { flag(stopped_); }

private:
    void flag(bool& f) {
        {
            std::lock_guard lock(mu_);
            f = true;
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<DownloadTask> slot_;
    bool offered_ = false, closed_ = false, stopped_ = false;
};

// Every worker reports at most one error; the first one is the run's.
class ErrorQueue {
public:
    void push(Error e) {
        std::lock_guard lock(mu_);
        if (!first_) first_ = std::move(e);
    }
    Status first() {
        std::lock_guard lock(mu_);
        return first_;
    }

private:
    std::mutex mu_;
    Status first_;
};

}  // namespace

Status download(Executor& ex, const Cancel& ctx, const std::string& gameDir, HttpClient& client,
                std::span<const ManifestFile> files, const std::vector<Digest>& packs, std::int64_t need,
                std::vector<std::shared_ptr<Source>> srcs, DigestCache& cache) {
    SourcePool pool;
    pool.list = std::move(srcs);

    PackedDownload packed(ex, gameDir, cache);
    // Largest first; a job is made here only where chunks or an old copy must
    // be looked at before the download.
    struct Planned {
        const ManifestFile* f;
        std::shared_ptr<FileJob> job;
    };
    std::vector<Planned> order;
    order.reserve(files.size());
    auto indexes = fetchChunkIndexes(ctx, client, pool, files, ex.timings().manifest);
    if (auto err = ctx->err()) return err;
    for (size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& f = files[i];
        if (!f.chunks.empty() && packed.add(f, std::move(indexes[i]))) continue;
        if (f.pack && packed.addSmall(f, packs)) continue;
        const std::string local = localPath(gameDir, f.path);
        if (f.size < kChunkedThreshold) {
            // Fetched whole: what its partial file holds is counted now, the rest waits for a worker.
            ex.countPresent(keptWholePart(local + ".part", f.size).value_or(0));
            order.push_back({&f, nullptr});
            continue;
        }
        const std::string old = deltaOldCopy(local, f);
        auto [job, present] = newFileJob(gameDir, f.path, f.size, f.sha256);
        job->replacedIndex = replacedIndexPath(gameDir, f.path, cache);
        if (indexKept(f)) job->keptIndex = keptIndexPath(gameDir, f.sha256);
        if (old.empty() && indexKept(f)) {
            // Nothing to build from this time, but the next update will have.
            if (auto index = fetchDeltaIndex(ctx, client, pool, f, ex.timings().manifest))
                job->index = std::move(*index);
        } else if (!old.empty()) {
            auto keptOld = old == local ? keptChunks(gameDir, f.path, local, cache) : std::nullopt;
            if (auto plan = prepareDelta(ex, ctx, client, pool, *job, f, old, std::move(keptOld))) {
                // Only what travels counts: copied bytes are neither needed nor got.
                need += plan->travelTotal() - f.size;
                present = plan->travelDone(*job->chunks, job->received);
                job->act->size = plan->travelTotal();
                job->act->done = present;
                job->delta = std::move(plan);
            }
        }
        ex.countPresent(present);
        order.push_back({&f, std::move(job)});
    }
    indexes = {};
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.f->size > b.f->size; });

    std::vector<DownloadTask> tasks;
    if (!packed.empty()) {
        auto planned = packed.plan(ctx);
        if (!planned) return planned.error();
        // Copied chunks count as present, like the bytes of partial files.
        ex.countPresent(planned->present);
        if (auto err = packed.finishComplete()) return err;
        for (auto& r : packed.ranges()) tasks.push_back({nullptr, kWholeFile, false, r});
    }
    tasks.reserve(tasks.size() + order.size());
    for (const auto& [f, job] : order) {
        if (!job) {
            tasks.push_back({.whole = f});
            continue;
        }
        if (!job->chunks) {
            tasks.push_back({job, kWholeFile, job->left <= 0});
            continue;
        }
        const auto& chunks = *job->chunks;
        bool any = false;
        for (size_t i = 0; i < chunks.size(); ++i)
            if (!chunks[i]) {
                tasks.push_back({job, static_cast<int>(i)});
                any = true;
            }
        if (!any) tasks.push_back({job, kWholeFile, true});
    }
    order = {};

    const auto sourceCount = static_cast<std::int64_t>(pool.list.size());
    const auto fileCount = static_cast<std::int64_t>(files.size());
    ex.report([&](Progress& p) {
        p.phase = Phase::Download;
        p.need = need;
        p.files = fileCount;
        p.sources = sourceCount;
        p.file = "";
        p.fileDone = 0;
        p.fileSize = 0;
    });

    auto child = ctx->child();
    HandOver queue;
    ErrorQueue errors;
    auto wake = child->onCancel([&] { queue.stop(); });
    CancelOnExit release{child};

    std::vector<std::thread> workers;
    const int n = workerCount(pool.list.size(), tasks.size());
    for (int w = 0; w < n; ++w) {
        workers.emplace_back([&] {
            while (auto t = queue.take()) {
                if (t->range) {
                    if (auto err = ex.runRange(child, client, pool, packed, *t->range)) {
                        errors.push(*err);
                        child->cancel();
                        return;
                    }
                    continue;
                }
                if (t->whole) {
                    t->job = wholeFileJob(gameDir, *t->whole, cache);
                    t->verifyOnly = t->job->left <= 0;
                }
                // A file with nothing to fetch has one task, whose end below finishes it.
                if (t->verifyOnly) t->job->left = 1;
                else if (auto err = ex.runTask(child, client, pool, t->job, t->chunk)) {
                    errors.push(*err);
                    child->cancel();
                    return;
                }
                if (t->job->left.fetch_sub(1) - 1 > 0) {
                    // While the other workers fetch, this one hashes what its chunk settled.
                    t->job->hasher.advance(t->job->part);
                    continue;
                }
                if (auto err = ex.finish(child, client, pool, *t->job, cache)) {
                    errors.push(wrap(t->job->f.path, *err));
                    child->cancel();
                    return;
                }
            }
        });
    }
    for (auto& t : tasks)
        if (!queue.give(t)) break;
    queue.close();
    for (auto& w : workers) w.join();

    if (errors.first() || child->err())
        if (auto err = packed.recordAll()) errors.push(*err);
    if (auto err = errors.first()) return err;
    if (auto err = child->err()) return err;
    return std::nullopt;
}

}  // namespace vesk
