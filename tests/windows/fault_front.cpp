/*
 * Relays GET and POST requests to the origin through a new HTTP client each time and copies the
 * reply back, spoiling it when a fault is armed for the path. A POST to /control/fault queues a
 * fault; a later GET under /patch/ takes it, and its kind steers both the request sent on and the
 * reply written. The queues are shared by the server's worker threads and guarded by a mutex.
 */
#include "windows/fault_front.h"

#include <httplib.h>
#include <strings.h>

#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

namespace vesk::testing {
namespace {

// Headers the front sets itself, or that httplib adds to a request it received.
bool ownHeader(const std::string& name) {
    // Names compare without regard to case, as HTTP header names do. Range is not listed, so it
    // normally travels on to the origin.
    for (const char* own : {"Host", "Content-Length", "Transfer-Encoding", "Connection", "Accept-Encoding",
                            "Content-Encoding", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
        if (::strcasecmp(name.c_str(), own) == 0) return true;
    return false;
}

class Faults {
public:
    void arm(const std::string& kind, const std::string& pattern) {
        std::lock_guard lock(mu_);
        // Patterns are compared as text here: arming cut and then wrong for one pattern gives cut
        // to its first matching GET and wrong to the second.
        for (auto& [p, kinds] : armed_)
            if (p == pattern) return kinds.push_back(kind);
        armed_.emplace_back(pattern, std::deque<std::string>{kind});
    }
    // The fault for a GET of `path`, taken; empty when none is armed for it.
    // A 200 in place of a range waits for a request for a range.
    std::string take(const std::string& path, bool ranged) {
        std::lock_guard lock(mu_);
        // Patterns are tried in the order they were first armed, and only the front of each queue
        // counts, so a waiting "whole" also holds back the faults behind it. The expression must
        // match the entire path: "data" does not fit "data.bin".
        for (auto& [pattern, kinds] : armed_)
            if (!kinds.empty() && (ranged || kinds.front() != "whole") && std::regex_match(path, std::regex(pattern))) {
                auto kind = kinds.front();
                kinds.pop_front();
                return kind;
            }
        return {};
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, std::deque<std::string>>> armed_;
};

// The origin's reply to `req`, asked for as it came (without its range when `whole`).
httplib::Result ask(const std::string& origin, const httplib::Request& req, bool whole) {
    httplib::Client client("http://" + origin);
    client.set_decompress(false);
    httplib::Request out;
    out.method = req.method;
    // The target still carries the query string, which path lacks.
    out.path = req.target;
    out.body = req.body;
    for (const auto& [name, value] : req.headers)
        if (!ownHeader(name) && !(whole && ::strcasecmp(name.c_str(), "Range") == 0)) out.headers.emplace(name, value);
    return client.send(out);
}

void answer(const httplib::Result& from, httplib::Response& res, const std::string& fault) {
    if (!from) {
        res.status = 502;
        return;
    }
    res.status = from->status;
    for (const auto& [name, value] : from->headers)
        if (!ownHeader(name)) res.headers.emplace(name, value);
    // The content provider runs after this function has returned, so it shares ownership of the
    // body.
    auto body = std::make_shared<std::string>(from->body);
    const std::string type = from->get_header_value("Content-Type");
    // Shorter bodies have their last byte changed instead: with two bytes the index is 1. The
    // length stays right, so only the content gives the fault away.
    if (fault == "wrong" && !body->empty()) (*body)[std::min<size_t>(2, body->size() - 1)] ^= 0x55;
    if (fault != "cut") return res.set_content(*body, type);
    // The full length is announced but only half is sent. For 1000 bytes the first call writes
    // 500; the next starts at offset 500 and returns false, which makes httplib drop the
    // connection.
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t, httplib::DataSink& sink) {
        const size_t half = body->size() / 2;
        return offset < half && sink.write(body->data() + offset, half - offset);
    });
}

}  // namespace

int serveFaultFront(const std::string& origin) {
    Faults faults;
    httplib::Server server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.bind_to_any_port("127.0.0.1"));
    server.Post("/control/fault", [&](const httplib::Request& req, httplib::Response& res) {
        std::istringstream words(req.body);
        std::string kind, pattern;
        if (!(words >> kind >> pattern) || (kind != "whole" && kind != "cut" && kind != "wrong")) {
            res.status = 400;
            return;
        }
        faults.arm(kind, pattern);
    });
    const auto forward = [&](const httplib::Request& req, httplib::Response& res) {
        const std::string range = req.get_header_value("Range");
        std::string fault;
        if (req.method == "GET" && req.path.starts_with("/patch/"))
            fault = faults.take(req.path.substr(7), !range.empty());
        // The origin's reply is passed on as it is, not cut to the range again.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (!fault.empty()) std::cerr << "fault " << fault << " " << req.path.substr(7) << " " << range << std::endl;
        answer(ask(origin, req, fault == "whole"), res, fault);
    };
    // Handlers are tried in the order of registration, so the catch-all POST must come after
    // /control/fault.
    server.Get(".*", forward);
    server.Post(".*", forward);
    std::cerr << "fault front on " << base << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace vesk::testing
