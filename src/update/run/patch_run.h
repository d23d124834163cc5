#pragma once
// One patch run: the manifest, the check of the game folder and the download
// of what is missing, with the run's live counters. It reports to its
// controller (see update/run/updater.h) through a RunObserver only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/cancel.h"
#include "common/error.h"
#include "update/run/patch_settings.h"
#include "update/run/progress.h"
#include "update/sources/rate_limit.h"
#include "update/run/run_observer.h"

namespace vesk {

class HttpClient;
struct FileJob;
struct SourcePool;
class DigestCache;
class PackedDownload;
struct PackRange;
struct Source;

class PatchRun {
public:
    // `bandwidth` is the player's cap, shared with every other run and
    // changeable while this one goes on; both it and `observer` outlive the run.
    PatchRun(PatchSettings settings, RateLimiter& bandwidth, RunObserver& observer)
        : settings_(std::move(settings)), bandwidth_(bandwidth), observer_(observer) {}
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    // The whole run; returns the game executable's path. A repair hashes every
    // file again instead of trusting the digest cache.
    Result<std::string> run(const Cancel& ctx, const std::string& server, const std::string& gameDir,
                            bool repair = false);

    // One download attempt of a whole file (chunk kWholeFile) or of one chunk.
    Status fetch(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk);
    // The GET of one attempt: the rest of a whole file (kWholeFile), the rest of
    // one chunk after its recorded bytes, or exactly `range` [start, end) of a
    // chunk, whose record its caller keeps. Counted in `got`, `fetched` and
    // the file's `done`; what is not on record goes back when it fails.
    Status transfer(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk,
                    std::optional<std::pair<std::int64_t, std::int64_t>> range);
    // One attempt at one chunk of a delta job: copies from the old copy and
    // fetches of the missing ranges, going on after what is on record.
    Status fetchDelta(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk);
    // One task with its retries across the sources.
    Status runTask(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::shared_ptr<FileJob>& job,
                   int chunk);
    // One pack range with its retries across the sources: a source that sends
    // a wrong chunk is marked as failing, and the next goes on after the
    // chunks verified.
    Status runRange(const Cancel& ctx, HttpClient& client, SourcePool& pool, PackedDownload& packed, PackRange& range);
    // The GET of one attempt at a pack range, from its first chunk not yet written.
    Status fetchRange(const Cancel& ctx, HttpClient& client, const Source& source, PackedDownload& packed,
                      PackRange& range);
    // Verifies a completed file and puts it in place.
    Status finish(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job, DigestCache& cache);
    // Tells the observer that the job's file is being downloaded, or no longer.
    void track(const FileJob& job, bool add);
    void track(const std::string& path, const std::shared_ptr<ActiveFile>& counters, bool add);

    // Applies `change` to the controller's progress record.
    void report(const std::function<void(Progress&)>& change) { observer_.report(change); }
    // Bytes of a file to fetch found on disk before its download.
    void countPresent(std::int64_t n) { got_ += n; }

    // Bytes of the files to fetch that are on disk and on record.
    std::int64_t got() const { return got_.load(); }
    // Bytes received from the network; of compressed chunks, the raw bytes they made.
    std::int64_t fetched() const { return fetched_.load(); }
    // Stored bytes of compressed chunks received from the network.
    std::int64_t wire() const { return wire_.load(); }
    // Client bytes of compressed chunks made ready.
    void countReady(std::int64_t n) {
        got_ += n;
        fetched_ += n;
    }
    const PatchTimings& timings() const { return settings_.timings; }

private:
    // Tries `attempt` on the sources in turn, the least busy first, passing over
    // the one that just failed; errors are wrapped with `what`.
    Status withRetries(const Cancel& ctx, SourcePool& pool, const std::string& what,
                       const std::function<Status(const Source&)>& attempt);
    // Holds `n` received bytes back for the player's cap; the idle time-out of
    // `attempt` starts again afterwards.
    Status pace(const Cancel& attempt, std::int64_t n);

    friend struct UpdaterTestAccess;  // tests/support: plants counters no quick run sets up

    const PatchSettings settings_;
    RateLimiter& bandwidth_;
    RunObserver& observer_;
    std::atomic<std::int64_t> got_{0};
    std::atomic<std::int64_t> fetched_{0};
    std::atomic<std::int64_t> wire_{0};
};

}  // namespace vesk
