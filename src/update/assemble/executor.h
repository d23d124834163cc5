#pragma once
// Runs the work a download is made of: each task tried on the sources in
// turn, every GET of a byte range paced by the player's cap and stopped by
// the idle timer, the run's byte counters, and the files in flight told to the
// run's observer, which is all it knows of the run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "update/assemble/file_job.h"
#include "update/manifest/manifest.h"
#include "update/interface/patch_settings.h"
#include "update/interface/progress.h"
#include "update/sources/rate_limit.h"
#include "update/interface/run_observer.h"
#include "update/sources/sources.h"

namespace vesk {

class ChunkRecorder;
class DigestCache;
class HttpClient;
class PackedDownload;
class RangeSink;
struct PackRange;
struct RangeRequest;

inline constexpr int kAttempts = 5;
inline constexpr int kFailLimit = 3;  // a source with this many failures in a row is passed over

struct SourcePool {
    std::mutex mu;
    std::vector<std::shared_ptr<Source>> list;  // the patch server first

    // The least busy eligible source other than `previous`; the patch server
    // when none is eligible.
    std::shared_ptr<Source> pick(const Source* previous);
};

// 2 per source, at least 4, at most 12, never more than there are tasks.
int workerCount(size_t sources, size_t tasks);

// One unit of a worker's work: a file's chunk, a whole file or a pack range.
struct Task {
    std::shared_ptr<FileJob> job;
    int chunk = kWholeFile;            // the chunk to fetch, or the whole file
    bool verifyOnly = false;           // every byte is present: only the final check is left
    std::shared_ptr<PackRange> range;  // set: a range of compressed chunks, no job
    // Set: a whole file whose job the worker makes when it takes the task, so
    // that only the files in flight hold one (a client has tens of thousands).
    const ManifestFile* whole = nullptr;
};

// A download's work list and what its workers share.
struct Work {
    HttpClient& client;
    SourcePool& pool;
    PackedDownload& packed;
    const std::string& gameDir;
    DigestCache& cache;  // finished files are recorded here
    std::vector<Task> tasks;
};

class Executor {
public:
    // `bandwidth` is the player's cap, shared with every other run and
    // changeable meanwhile; both it and `observer` outlive the executor.
    Executor(PatchTimings timings, RecordInterval recordEvery, RateLimiter& bandwidth, RunObserver& observer)
        : timings_(timings), recordEvery_(recordEvery), bandwidth_(bandwidth), observer_(observer) {}
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Runs the work's tasks in order on a pool of workers; the first failure
    // stops them all.
    Status execute(const Cancel& ctx, Work& work);

    // One task of a plain file (chunk `chunk`, or the whole file) with its
    // retries across the sources.
    Status runTask(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::shared_ptr<FileJob>& job,
                   int chunk);
    // One pack range with its retries across the sources: a source that sends
    // a wrong chunk is marked as failing, and the next goes on after the
    // chunks verified.
    Status runRange(const Cancel& ctx, HttpClient& client, SourcePool& pool, PackedDownload& packed, PackRange& range);
    // One attempt at a whole file (chunk kWholeFile) or at one chunk (cell).
    Status fetch(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk);
    // Verifies a completed plain file and puts it in place (update/assemble/commit.h).
    Status finish(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job, DigestCache& cache);

    // The one GET of a byte range of a file or pack: its body, clamped to the
    // range, goes to `sink` (update/assemble/range_get.h).
    Status getRange(const Cancel& ctx, HttpClient& client, const RangeRequest& request, RangeSink& sink);

    // Tells the observer that the file at `path` is being downloaded, or no longer.
    void track(const std::string& path, const std::shared_ptr<ActiveFile>& counters, bool add);
    // Applies `change` to the controller's progress record.
    void report(const std::function<void(Progress&)>& change) { observer_.report(change); }

    // Bytes of the files to fetch that are on disk and on record.
    std::int64_t got() const { return got_.load(); }
    // Bytes received from the network; of compressed chunks, the raw bytes they made.
    std::int64_t fetched() const { return fetched_.load(); }
    // Stored bytes of compressed chunks received from the network.
    std::int64_t wire() const { return wire_.load(); }
    // Bytes of a file to fetch found on disk before its download.
    void countPresent(std::int64_t n) { got_ += n; }
    // Client bytes received, or made ready by a compressed chunk.
    void countFetched(std::int64_t n) {
        got_ += n;
        fetched_ += n;
    }
    // Counted bytes that are to be fetched again after all.
    void uncount(std::int64_t n) { got_ -= n; }
    void countWire(std::int64_t n) { wire_ += n; }

    const PatchTimings& timings() const { return timings_; }
    RecordInterval recordEvery() const { return recordEvery_; }

private:
    // One task of `work`, and the commit of the file it completes.
    Status perform(const Cancel& ctx, Work& work, Task& task);
    // One attempt at cell `cell` of a chunked file: its segments
    // (update/assemble/segment.h) after what is on record.
    Status buildCell(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int cell);
    // The GET of plain bytes `range` [start, end) of cell `cell`, written
    // through `part` and put on record by `recorder` as they come; the cell is
    // completed when the range ends it.
    Status transfer(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int cell,
                    std::pair<std::int64_t, std::int64_t> range, const UniqueFd& part, ChunkRecorder& recorder);
    // Checks a completed plain file's digest; a mismatch is fetched once more,
    // whole, from the patch server.
    Status verify(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job);
    // Tries `attempt` on the sources in turn, the least busy first, passing over
    // the one that just failed; errors are wrapped with `what`.
    Status withRetries(const Cancel& ctx, SourcePool& pool, const std::string& what,
                       const std::function<Status(const Source&)>& attempt);
    // Holds `n` received bytes back for the player's cap; the idle time-out of
    // `attempt` starts again afterwards.
    Status pace(const Cancel& attempt, std::int64_t n);

    friend struct UpdaterTestAccess;  // tests/support: plants counters no quick run sets up

    const PatchTimings timings_;
    const RecordInterval recordEvery_;
    RateLimiter& bandwidth_;
    RunObserver& observer_;
    std::atomic<std::int64_t> got_{0};
    std::atomic<std::int64_t> fetched_{0};
    std::atomic<std::int64_t> wire_{0};
};

}  // namespace vesk
