#pragma once
// Threads with an owner: each task gets a stop token, and the group asks every
// task to stop and joins it when it is destroyed (or on stop()). Finished
// threads are joined as new ones start, so a long-lived group stays small.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vesk {

class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { stop(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs `task` on a thread of its own.
    void start(std::function<void(std::stop_token)> task);
    // Asks every task to stop and waits for all of them; later start() calls
    // still work.
    void stop();

private:
    struct Task {
        std::atomic<bool> done{false};
        std::jthread thread;
    };
    std::mutex mu_;
    std::list<std::unique_ptr<Task>> tasks_;
};

}  // namespace vesk
