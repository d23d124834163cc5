#pragma once
// The patcher: the control of its runs (start, stop, pause, halt), the
// progress record the page polls, the game executable found by the last good
// run, the live counters of the download, and the steps of one run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/json.h"
#include "update/rate_limit.h"

namespace vesk {

class HttpClient;
struct FileJob;
struct SourcePool;
class DigestCache;

// The patcher's state as the page sees it; also the reply of /api/progress.
struct Progress {
    std::string phase;  // "", "manifest", "check", "download", "done", "error"
    std::string file;
    std::int64_t fileDone = 0;
    std::int64_t fileSize = 0;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t fetched = 0;
    std::int64_t need = 0;
    std::int64_t got = 0;
    std::int64_t files = 0;
    std::int64_t filesOk = 0;
    std::int64_t speed = 0;
    std::int64_t eta = 0;
    std::int64_t sources = 0;
    std::string version;
    std::string error;
    // Set only when a run was refused for want of disk space: the bytes it
    // would have written and the bytes free. Reported after the sixteen
    // members, and only then.
    std::int64_t diskNeed = 0;
    std::int64_t diskFree = 0;

    // The sixteen members in record order, then the disk figures when set.
    OrderedJson toJSON() const;
};

// One speed sample: the value of `fetched` at time `t`. On the steady clock, so
// a change of the system time never makes a speed negative or huge.
struct SpeedSample {
    std::chrono::steady_clock::time_point t;
    std::int64_t n = 0;
};

// Live counters of one file being downloaded.
struct ActiveFile {
    std::int64_t size = 0;
    std::atomic<std::int64_t> done{0};
    std::chrono::steady_clock::time_point since;  // guarded by the Updater's lock
};

// How long a run waits for the network. The defaults are what players get;
// tests shrink them so that stalls and slow peers take moments, not minutes.
struct PatchTimings {
    std::chrono::milliseconds connect{10'000};   // TCP connect
    std::chrono::milliseconds headers{20'000};   // request sent -> response headers
    std::chrono::milliseconds idle{30'000};      // a download receiving nothing
    std::chrono::milliseconds manifest{30'000};  // the whole manifest.json fetch
    std::chrono::milliseconds mirrors{10'000};   // the whole mirrors.json fetch
    std::chrono::milliseconds probe{6'000};      // one mirror's manifest.json
    std::chrono::milliseconds pauseStep{500};    // pause after failed attempt i is i x this
};

// How often a chunk in flight puts its received bytes on record (flush, then
// state file), whichever comes first: a kill loses at most this much of it.
struct RecordInterval {
    std::int64_t bytes = 8 << 20;
    std::chrono::milliseconds time{250};
};

class Updater {
public:
    // Live counters of the run: bytes of the files to fetch that are on disk
    // and on record (`got`), and bytes received from the network (`fetched`).
    std::atomic<std::int64_t> got{0};
    std::atomic<std::int64_t> fetched{0};
    // Read by each run; change only while no run is busy.
    PatchTimings timings;
    RecordInterval recordEvery;
    // The player's download cap, shared by all runs; may change at any time.
    RateLimiter bandwidth;
    // PEM public key that must have signed manifest.json; empty: none asked for.
    std::string manifestKey;

    Updater() = default;
    // Stops a busy run and waits for it, so nothing outlives the record.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Cancels the run started last, if any; does not wait for it.
    void stop();
    // Cancels the run started last and waits up to `limit` for its end, by
    // which its downloads have put what they received on record. True when
    // no run is busy any more.
    bool halt(std::chrono::milliseconds limit);
    // Stops a busy run the way stop() does, keeping every partial file, waits
    // until it has ended and leaves it in phase "paused", from which start()
    // continues. Does nothing when no run is busy.
    void pause();
    // Applies `change` to the stored record under the lock.
    void set(const std::function<void(Progress&)>& change);
    // A snapshot with speed, time left and the current download filled in.
    Progress get();
    // The game executable found by the last good run; empty before one.
    std::string executable();

    // Starts a run on a task of its own unless one is busy. A repair run hashes
    // every file again instead of trusting the digest cache.
    void start(const std::string& server, const std::string& gameDir, bool repair = false);
    // One whole patch run; returns the game executable's path.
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
    // Verifies a completed file and puts it in place.
    Status finish(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job, DigestCache& cache);
    // Enters the job's counters into `active`, or takes them out.
    void track(const FileJob& job, bool add);

private:
    friend struct UpdaterTestAccess;  // tests/support: plants state no quick run sets up

    bool busy() const;  // under `mu_`

    std::mutex mu_;  // guards what follows
    Progress progress_;
    std::function<void()> cancel_;  // cancels the run started last
    std::string exe_;
    std::vector<SpeedSample> samples_;
    std::map<std::string, std::shared_ptr<ActiveFile>> active_;
    bool pausing_ = false;  // the busy run ends as "paused"

    std::thread runner_;             // the task of the run started last
    std::condition_variable ended_;  // a run published its outcome
};

}  // namespace vesk
