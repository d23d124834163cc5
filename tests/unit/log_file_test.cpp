#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "common/log_file.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

std::string line(int n) { return "line " + std::to_string(n) + " of the run\n"; }

std::string contentOf(const std::string& path) {
    auto got = readFile(path);
    return got ? *got : std::string();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : readFolderSorted(folder).entries) names.push_back(e.name);
    return names;
}

// Whatever the limits, the files hold the newest lines whole and in order
// (oldest file first), each file within its size, and no more files than kept.
TEST(LogFile, RotatesBySizeKeepingTheNewestLinesWhole) {
    struct Case {
        LogLimits limits;
        int lines;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{100, 3}, 3, {"launcher.log"}},  // under the size: one file
        {{100, 3}, 6, {"launcher.1.log", "launcher.log"}},
        {{100, 3}, 40, {"launcher.1.log", "launcher.2.log", "launcher.3.log", "launcher.log"}},
        {{100, 1}, 40, {"launcher.1.log", "launcher.log"}},
        {{100, 0}, 40, {"launcher.log"}},  // nothing older kept: the file starts again
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string folder = dir / "logs";  // made by open
        auto log = LogFile::open(folder, c.limits);
        ASSERT_TRUE(log) << log.error().text();
        for (int n = 1; n <= c.lines; ++n) (*log)->append(line(n));

        const std::string context = std::to_string(c.limits.fileBytes) + " bytes, " +
                                    std::to_string(c.limits.olderFiles) + " older, " + std::to_string(c.lines) +
                                    " lines";
        EXPECT_EQ(namesIn(folder), c.files) << context;
        std::string kept;
        for (int n = c.limits.olderFiles; n >= 1; --n) {
            const std::string older = contentOf(joinPath(folder, "launcher." + std::to_string(n) + ".log"));
            EXPECT_LE(older.size(), c.limits.fileBytes) << context;
            kept += older;
        }
        const std::string current = contentOf(joinPath(folder, "launcher.log"));
        EXPECT_LE(current.size(), c.limits.fileBytes) << context;
        kept += current;
        std::string newest;
        for (int n = c.lines; n >= 1 && newest.size() < kept.size(); --n) newest = line(n) + newest;
        EXPECT_EQ(kept, newest) << context;
        EXPECT_EQ((*log)->path(), joinPath(folder, "launcher.log"));
    }
}

// A new run goes on in the file the last one left, counting what is in it.
TEST(LogFile, ANewRunAppendsAndCountsWhatIsThere) {
    testing::TempDir dir;
    const LogLimits limits{100, 2};
    testing::writeFile(dir / "launcher.log", std::string(90, 'x') + "\n");
    auto log = LogFile::open(dir.path(), limits);
    ASSERT_TRUE(log) << log.error().text();
    (*log)->append(line(1));
    EXPECT_EQ(contentOf(dir / "launcher.1.log"), std::string(90, 'x') + "\n");
    EXPECT_EQ(contentOf(dir / "launcher.log"), line(1));
    // A line longer than a whole file still goes in, alone.
    const std::string longLine = std::string(150, 'y') + "\n";
    (*log)->append(longLine);
    (*log)->append(line(2));
    EXPECT_EQ(contentOf(dir / "launcher.2.log"), line(1));
    EXPECT_EQ(contentOf(dir / "launcher.1.log"), longLine);
    EXPECT_EQ(contentOf(dir / "launcher.log"), line(2));
}

// Once kept, the file gets the dated lines of standard error as they are
// written, and the lines meant for it alone.
TEST(LogFile, CarriesTheDatedLinesAsTheyAreLogged) {
    testing::TempDir dir;
    ASSERT_FALSE(keepLogFile(dir.path()));
    EXPECT_EQ(logFilePath(), dir / "launcher.log");
    logLine("mirror left out");
    logToFile("start-up details");
    const std::regex dated(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} mirror left out\n)"
                           R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} start-up details\n)");
    EXPECT_TRUE(std::regex_match(contentOf(dir / "launcher.log"), dated)) << contentOf(dir / "launcher.log");
}

// Whatever error carries a URL with a user name and password in it, the
// log's copy of the line keeps them out; the rest of the line stays as written.
TEST(LogFile, KeepsAUrlsUserNameAndPasswordOut) {
    testing::TempDir dir;
    ASSERT_FALSE(keepLogFile(dir.path()));
    const std::pair<std::string, std::string> cases[] = {
        {"GET http://user:s3cret@mirror.example:8080/patch/a: HTTP 500",
         "GET http://mirror.example:8080/patch/a: HTTP 500"},
        {"mirror https://only-user@m.example left out", "mirror https://m.example left out"},
        {"two: http://a:b@one/x and http://c:d@two?q=1", "two: http://one/x and http://two?q=1"},
        {"an @ in a path stays: http://host/a@b", "an @ in a path stays: http://host/a@b"},
        {"no URL: name@example.org", "no URL: name@example.org"},
        {"a password with @ in it: http://u:p@ss@host/", "a password with @ in it: http://host/"},
    };
    for (const auto& [written, kept] : cases) logToFile(written);
    std::string expected;
    for (const auto& [written, kept] : cases) expected += "YYYY/MM/DD hh:mm:ss " + kept + "\n";
    // Each line's date and time, 20 characters, made alike.
    std::string got = contentOf(dir / "launcher.log");
    for (size_t at = 0; at < got.size(); at = got.find('\n', at) + 1) got.replace(at, 20, "YYYY/MM/DD hh:mm:ss ");
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vesk
