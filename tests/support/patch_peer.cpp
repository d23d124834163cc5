/*
 * Serves a patch from memory and misbehaves on demand, with helpers for test data, scaled timings
 * and waiting for a run. Each request under /patch/ is recorded, delayed by headerDelay, offered
 * to the fault hook, and only then answered from the manifest, the mirror list or `files`. File
 * answers go through serve(), which works out the range, to reply(), which shapes the delivery.
 * The mutex guards the hook and the request log, shared by server threads and the test; closing_
 * cuts waits short at teardown.
 */
#include "support/patch_peer.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/json.h"

namespace vesk::testing {

std::string patternBytes(size_t n, unsigned seed) {
    std::string out(n, '\0');
    // The + 1 keeps seed 0 from giving a zero state, which the xorshift steps below could never
    // leave.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step copies only what is left: for n = 10, eight bytes and then two.
        std::memcpy(out.data() + i, &x, std::min<size_t>(8, n - i));
    }
    return out;
}

std::string compressibleBytes(size_t n, unsigned seed) {
    std::string out;
    for (unsigned line = 0; out.size() < n; ++line)
        out += "entry " + std::to_string(line * 7919u % 100'003u + seed * 1'000'003u) + " of table " +
               std::to_string(seed) + ": value " + std::to_string(line * line % 977u) + "\n";
    out.resize(n);
    return out;
}

int timeScale() {
    // Read once per process. Text that is not a number becomes 0 in atoi and, like a negative
    // value, falls back to 1.
    static const int scale = [] {
        const char* text = std::getenv("VESK_TEST_TIME_SCALE");
        const int n = text ? std::atoi(text) : 1;
        return n > 0 ? n : 1;
    }();
    return scale;
}

// On timeout this returns the latest progress, still unfinished, so callers must check the phase
// themselves.
Progress waitForEnd(Updater& u, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit * timeScale();
    for (;;) {
        Progress p = u.get();
        if (p.phase == Phase::Done || p.phase == Phase::Error || std::chrono::steady_clock::now() > until) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PatchTimings quickTimings() {
    using namespace std::chrono_literals;
    const int k = timeScale();
    PatchTimings t;
    t.connect = 2s * k;
    // Generous: a loaded machine can take seconds to start a 50 MB answer, and
    // no test of a whole run is about the wait for headers.
    t.headers = 10s * k;
    // With a scale of 3 this becomes 1.2 s, so a test that stalls a body must scale its stall as
    // well to exceed it.
    t.idle = 400ms * k;
    t.manifest = 5s * k;
    t.mirrors = 2s * k;
    // Tests with mirrors expect every one that answers among the sources, under
    // the sanitizers and a loaded machine too; a test of a mirror too slow for
    // its probe sets a short one itself.
    t.probe = 5s * k;
    // Not multiplied by the scale, unlike the limits above.
    t.pauseStep = 20ms;
    return t;
}

PatchPeer::PatchPeer() {
    // Stalled answers must not hold up other connections.
    server_.http.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.http.Get(R"(/patch/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        PeerRequest pr{req.matches[1].str(), req.get_header_value("Range")};
        // httplib would cut the body to the Range itself; this peer answers
        // ranges (or ignores them) exactly as each test scripts.
        const_cast<httplib::Request&>(req).ranges.clear();
        Fault fault;
        {
            std::lock_guard lock(mu_);
            seen_.push_back(pr);
            // Copied so that the hook runs without the lock: it may stall, or call requests() or
            // setFault(), without blocking other requests or deadlocking.
            fault = fault_;
        }
        // Sleeps in short steps so that the destructor's flag ends the delay early.
        for (auto waited = std::chrono::milliseconds(0); waited < headerDelay && !closing_;
             waited += std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fault && fault(pr, res)) return;
        if (pr.path == "manifest.json") return reply(res, 200, manifestBody.value_or(builtManifest()));
        if (pr.path == "mirrors.json") {
            if (mirrorsBody) return reply(res, 200, *mirrorsBody);
            res.status = 404;
            return;
        }
        // `files` is read without the lock, so changing it while requests are served would be a
        // data race.
        auto it = files.find(pr.path);
        if (it == files.end()) {
            res.status = 404;
            return;
        }
        serve(pr, res, it->second);
    });
}

// Ends stalls at once; the server itself, the last member, stops first when
// the members go.
PatchPeer::~PatchPeer() { closing_ = true; }

void PatchPeer::setFault(Fault f) {
    std::lock_guard lock(mu_);
    fault_ = std::move(f);
}

void PatchPeer::start() { server_.start(); }

std::vector<PeerRequest> PatchPeer::requests() {
    std::lock_guard lock(mu_);
    return seen_;
}

size_t PatchPeer::count(const std::string& path) {
    std::lock_guard lock(mu_);
    return std::count_if(seen_.begin(), seen_.end(), [&](const PeerRequest& r) { return r.path == path; });
}

void PatchPeer::clearRequests() {
    std::lock_guard lock(mu_);
    seen_.clear();
}

std::string PatchPeer::builtManifest() const {
    OrderedJson list = OrderedJson::array();
    long long total = 0;
    // The map iterates in path order and OrderedJson keeps keys as inserted, so the same files
    // give the same text.
    for (const auto& [path, data] : files) {
        list.push_back(OrderedJson{{"path", path}, {"size", data.size()}, {"sha256", sha256Hex(data)}});
        total += static_cast<long long>(data.size());
    }
    return encodeJSON(OrderedJson{{"version", version}, {"exe", exe}, {"files", list}, {"total", total}});
}

void PatchPeer::reply(httplib::Response& res, int status, std::string body, Delivery d, long long first,
                      long long total) {
    res.status = status;
    // The end is inclusive: 50 bytes from 100 of 1000 give "bytes 100-149/1000".
    if (status == 206)
        res.set_header("Content-Range",
                       fmt::format("bytes {}-{}/{}", first, first + static_cast<long long>(body.size()) - 1, total));
    // Negative stallAfter and cutAfter mean off; 0 is a real setting that acts before the first
    // byte.
    const bool plain = d.pieceDelay.count() == 0 && d.stallAfter < 0 && d.cutAfter < 0;
    if (plain) {
        res.set_content(std::move(body), "application/octet-stream");
        return;
    }
    // The provider runs after reply() has returned, so it shares ownership of the body.
    auto data = std::make_shared<std::string>(std::move(body));
    bool stalled = false;
    // httplib calls this repeatedly with the next offset until the whole size is sent. The lambda
    // is mutable so that `stalled` survives between calls and the stall happens once.
    res.set_content_provider(data->size(), "application/octet-stream",
                             [this, data, d, stalled](size_t offset, size_t length, httplib::DataSink& sink) mutable {
                                 const auto at = static_cast<long long>(offset);
                                 if (d.cutAfter >= 0 && at >= d.cutAfter)
                                     return false;  // drops the connection mid-body
                                 if (d.stallAfter >= 0 && at >= d.stallAfter && !stalled) {
                                     stalled = true;
                                     for (auto waited = std::chrono::milliseconds(0); waited < d.stall && !closing_;
                                          waited += std::chrono::milliseconds(10))
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 if (d.pieceDelay.count() > 0 && !closing_) std::this_thread::sleep_for(d.pieceDelay);
                                 // Pieces are shortened to end exactly at the cut or stall point.
                                 // With 65536-byte pieces and cutAfter 100000, the calls send
                                 // 65536 and 34464 bytes, and the third drops the connection.
                                 long long n = static_cast<long long>(std::min(d.piece, length));
                                 if (d.cutAfter >= 0) n = std::min(n, d.cutAfter - at);
                                 if (d.stallAfter >= 0 && !stalled) n = std::min(n, d.stallAfter - at);
                                 return sink.write(data->data() + offset, static_cast<size_t>(n));
                             });
}

void PatchPeer::serve(const PeerRequest& req, httplib::Response& res, const std::string& data, Delivery d) {
    if (req.range.empty()) return reply(res, 200, data, d);
    long long first = 0, last = -1;
    // An open-ended "bytes=100-" matches one number and leaves `last` at -1, meaning to the end. A
    // start at or past the size gets 416, so even "bytes=0-" of empty data does.
    if (std::sscanf(req.range.c_str(), "bytes=%lld-%lld", &first, &last) < 1 ||
        first >= static_cast<long long>(data.size())) {
        res.status = 416;
        return;
    }
    // An end past the data is clamped: "bytes=0-999" of 500 bytes yields 0-499.
    if (last < 0 || last >= static_cast<long long>(data.size())) last = static_cast<long long>(data.size()) - 1;
    reply(res, 206, data.substr(first, last - first + 1), d, first, static_cast<long long>(data.size()));
}

}  // namespace vesk::testing
