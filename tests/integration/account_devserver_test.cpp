// Logging in through the launcher's API against the real demo account service.
#include <gtest/gtest.h>

#include "devserver/devserver.h"
#include "support/launcher_fixture.h"

namespace vesk {
namespace {

// Runs a DevServer in the same process and sets its address as the launcher's account server, so a
// login travels from the page's API through the launcher to a working service and back over
// loopback.
class DevServerLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // FAIL() returns from SetUp at once, and gtest then skips the test body, so no test runs
        // against a service that did not start.
        if (auto err = service.start()) FAIL() << err->text();
        f.l.settings().update([&](Config& c) { c.server = service.address(); });
    }
    // Port 0 lets the system pick a free port. Declared before the launcher, the service is also
    // destroyed after it.
    devserver::DevServer service{{.listen = "127.0.0.1:0"}};
    testing::LauncherFixture f;
};

TEST_F(DevServerLoginTest, DemoAccountGetsItsThreeWorlds) {
    EXPECT_EQ(f.get("/api/ping").json["ok"], true);

    // The blanks around the name are trimmed on the way, so the configuration below holds "demo".
    auto r = f.post("/api/login", Json{{"login", " demo "}, {"password", "demo"}, {"save", true}});
    ASSERT_EQ(r.json["ok"], true) << r.body;
    EXPECT_FALSE(r.json["account"].get<std::string>().empty());
    ASSERT_EQ(r.json["worlds"].size(), 3u) << r.body;
    bool someNew = false, someClosed = false;
    for (const auto& w : r.json["worlds"]) {
        EXPECT_EQ(w.size(), 5u) << w.dump();
        EXPECT_FALSE(w["name"].get<std::string>().empty());
        someNew = someNew || w["isNew"] == true;
        // A world counts as closed when none of its channels is open, which includes a world
        // without channels.
        bool open = false;
        for (const auto& c : w["channels"]) open = open || c["open"] == true;
        someClosed = someClosed || !open;
    }
    EXPECT_TRUE(someNew);
    EXPECT_TRUE(someClosed) << "one world is in maintenance";
    EXPECT_FALSE(f.l.session().get().token.empty());
    EXPECT_EQ(f.l.settings().snapshot().login, "demo");
}

TEST_F(DevServerLoginTest, ServiceErrorsReachThePage) {
    auto wrong = f.post("/api/login", Json{{"login", "demo"}, {"password", "nope"}});
    EXPECT_EQ(wrong.json["ok"], false);
    EXPECT_EQ(wrong.json["error"], kErrorWrongLogin);
    EXPECT_FALSE(wrong.json["message"].get<std::string>().empty()) << wrong.body;

    auto unknown = f.post("/api/login", Json{{"login", "nobody"}, {"password", "x"}});
    EXPECT_EQ(unknown.json["error"], kErrorUnknownAccount) << unknown.body;
}

}  // namespace
}  // namespace vesk
