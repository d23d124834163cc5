/*
 * Answers GET, POST, PUT and DELETE on any path through one handler, which logs the request and
 * sends the current reply. The server runs from construction on, so a test scripts a reply with
 * answer() before its request.
 */
#include "support/scripted_server.h"

#include <gtest/gtest.h>

namespace vesk::testing {

ScriptedServer::ScriptedServer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        // Handlers run on server threads, so the log and the reply are shared with the test under
        // this lock.
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.headers, req.body});
        res.status = next_.status;
        for (const auto& [name, value] : next_.headers) res.set_header(name, value);
        res.set_content(next_.body, next_.contentType.c_str());
    };
    const std::string any = ".*";
    server_.http.Get(any, handle).Post(any, handle).Put(any, handle).Delete(any, handle);
    server_.start();
}

void ScriptedServer::answer(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    next_ = std::move(reply);
}

std::vector<SeenRequest> ScriptedServer::seen() {
    std::lock_guard lock(mu_);
    return seen_;
}

SeenRequest ScriptedServer::last() {
    std::lock_guard lock(mu_);
    if (seen_.empty()) {
        ADD_FAILURE() << "the scripted server received no request";
        return {};
    }
    return seen_.back();
}

}  // namespace vesk::testing
