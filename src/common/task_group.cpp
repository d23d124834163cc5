#include "common/task_group.h"

namespace vesk {

void TaskGroup::start(std::function<void(std::stop_token)> task) {
    std::list<std::unique_ptr<Task>> finished;
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if ((*it)->done) finished.splice(finished.end(), tasks_, it);
        it = next;
    }
    auto entry = std::make_unique<Task>();
    Task& t = *entry;
    t.thread = std::jthread([&t, task = std::move(task)](std::stop_token stop) {
        task(stop);
        t.done = true;
    });
    tasks_.push_back(std::move(entry));
    // `finished` joins its threads here, each already at its end.
}

void TaskGroup::stop() {
    std::list<std::unique_ptr<Task>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(tasks_);
    }
    for (auto& t : all) t->thread.request_stop();
    // Destroying a jthread joins it.
}

}  // namespace vesk
