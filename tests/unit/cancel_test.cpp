#include <gtest/gtest.h>

#include <thread>

#include "common/cancel.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(Cancel, ParentCancelsChildrenWithItsReason) {
    auto root = CancelScope::root();
    auto child = root->child();
    auto grandchild = child->child();
    EXPECT_FALSE(grandchild->canceled());
    root->cancel();
    EXPECT_TRUE(grandchild->canceled());
    EXPECT_EQ(grandchild->err()->text(), "context canceled");
    EXPECT_EQ(grandchild->err()->kind(), ErrorKind::Canceled);
    // A child made from a cancelled scope starts cancelled.
    EXPECT_TRUE(root->child()->canceled());
    // A child's cancellation leaves its parent alone.
    auto other = CancelScope::root();
    other->child()->cancel();
    EXPECT_FALSE(other->canceled());
}

TEST(Cancel, DeadlinesAndIdleTimers) {
    auto root = CancelScope::root();
    auto timed = root->withTimeout(50ms);
    auto below = timed->child();
    EXPECT_FALSE(below->canceled());
    EXPECT_EQ(below->sleepFor(5s)->text(), "context deadline exceeded");
    EXPECT_EQ(below->err()->kind(), ErrorKind::DeadlineExceeded);
    EXPECT_FALSE(root->canceled());

    // Pushing the deadline forward keeps a scope alive.
    auto idle = root->withTimeout(80ms);
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(40ms);
        idle->setDeadline(CancelScope::Clock::now() + 80ms);
    }
    EXPECT_FALSE(idle->canceled());

    // A timer that fires cancels the scope rather than exceeding a deadline.
    auto timed2 = root->child();
    timed2->setTimer(CancelScope::Clock::now() + 20ms);
    EXPECT_EQ(timed2->sleepFor(5s)->text(), "context canceled");
    EXPECT_EQ(timed2->err()->kind(), ErrorKind::Canceled);
}

TEST(Cancel, SleepWakesOnCancelAndCallbacksRunOnce) {
    auto scope = CancelScope::root();
    int calls = 0;
    auto handle = scope->onCancel([&] { ++calls; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        scope->cancel();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scope->sleepFor(10s)->text(), "context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    canceller.join();
    scope->cancel();
    EXPECT_EQ(calls, 1);
    // Registered after the fact: runs at once.
    auto late = scope->onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    // A dropped handle unregisters its callback.
    auto live = CancelScope::root();
    {
        auto dropped = live->onCancel([&] { ++calls; });
    }
    live->cancel();
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vesk
