#pragma once
// A loopback HTTP peer that records every request it receives and answers
// each one with the reply currently scripted.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/launcher_fixture.h"

namespace vesk::testing {

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;  // names compare without regard to case
    std::string body;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class ScriptedServer {
public:
    ScriptedServer();

    void answer(ScriptedReply reply);
    std::vector<SeenRequest> seen();
    SeenRequest last();
    // "127.0.0.1:port"
    std::string address() const { return server_.address(); }

private:
    std::mutex mu_;
    ScriptedReply next_;
    std::vector<SeenRequest> seen_;
    LocalServer server_;
};

}  // namespace vesk::testing
