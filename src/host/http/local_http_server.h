#pragma once
// The HTTP server of the local API: cpp-httplib's server, reading each
// connection itself so that a GET or OPTIONS request that announces a body
// (Content-Length or chunked) has it read like a POST. The library reads bodies
// only for POST, PUT, PATCH and DELETE; left alone, the unread body would be
// taken for the next request on the connection.
#include <httplib.h>

#include <mutex>
#include <set>

namespace vesk {

class LocalHttpServer : public httplib::Server {
public:
    // Ends every connection being served: their threads then leave the wait
    // for a next request, which the API never cuts short by itself. The
    // sockets are only shut down; each thread still closes its own.
    void endConnections();

private:
    bool process_and_close_socket(socket_t sock) override;

    std::mutex mu_;
    std::set<socket_t> open_;
};

// When the request head at the start of `buffer` (complete, up to its blank
// line) is a GET or OPTIONS that announces a body, its method is turned into
// POST so the body is read; the handlers never look at the method. Returns
// whether it changed anything.
bool letMethodCarryBody(std::string& buffer);

}  // namespace vesk
