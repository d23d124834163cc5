#pragma once
// The task queue of both local servers (the launcher's API and the demo
// server): each connection runs on a thread of its own, so no request ever
// waits for a free worker however many the page and the patcher keep open.
// shutdown(), which the server calls once it has stopped accepting, joins every
// connection's thread.
#include <functional>

#include <httplib.h>

#include "common/task_group.h"

namespace vesk {

class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        tasks_.start([fn = std::move(fn)](std::stop_token) { fn(); });
    }
    void shutdown() override { tasks_.stop(); }

private:
    TaskGroup tasks_;
};

}  // namespace vesk
