#pragma once
// An in-process launcher serving its page and API on 127.0.0.1:<free port>,
// with its launcher.json in a temporary folder of its own, plus the small
// pieces most host tests need: a temporary folder, a loopback HTTP server for
// scripted peers, and JSON requests to the API.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "common/json.h"
#include "host/http/api_server.h"
#include "host/launcher.h"
#include "support/temp_dir.h"

namespace vesk::testing {

// "127.0.0.1:port" of a port that nobody listens on.
std::string unusedLoopbackAddress();

// An httplib server on 127.0.0.1 and a free port, serving on its own thread
// until destroyed. Register handlers on `http` before calling start().
class LocalServer {
public:
    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    void start();
    void stop();
    int port() const { return port_; }
    // "127.0.0.1:port"
    std::string address() const;

    httplib::Server http;

private:
    std::thread thread_;
    bool started_ = false;
    int port_ = 0;
};

// The reply of one API request: HTTP status, raw body, and the body decoded
// (null when it is not JSON).
struct ApiReply {
    int status = 0;
    std::string body;
    Json json;
};

// A launcher whose launcher.json is in a temporary folder; its settings are
// loaded (the defaults written) before the server starts. Change them with
// `l.settings().update(...)` to set up a case.
class LauncherFixture {
public:
    // `testLogin`: "login:password" for the page to submit by itself.
    explicit LauncherFixture(const std::string& testLogin = {});
    ~LauncherFixture();

    ApiReply get(const std::string& path);
    ApiReply post(const std::string& path, const std::string& body);
    ApiReply post(const std::string& path, const char* body) { return post(path, std::string(body)); }
    ApiReply post(const std::string& path, const Json& body) { return post(path, encodeJSON(body)); }

    // launcher.json as it is on disk now.
    std::string configText() const;

    TempDir dir;
    Launcher l;
    ApiServer server{l};
};

}  // namespace vesk::testing
