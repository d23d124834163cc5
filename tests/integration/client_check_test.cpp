// /api/check over real folder trees.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/fs.h"
#include "support/launcher_fixture.h"

namespace vesk {
namespace {

using testing::LauncherFixture;
using testing::writeFile;

// Each test lays out a folder tree, points the launcher's settings at it with `configure`, then
// reads the reply of `/api/check`, so the settings must be in place before the request.
class CheckTest : public ::testing::Test {
protected:
    void configure(const std::string& game, const std::string& gameDir) {
        f.l.settings().update([&](Config& c) {
            c.game = game;
            c.gameDir = gameDir;
        });
    }
    // name:size pairs of the reply, in order.
    std::vector<std::string> listed(const Json& reply) {
        std::vector<std::string> out;
        for (const auto& e : reply["files"])
            out.push_back(e["name"].get<std::string>() + ":" + std::to_string(e["size"].get<long>()));
        return out;
    }
    // Must stay declared before `root`, whose initializer reads `f.dir`.
    LauncherFixture f;
    std::string root = f.dir / "client";
};

TEST_F(CheckTest, WalkOrderAndSkippedFolders) {
    writeFile(root + "/game.exe", "12345");
    writeFile(root + "/B.txt", "b");
    writeFile(root + "/a/z.dat", "zz");
    writeFile(root + "/a/scratch/x", "xxxx");         // folder "scratch" below the root: skipped
    writeFile(root + "/a/deeper/.hidden/y", "yyyy");  // dot folder at any depth: skipped
    writeFile(root + "/a/deeper/scratch", "sss");     // a file named scratch counts
    writeFile(root + "/Scratch/k", "k");              // letter case counts
    writeFile(root + "/.git/config", "cfg");
    writeFile(root + "/scratch/s", "s");
    writeFile(root + "/.dotfile", "dd");  // files are never skipped by name
    writeFile(root + "/a-b", "ab");
    // Links are listed as entries of their own, with the length of the target text as size: 8 for
    // "game.exe", not the 5 bytes of the file it names.
    ASSERT_EQ(::symlink("game.exe", (root + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((f.dir / "elsewhere").c_str(), (root + "/a/linked-folder").c_str()), 0);
    writeFile(f.dir / "elsewhere/never", "n");
    // With an empty `gameDir` the walk starts at the folder that holds the game file.
    configure(root + "/game.exe", "");

    auto r = f.get("/api/check");
    ASSERT_EQ(r.json["ok"], true) << r.body;
    const std::string linkedTarget = f.dir / "elsewhere";
    // Names are sorted within each folder, not as whole paths: "a" sorts before "a-b", so all of
    // `a/` comes first, though '-' is a lower byte than '/'. `elsewhere/never` is absent because
    // the linked folder is not entered.
    EXPECT_EQ(listed(r.json), (std::vector<std::string>{
                                  ".dotfile:2",
                                  "B.txt:1",
                                  "Scratch/k:1",
                                  "a/deeper/scratch:3",
                                  "a/linked-folder:" + std::to_string(linkedTarget.size()),
                                  "a/z.dat:2",
                                  "a-b:2",
                                  "game.exe:5",
                                  "link:8",
                              }));
    EXPECT_EQ(r.json["total"], 2 + 1 + 1 + 3 + linkedTarget.size() + 2 + 2 + 5 + 8);
    // Table members in byte order, file entries in record order.
    EXPECT_TRUE(r.body.starts_with("{\"files\":[{\"name\":\".dotfile\",\"size\":2},")) << r.body;
    EXPECT_NE(r.body.find("],\"ok\":true,\"total\":"), std::string::npos) << r.body;
}

TEST_F(CheckTest, RootFromGameDirAndDottedRootIsWalked) {
    // The dot rule applies to folders below the root, not to the root itself.
    const std::string dotted = f.dir / ".client";
    writeFile(dotted + "/data/pack.bin", "123");
    writeFile(f.dir / "bin/game", "#!");
    // The game file lies outside `gameDir`, so it is checked but not listed.
    configure(f.dir / "bin/game", dotted);
    auto r = f.get("/api/check");
    EXPECT_EQ(
        r.json,
        (Json{{"ok", true}, {"files", Json::array({Json{{"name", "data/pack.bin"}, {"size", 3}}})}, {"total", 3}}));
}

TEST_F(CheckTest, OnlyTheFirst4000FilesAreListed) {
    for (int i = 0; i < 4001; ++i) {
        char name[32];
        // Zero padding makes name order equal number order, which puts f03999 at index 3999.
        std::snprintf(name, sizeof name, "/f%05d", i);
        writeFile(root + name, std::string(static_cast<size_t>(i % 7), 'x'));
    }
    configure(root + "/f00000", "");
    auto r = f.get("/api/check");
    ASSERT_EQ(r.json["ok"], true);
    ASSERT_EQ(r.json["files"].size(), 4000u);
    EXPECT_EQ(r.json["files"][3999]["name"], "f03999");
    // The total still counts the file past the limit: f04000 has 4000 % 7 = 3 bytes, so a sum of
    // only the listed sizes would be 3 short.
    long total = 0;
    for (int i = 0; i < 4001; ++i) total += i % 7;
    EXPECT_EQ(r.json["total"], total);
}

TEST_F(CheckTest, Failures) {
    // Both files sit in skipped folders, so this root exists but has nothing to list.
    writeFile(root + "/.cache/a", "a");
    writeFile(root + "/scratch/b", "b");
    writeFile(f.dir / "bin/game", "#!");
    struct Case {
        std::string game, gameDir, message;
    };
    // The game file is checked first: the third case also has a root with nothing to list, yet
    // reports the game. A folder given as the game counts as missing, and an absent root gives the
    // same message as an empty one.
    const Case cases[] = {
        {"", "", "нет файла игры: "},
        {root, "", "нет файла игры: " + root},
        {f.dir / "bin/missing", root, "нет файла игры: " + f.dir / "bin/missing"},
        {f.dir / "bin/game", root, "нет файлов клиента: " + root},
        {f.dir / "bin/game", f.dir / "nowhere", "нет файлов клиента: " + f.dir / "nowhere"},
    };
    for (const auto& c : cases) {
        configure(c.game, c.gameDir);
        // Comparing the whole object also proves that a failed reply carries no `files` or
        // `total`.
        EXPECT_EQ(f.get("/api/check").json, (Json{{"ok", false}, {"message", c.message}}))
            << c.game << " " << c.gameDir;
    }
}

}  // namespace
}  // namespace vesk
