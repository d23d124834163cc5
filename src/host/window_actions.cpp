/*
 * Each request loads its action once and hands the shared pointer to run, which starts a task
 * holding its own reference, so a later publish cannot free an action that is waiting or running.
 */
#include "host/window_actions.h"

#include <condition_variable>
#include <mutex>

namespace vesk {

void WindowActions::publish(Action quit, Action minimize, Action raise) {
    quit_.store(std::make_shared<const Action>(std::move(quit)));
    minimize_.store(std::make_shared<const Action>(std::move(minimize)));
    raise_.store(std::make_shared<const Action>(std::move(raise)));
}

void WindowActions::quit() { run(quit_.load(), {}); }
void WindowActions::minimize() { run(minimize_.load(), {}); }
void WindowActions::raise() { run(raise_.load(), {}); }
void WindowActions::quitAfter(std::chrono::milliseconds delay) { run(quit_.load(), delay); }

void WindowActions::run(const std::shared_ptr<const Action>& action, std::chrono::milliseconds delay) {
    // Null until publish has run: the request then starts no task.
    if (!action) return;
    tasks_.start([action, delay](std::stop_token stop) {
        if (delay.count() > 0) {
            std::mutex mu;
            std::condition_variable_any wake;
            std::unique_lock lock(mu);
            // The predicate stays false, so a spurious wake-up does not end the wait early.
            wake.wait_for(lock, stop, delay, [] { return false; });
            if (stop.stop_requested()) return;
        }
        (*action)();
    });
}

}  // namespace vesk
