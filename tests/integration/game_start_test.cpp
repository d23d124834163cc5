// /api/play with a real script as the game: its command line, working folder,
// standard streams and session, and what happens around a start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/fs.h"
#include "support/launcher_fixture.h"
#include "support/updater_test_access.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::LauncherFixture;

// The game: writes its working folder, standard streams, pid, session id and
// arguments (one a line) to `report`, renamed into place so it is whole.
std::string gameScript(const std::string& report) {
    // The streams are read before the braces open, because inside them the shell's own stdout is
    // already the report's temporary file. $$ keeps the main shell's pid even within $(...), so
    // readlink shows the game's descriptors and not the pipe of the substitution. Field 6 of the
    // stat line is the session id; cutting at spaces works because the script's name has none.
    return "#!/bin/sh\n"
           "out='" +
           report +
           "'\n"
           "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
           "{\n"
           "  pwd\n"
           "  printf '%s\\n' \"$streams\"\n"
           "  echo $$\n"
           "  cut -d' ' -f6 /proc/$$/stat\n"
           "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
           "} > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
}

// One report, read back in the order the script writes it: folder, three stream targets, pid,
// session id, then one line for each argument.
struct GameRun {
    std::string folder;
    std::vector<std::string> streams;
    int pid = 0;
    int sid = 0;
    std::vector<std::string> args;
};

// Sets up a launcher that can start the script at once: patching is off, so the configured path is
// used, and a session is set. Tests then change single settings through configure() and read what
// the game saw through waitForRun() or play().
class GameStartTest : public ::testing::Test {
protected:
    GameStartTest() {
        game = f.dir / "client/bin/game.sh";
        // Mode 0755 matters, as the launcher executes the file itself; StartErrorsNameTheCause
        // shows what a file without the execute bits gives.
        testing::writeFile(game, gameScript(report), 0755);
        configure([&](Config& c) {
            c.server = "10.1.2.3:8080";
            c.patch = false;
            c.game = game;
        });
        // These two values come back in the game's command line as --session=tok and
        // --account=Acc, see kTail.
        f.l.session().set({"tok", "Acc"});
    }

    void configure(const std::function<void(Config&)>& change) { f.l.settings().update(change); }

    // Waits for the game's report and takes it away for the next run.
    std::optional<GameRun> waitForRun() {
        // Polls for up to 20 seconds. The sleep is in the loop's step, so the `continue` below for
        // a report not there yet waits 20 ms too.
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            auto text = readFile(report);
            if (!text) continue;
            ::unlink(report.c_str());
            std::istringstream in(*text);
            GameRun run;
            std::string line;
            std::getline(in, run.folder);
            // Exactly three lines belong to the streams, for descriptors 0, 1 and 2; reading more
            // would swallow the pid.
            for (int i = 0; i < 3 && std::getline(in, line); ++i) run.streams.push_back(line);
            std::getline(in, line);
            run.pid = std::stoi(line);
            std::getline(in, line);
            run.sid = std::stoi(line);
            while (std::getline(in, line)) run.args.push_back(line);
            // Empty lines are kept as empty arguments, which the case with "" relies on. An
            // argument holding a line break would come back as two.
            return run;
        }
        // Marks the test as failed but does not leave it, so callers still have to handle the
        // empty result.
        ADD_FAILURE() << "the game did not run";
        return std::nullopt;
    }

    // Starts the game and returns its arguments. The reply is compared as raw text, down to the
    // line feed. If the game never reports, the list is empty and the caller's comparison fails as
    // well.
    std::vector<std::string> play(const std::string& body) {
        auto r = f.post("/api/play", body);
        EXPECT_EQ(r.body, "{\"ok\":true}\n") << body;
        auto run = waitForRun();
        return run ? run->args : std::vector<std::string>{};
    }

    // Must stay the first member: `report` takes its path from f.dir, and the constructor body
    // uses both.
    LauncherFixture f;
    std::string game;
    std::string report = f.dir / "report.txt";
};

using Args = std::vector<std::string>;
// What the launcher adds from the constructor's server and session, in this order; a change there
// has to be made here too.
const Args kTail = {"--server=10.1.2.3:8080", "--session=tok", "--account=Acc"};

// Builds the expected command line: the configured part with its "--", then the launcher's own
// arguments, with the world last.
Args with(Args head, Args middle, const std::string& world) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.push_back("--world=" + world);
    return head;
}

TEST_F(GameStartTest, ArgumentRules) {
    struct Case {
        std::optional<Args> configured;
        std::string body;
        Args want;
    };
    // Two rules are mixed here. A "--" is appended unless the configured list already has one
    // exactly: {"-a", "--", "-b"} stays as it is, while "---" and "-- " do not count and get one.
    // The world is taken from a JSON integer from 0 to 4294967295, whatever the case of its key;
    // one more than that, a negative, a fraction, a string or an unreadable body gives 0, and the
    // game still starts.
    const Case cases[] = {
        {std::nullopt, R"({"world":7})", with({"--"}, kTail, "7")},
        {Args{}, R"({"WORLD":4294967295})", with({"--"}, kTail, "4294967295")},
        {Args{"-a", "--", "-b"}, R"({"world":3})", with({"-a", "--", "-b"}, kTail, "3")},
        {Args{"---", "-- "}, R"({"world":3})", with({"---", "-- ", "--"}, kTail, "3")},
        {Args{"x y", ""}, "{}", with({"x y", "", "--"}, kTail, "0")},
        {std::nullopt, R"({"world":4294967296})", with({"--"}, kTail, "0")},
        {std::nullopt, R"({"world":-1})", with({"--"}, kTail, "0")},
        {std::nullopt, R"({"world":2.5})", with({"--"}, kTail, "0")},
        {std::nullopt, R"({"world":"5"})", with({"--"}, kTail, "0")},
        {std::nullopt, "not json", with({"--"}, kTail, "0")},
        {std::nullopt, "", with({"--"}, kTail, "0")},
    };
    for (const auto& c : cases) {
        configure([&](Config& cfg) { cfg.gameArgs = c.configured; });
        EXPECT_EQ(play(c.body), c.want) << c.body;
        // The configured list itself is never changed.
        EXPECT_EQ(f.l.settings().snapshot().gameArgs, c.configured);
    }
}

