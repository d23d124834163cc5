// vesk-fault-peer OUT_DIR [CERT_DIR]: a loopback account service and patch
// server that misbehaves on cue, for the black-box tests of the Windows
// launcher (a Linux program, as vesk-devserver is). It serves one file,
// data.bin (also written to OUT_DIR for comparison), and a mirror whose probe
// never answers. With CERT_DIR the mirrors are HTTPS servers at localhost
// instead, one for each of "trusted", "misnamed" and "rogue", with the
// certificate and key CERT_DIR/<name>.pem and <name>.key; only they hand out
// data.bin, and each logs "<name> mirror: <path>" for every request.
//   POST /brevo.v1.AuthService/Login  login "gzip": a gzip-encoded reply;
//                                     "silent": no reply at all
//   POST /control/stall               the next request for data.bin sends half
//                                     of what it asked for, then nothing more
// It prints "fault peer on http://ADDR" once it listens.
// vesk-fault-peer --front HOST:PORT: in front of a vesk-devserver instead,
// spoiling the replies it is told to (windows/fault_front.h).
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/sha256_hex.h"
#include "windows/fault_front.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDataSize = 64'000;
// Longer than any limit of the launcher's that a hold is meant to outlast.
constexpr auto kHold = 120s;

std::string gzipped(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Holds a reply back until the client goes away or the hold ends.
void hold(const std::function<bool()>& clientGone = [] { return false; }) {
    for (auto waited = 0ms; waited < kHold && !clientGone(); waited += 100ms) std::this_thread::sleep_for(100ms);
}

// A mirror over TLS, serving on a thread of its own. Its address is
// "localhost" because Wine's WinHTTP matches a host against a certificate's
// DNS names only, never its IP addresses. It listens on 127.0.0.1, where
// WinHTTP under Wine connects for "localhost".
struct TlsMirror {
    TlsMirror(const std::string& certs, const std::string& name)
        : server((certs + "/" + name + ".pem").c_str(), (certs + "/" + name + ".key").c_str()) {
        port = server.bind_to_any_port("127.0.0.1");
    }
    ~TlsMirror() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    void start() {
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    std::string base() const { return "https://localhost:" + std::to_string(port) + "/patch/"; }
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--front") return vesk::testing::serveFaultFront(argv[2]);
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: vesk-fault-peer OUT_DIR [CERT_DIR] | --front HOST:PORT\n";
        return 2;
    }
    const std::string certs = argc == 3 ? argv[2] : "";
    std::string data(kDataSize, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    std::ofstream(std::string(argv[1]) + "/data.bin", std::ios::binary) << data;
    std::atomic<bool> stallNext{false};

    httplib::Server server;
    // Held replies must not keep other requests waiting.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    const std::string base = "http://127.0.0.1:" + std::to_string(server.bind_to_any_port("127.0.0.1"));
    server.Post("/brevo.v1.AuthService/Login", [](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const std::string login = body.is_object() ? body.value("login", "") : "";
        if (login == "silent") return hold();
        const std::string reply =
            R"({"sessionToken":"gz-token","account":"gzip","worlds":[{"id":3,"name":"Packed","isNew":false,"region":1,"channels":null}]})";
        if (login != "gzip") return res.set_content(reply, "application/json");
        res.set_header("Content-Encoding", "gzip");
        // Not a JSON type: cpp-httplib would compress that a second time.
        res.set_content(gzipped(reply), "application/octet-stream");
    });
    server.Post("/brevo.v1.AuthService/ListWorlds", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"worlds":[]})", "application/json");
    });
    server.Post("/control/stall", [&](const httplib::Request&, httplib::Response&) { stallNext = true; });
    const std::string manifest =
        fmt::format(R"({{"version":"f-1","exe":"data.bin","files":[{{"path":"data.bin","size":{},"sha256":"{}"}}],)"
                    R"("total":{}}})",
                    kDataSize, vesk::testing::sha256Hex(data), kDataSize);
    server.Get("/patch/manifest.json",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    std::vector<std::unique_ptr<TlsMirror>> tlsMirrors;
    std::string mirrorList = "\"" + base + "/hung/\"";
    if (!certs.empty()) {
        mirrorList.clear();
        for (const char* name : {"rogue", "misnamed", "trusted"}) {
            auto& m = tlsMirrors.emplace_back(std::make_unique<TlsMirror>(certs, name));
            if (m->port <= 0) {
                std::cerr << "cannot serve the " << name << " mirror with " << certs << "/" << name
                          << ".pem and .key\n";
                return 2;
            }
            m->server.Get("/patch/(.*)", [&, name](const httplib::Request& req, httplib::Response& res) {
                std::cerr << name << " mirror: " << req.matches[1].str() << std::endl;
                if (req.matches[1] == "manifest.json") return res.set_content(manifest, "application/json");
                if (req.matches[1] != "data.bin") return void(res.status = 404);
                res.set_content(data, "application/octet-stream");
            });
            m->start();
            mirrorList += (mirrorList.empty() ? "\"" : ",\"") + m->base() + "\"";
        }
    }
    server.Get("/patch/mirrors.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"mirrors":[)" + mirrorList + "]}", "application/json");
    });
    server.Get("/hung/manifest.json", [](const httplib::Request&, httplib::Response&) { hold(); });
    server.Get("/patch/data.bin", [&](const httplib::Request& req, httplib::Response& res) {
        if (!certs.empty()) return void(res.status = 503);  // the HTTPS mirrors' job
        // Ranges are answered here, exactly, not by the library.
        std::size_t first = 0;
        if (!req.ranges.empty()) first = static_cast<std::size_t>(req.ranges.front().first);
        const_cast<httplib::Request&>(req).ranges.clear();
        if (first >= data.size()) {
            res.status = 416;
            return;
        }
        if (first > 0) {
            res.status = 206;
            res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, data.size() - 1, data.size()));
        }
        const auto rest = std::make_shared<std::string>(data.substr(first));
        if (!stallNext.exchange(false)) return res.set_content(*rest, "application/octet-stream");
        res.set_content_provider(rest->size(), "application/octet-stream",
                                 [rest](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = rest->size() / 2;
                                     if (offset < half) return sink.write(rest->data() + offset, half - offset);
                                     hold([&] { return !sink.is_writable(); });
                                     return false;
                                 });
    });
    std::cerr << "fault peer on " << base << std::endl;
    server.listen_after_bind();
}
