// /api/window over loopback: the answer, the order "stop the patcher, then
// quit", the actions running on tasks of their own, and the bodies that do
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/launcher_fixture.h"
#include "support/updater_test_access.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// What the patcher's stop and the two window actions did, in order.
class Journal {
public:
    void add(std::string what) {
        std::lock_guard lock(mu_);
        events_.push_back({std::move(what), std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Waits (bounded) until `n` events are in.
    bool waitFor(size_t n) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (auto& e : events_) out.push_back(e.name);
        return out;
    }
    std::thread::id thread(size_t i) {
        std::lock_guard lock(mu_);
        return events_.at(i).thread;
    }

private:
    struct Event {
        std::string name;
        std::thread::id thread;
    };
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

class WindowApi : public ::testing::Test {
protected:
    void SetUp() override {
        UpdaterTestAccess::setCancel(f.l.patcher(), [this] { journal.add("stop"); });
    }
    void publishActions() {
        f.l.window().publish([this] { journal.add("quit"); }, [this] { journal.add("minimize"); },
                             [this] { journal.add("raise"); });
    }
    void expectOk(const std::string& body) {
        auto res = f.post("/api/window", body);
        EXPECT_EQ(res.status, 200) << body;
        EXPECT_EQ(res.body, "{\"ok\":true}\n") << body;
    }

    Journal journal;  // outlives the launcher, whose patcher stops on the way out
    testing::LauncherFixture f;
};

TEST_F(WindowApi, CloseStopsThePatcherThenQuitsOnATaskOfItsOwn) {
    publishActions();
    expectOk(R"({"action":"close"})");
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ(journal.names(), (std::vector<std::string>{"stop", "quit"}));
    // stop runs in the request's task; quit must not.
    EXPECT_NE(journal.thread(0), journal.thread(1));
}

TEST_F(WindowApi, MinimizeAndRaiseRunOnlyTheirOwnAction) {
    publishActions();
    expectOk(R"({"ACTION":"minimize"})");  // members match case-insensitively
    ASSERT_TRUE(journal.waitFor(1));
    expectOk(R"({"action":"raise"})");
    ASSERT_TRUE(journal.waitFor(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal.names(), (std::vector<std::string>{"minimize", "raise"}));
}

TEST_F(WindowApi, TheAnswerNeverWaitsForTheWindow) {
    std::mutex gate;
    std::unique_lock held(gate);
    f.l.window().publish([] {},
                         [&] {
                             { std::lock_guard busy(gate); }  // a window thread that is busy
                             journal.add("minimize");
                         },
                         [] {});
    expectOk(R"({"action":"minimize"})");
    EXPECT_TRUE(journal.names().empty());
    held.unlock();
    EXPECT_TRUE(journal.waitFor(1));
}

TEST_F(WindowApi, WithoutAWindowCloseOnlyStopsThePatcher) {
    expectOk(R"({"action":"close"})");
    expectOk(R"({"action":"minimize"})");
    ASSERT_TRUE(journal.waitFor(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal.names(), std::vector<std::string>{"stop"});
}

TEST_F(WindowApi, OtherBodiesAnswerOkAndDoNothing) {
    publishActions();
    for (const char* body : {"", "not json", "{}", R"({"action":"Close"})", R"({"action":" minimize"})",
                             R"({"action":1})", R"(["close"])", R"({"action":"maximize"})"}) {
        expectOk(body);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(journal.names().empty());
}

}  // namespace
}  // namespace vesk
