#pragma once
// A scripted patch server on loopback for patcher tests: serves files from
// memory under /patch/ with exact byte ranges, builds manifest.json from them,
// records every request with its Range header, and lets a test take over any
// request to inject a fault (wrong status, ignored range, stall, short body).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/launcher_fixture.h"
#include "support/sha256_hex.h"

namespace vesk::testing {

// `n` bytes of a repeatable pattern that differs with `seed`.
std::string patternBytes(size_t n, unsigned seed);
// `n` bytes of text-like lines that compress well and cut into many chunks.
std::string compressibleBytes(size_t n, unsigned seed);

// How a body goes out: in pieces, optionally stalling or ending early.
struct Delivery {
    size_t piece = 64 * 1024;
    std::chrono::milliseconds pieceDelay{0};  // pause before each piece
    long long stallAfter = -1;                // after this many bytes, send nothing for `stall`
    std::chrono::milliseconds stall{0};
    long long cutAfter = -1;  // close the connection after this many bytes
};

struct PeerRequest {
    std::string path;   // under /patch/
    std::string range;  // the Range header, "" when absent
};

// How many times slower than normal this test run is allowed to be: the
// environment's VESK_TEST_TIME_SCALE (sanitizer builds), else 1.
int timeScale();
// Polls `u` until its run has ended ("done" or "error"), at most `limit`.
Progress waitForEnd(Updater& u, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Timings small enough that stalls and retries take moments (times timeScale()).
PatchTimings quickTimings();

class PatchPeer {
public:
    PatchPeer();
    ~PatchPeer();

    // Set up before start(); `files` also feeds the default manifest.
    std::map<std::string, std::string> files;
    std::string version = "v1";
    std::string exe = "bin/game";
    std::optional<std::string> manifestBody;   // replaces the built manifest
    std::optional<std::string> mirrorsBody;    // mirrors.json; none: 404
    std::chrono::milliseconds headerDelay{0};  // before answering any request

    // Called for every request under /patch/ before the normal answer; returns
    // true when it has answered itself. May be changed while serving.
    using Fault = std::function<bool(const PeerRequest&, httplib::Response&)>;
    void setFault(Fault f);

    void start();
    std::string address() const { return server_.address(); }
    std::string base() const { return "http://" + address() + "/patch/"; }

    std::vector<PeerRequest> requests();
    size_t count(const std::string& path);
    void clearRequests();

    // The manifest that `files` describe (path order), with `total` their sum.
    std::string builtManifest() const;

    // Answers with `status` and `body`, shaped by `d`. For 206 the Content-Range
    // names [first, first + body.size()) of `total`.
    void reply(httplib::Response& res, int status, std::string body, Delivery d = {}, long long first = -1,
               long long total = -1);
    // The normal answer to a request for `data`: the range asked for as 206, or all as 200.
    void serve(const PeerRequest& req, httplib::Response& res, const std::string& data, Delivery d = {});

private:
    std::mutex mu_;
    Fault fault_;
    std::vector<PeerRequest> seen_;
    std::atomic<bool> closing_{false};
    LocalServer server_;
};

}  // namespace vesk::testing