TEST_F(GameStartTest, GameRunsDetachedInItsFolderAndIsReaped) {
    ASSERT_EQ(f.post("/api/play", R"({"world":1})").json["ok"], true);
    auto run = waitForRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->folder, folderOf(game));
    EXPECT_EQ(run->streams, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    // A process whose session id equals its own pid is a session leader, so it does not share the
    // launcher's session.
    EXPECT_EQ(run->sid, run->pid) << "the game leads a session of its own";
    // Once the script has ended nothing of it stays behind, not even a zombie.
    const std::string proc = "/proc/" + std::to_string(run->pid);
    // Allows 10 seconds, 500 times 20 ms. A zombie keeps its /proc entry until its parent waits
    // for it, so the entry going away proves the reaping and not just the exit.
    for (int i = 0; i < 500 && statPath(proc); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(statPath(proc)) << "process " << run->pid << " was not reaped";
}

TEST_F(GameStartTest, RelativeGamePathCountsFromTheLaunchersFolder) {
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked; a failed assertion in between would leave later tests in the wrong place.
    ASSERT_EQ(::chdir(f.dir.path().c_str()), 0);
    configure([](Config& c) { c.game = "client/bin/game.sh"; });
    auto r = f.post("/api/play", "{}");
    // Wait before changing back, so that the relative path still resolves while the game is being
    // started.
    auto run = waitForRun();
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(r.json["ok"], true);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->folder, folderOf(game));
}

TEST_F(GameStartTest, NoSessionComesFirst) {
    // Both reasons to refuse hold at once. The reply must be the session's error code, not the
    // patcher's message.
    f.l.session().set({});
    configure([](Config& c) { c.patch = true; });  // and the patcher has found no executable
    EXPECT_EQ(f.post("/api/play", R"({"world":1})").body, "{\"error\":10002,\"ok\":false}\n");
}

TEST_F(GameStartTest, WithPatchingOnTheGameComesFromThePatcher) {
    configure([](Config& c) {
        c.patch = true;
        c.game = "/nonexistent/configured-game";
    });
    EXPECT_EQ(f.post("/api/play", R"({"world":1})").json, (Json{{"ok", false}, {"message", "клиент не обновлён"}}));
    EXPECT_FALSE(statPath(report));

    // The configuration is unchanged and still names a missing game, so a successful start can
    // only have used the patcher's path.
    UpdaterTestAccess::setExecutable(f.l.patcher(), game);
    EXPECT_EQ(play(R"({"world":2})"), with({"--"}, kTail, "2"));
}

TEST_F(GameStartTest, StartErrorsNameTheCause) {
    const std::string plain = f.dir / "client/readme.txt";
    // No execute bit is set for anyone, so the system refuses to run it even for root.
    testing::writeFile(plain, "not a program", 0644);
    struct Case {
        std::string game;
        std::string message;
    };
    const Case cases[] = {
        {f.dir / "missing/game", "start " + (f.dir / "missing/game") + ": no such file or directory"},
        {plain, "start " + plain + ": permission denied"},
        {f.dir / "client", "start " + (f.dir / "client") + ": permission denied"},
    };
    for (const auto& c : cases) {
        configure([&](Config& cfg) { cfg.game = c.game; });
        EXPECT_EQ(f.post("/api/play", R"({"world":1})").json, (Json{{"ok", false}, {"message", c.message}})) << c.game;
    }
    configure([](Config& c) { c.game.clear(); });
    auto r = f.post("/api/play", R"({"world":1})");
    EXPECT_EQ(r.json["ok"], false);
    EXPECT_NE(r.json["message"].get<std::string>().find("game"), std::string::npos) << r.body;
}

TEST_F(GameStartTest, WithoutAQuitActionTheLauncherStaysUp) {
    EXPECT_EQ(play(R"({"world":1})"), with({"--"}, kTail, "1"));
    // Longer than the two-second delay of the quit, so a launcher that was going to stop would
    // have done so by now.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(f.get("/api/state").status, 200);
}

TEST_F(GameStartTest, QuitActionRunsAboutTwoSecondsAfterTheReply) {
    std::atomic<int> calls{0};
    std::atomic<std::chrono::steady_clock::time_point> calledAt{};
    f.l.window().publish(
        [&] {
            // The time is stored before the count goes up, so whoever sees calls == 1 also reads a
            // time that is set.
            calledAt = std::chrono::steady_clock::now();
            ++calls;
        },
        [] {}, [] {});
    // Taken before the request, so the measured time includes the request itself; the 1900 ms
    // bound leaves 100 ms of slack under two seconds.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(f.post("/api/play", R"({"world":1})").json["ok"], true);
    EXPECT_EQ(calls, 0) << "the reply comes before the quit";
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(calls, 1);
    EXPECT_GE(calledAt.load() - t0, 1900ms);
    waitForRun();

    // A failed start never quits.
    configure([](Config& c) { c.game = "/nonexistent/game"; });
    EXPECT_EQ(f.post("/api/play", R"({"world":1})").json["ok"], false);
    // Waits past the delay again, so a quit scheduled by the failed start would raise the count to
    // 2.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vesk
