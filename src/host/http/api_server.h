#pragma once
// The local HTTP server: the listener, the router of the page files and the
// /api/ routes, and the checks that keep other web sites out of the API.
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/error.h"
#include "host/launcher.h"
#include "host/http/local_http_server.h"

namespace vesk {

class ApiServer {
public:
    explicit ApiServer(Launcher& launcher);
    ~ApiServer();

    // Opens the listener on "host:port" (":port" for every interface, port 0
    // for one the system picks). The error reads "listen tcp ADDR: reason".
    Status listen(const std::string& address);
    // "http://" + the listener's own host:port + "/".
    std::string pageAddress() const { return "http://" + hostPort_ + "/"; }
    int port() const { return port_; }

    // Serves on a thread of its own until stop().
    void start();
    // Closes the listener, ends every connection and waits for their threads.
    void stop();

    // Routes one request; public so tests can see what the router decides.
    void handle(const httplib::Request& req, httplib::Response& res);

private:
    bool trustedCaller(const httplib::Request& req) const;

    Launcher& launcher_;
    LocalHttpServer server_;
    std::thread thread_;
    std::string hostPort_;
    int port_ = 0;
    bool loopback_ = false;
};

// The cleaned form of a request path, as a redirect target ("/a//b/./" -> "/a/b/").
std::string cleanRequestPath(const std::string& path);

}  // namespace vesk
