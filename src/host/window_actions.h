#pragma once
// What the page may ask of the launcher window: close it (at once, or a moment
// after the game starts) and minimize it; and what a second launcher on the
// same game folder asks: bring it forward. Each action runs on a task of its
// own, so a request never waits on the window; the tasks are joined when this
// object ends. Without a window (serve mode) the actions do nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/task_group.h"

namespace vesk {

using Action = std::function<void()>;

class WindowActions {
public:
    // Set once by the window before the page loads.
    void publish(Action quit, Action minimize, Action raise);
    bool hasWindow() const { return quit_.load() != nullptr; }

    void quit();
    void minimize();
    void raise();
    // Quits after `delay` unless the launcher ends first.
    void quitAfter(std::chrono::milliseconds delay);

private:
    void run(const std::shared_ptr<const Action>& action, std::chrono::milliseconds delay);

    std::atomic<std::shared_ptr<const Action>> quit_;
    std::atomic<std::shared_ptr<const Action>> minimize_;
    std::atomic<std::shared_ptr<const Action>> raise_;
    TaskGroup tasks_;  // last: joined before the actions go
};

}  // namespace vesk
