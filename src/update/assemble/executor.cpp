// Retries across the sources, and the files in flight.
#include "update/assemble/executor.h"

#include <algorithm>
#include <thread>

#include "update/chunks/chunk_index.h"
#include "update/assemble/file_job.h"
#include "update/assemble/packed.h"

namespace vesk {

// Skips sources that have reached kFailLimit. The strict comparison gives a tie to the earlier
// entry, so equally busy sources are taken in list order. The fallback can be `previous` itself or
// a source past the limit, and it needs a non-empty list.
std::shared_ptr<Source> SourcePool::pick(const Source* previous) {
    std::lock_guard lock(mu);
    std::shared_ptr<Source> best;
    for (const auto& s : list) {
        if (s.get() == previous || s->fails.load() >= kFailLimit) continue;
        if (!best || s->busy.load() < best->busy.load()) best = s;
    }
    return best ? best : list.front();
}

int workerCount(size_t sources, size_t tasks) {
    // One source gives 4, three give 6 and ten give 12; the result is then cut to the task count,
    // so 3 tasks get at most 3 workers and 0 tasks get none.
    size_t n = std::clamp<size_t>(2 * sources, 4, 12);
    return static_cast<int>(std::min(n, tasks));
}

Status Executor::withRetries(const Cancel& ctx, SourcePool& pool, const std::string& what,
                             const std::function<Status(const Source&)>& attempt) {
    std::shared_ptr<Source> previous;
    Error last;
    // The pause grows with the attempt: none after the first failure, then one, two and three
    // steps, and none after the fifth, which ends the loop.
    for (int i = 0; i < kAttempts; ++i) {
        auto s = pool.pick(previous.get());
        ++s->busy;
        auto err = attempt(*s);
        --s->busy;
        if (!err) {
            s->fails = 0;
            return std::nullopt;
        }
        // Checked before the failure is counted, so that stopping a run does not push a source
        // towards kFailLimit.
        if (auto stopped = ctx->err()) return stopped;
        ++s->fails;
        last = *err;
        previous = s;
        // Not cut short by cancellation: a stopped run ends once the pause is over.
        if (i + 1 < kAttempts) std::this_thread::sleep_for(i * timings_.pauseStep);
    }
    return wrap(what, last);
}

Status Executor::runTask(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::shared_ptr<FileJob>& job,
                         int chunk) {
    track(job->f.path, job->act, true);
    return withRetries(ctx, pool, job->f.path,
                       [&](const Source& s) { return fetch(ctx, client, s.base + job->f.path, *job, chunk); });
}

Status Executor::runRange(const Cancel& ctx, HttpClient& client, SourcePool& pool, PackedDownload& packed,
                          PackRange& range) {
    const std::string what = packPath(packed.packName(range.pack));
    return withRetries(ctx, pool, what, [&](const Source& s) { return packed.fetchRange(ctx, client, s, range); });
}

void Executor::track(const std::string& path, const std::shared_ptr<ActiveFile>& counters, bool add) {
    if (add) observer_.fileStarted(path, counters);
    else observer_.fileEnded(path);
}

}  // namespace vesk
