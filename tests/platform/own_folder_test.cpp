// The launcher's own folder in a game folder that others may write: whatever
// is planted at its name or at its files' names is replaced or refused, never
// followed and never waited on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "common/own_folder.h"
#include "host/first_launcher.h"
#include "host/game_folder_lock.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using testing::TempDir;

// Plants links, files and a FIFO where the launcher keeps its own folder, address file and lock,
// then runs the launcher's code and looks at what stands there afterwards. The first test goes in
// through GameFolderLock and recordPageAddress, the second through a single open OwnFolder. Link
// targets that could be written to are checked afterwards for changes. The tests are built only
// where the POSIX link and FIFO calls exist.
TEST(OwnFolder, WhatIsPlantedAtItsNameIsReplacedNotFollowed) {
    TempDir dir;
    const std::string game = dir / "game", elsewhere = dir / "elsewhere", missing = dir / "missing";
    const std::string own = joinPath(game, ".vesk-launcher");
    ASSERT_FALSE(makeFolders(game));
    ASSERT_FALSE(makeFolders(elsewhere));
    const std::pair<const char*, std::function<bool()>> plants[] = {
        {"a link to another folder", [&] { return ::symlink(elsewhere.c_str(), own.c_str()) == 0; }},
        {"a dangling link", [&] { return ::symlink(missing.c_str(), own.c_str()) == 0; }},
        {"a file",
         [&] {
             testing::writeFile(own, "x");
             return true;
         }},
    };
    for (const auto& [what, plant] : plants) {
        // Removes a link itself and not the folder it leads to, so elsewhere survives for the
        // check below. It also clears the real folder made in the round before.
        std::filesystem::remove_all(own);
        ASSERT_TRUE(plant()) << what;
        {
            auto lock = GameFolderLock::take(game);
            // There are two ways to fail: no value means an error, and a false value inside means
            // that another holder has the lock.
            ASSERT_TRUE(lock && *lock) << what << ": " << (lock ? "held" : lock.error().text());
            recordPageAddress(game, "http://127.0.0.1:1/");
        }
        const auto info = statPath(own, false);
        ASSERT_TRUE(info && info->isDir) << what;
        EXPECT_EQ(readFile(joinPath(own, "address")).value_or(""), "http://127.0.0.1:1/") << what;
        EXPECT_TRUE(readFolderSorted(elsewhere).entries.empty()) << what;
        // Making the folder through the dangling link would have created its target.
        EXPECT_FALSE(statPath(missing, false)) << what;
    }
}

TEST(OwnFolder, ItsFilesAreNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const std::string victim = dir / "notes", own = dir / "game/.vesk-launcher";
    testing::writeFile(victim, "the player's notes");
    // Stays open for the whole test, so each plant appears in a folder the launcher is already
    // using.
    auto folder = OwnFolder::open(own);
    ASSERT_TRUE(folder) << folder.error().text();
    const std::string address = joinPath(own, "address"), lock = joinPath(own, "lock");
    const std::pair<const char*, std::function<bool()>> plants[] = {
        {"a link to the player's file", [&] { return ::symlink(victim.c_str(), address.c_str()) == 0; }},
        {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", address.c_str()) == 0; }},
        {"a FIFO", [&] { return ::mkfifo(address.c_str(), 0644) == 0; }},
        {"too long",
         [&] {
             // One byte over the limit of 64 passed to read below.
             testing::writeFile(address, std::string(65, '1'));
             return true;
         }},
    };
    for (const auto& [what, plant] : plants) {
        ASSERT_FALSE(removeFile(address));
        ASSERT_TRUE(plant()) << what;
        auto read = std::async(std::launch::async, [&] { return folder->read("address", 64); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what << ": still reading";
        EXPECT_FALSE(read.get()) << what;
        // The same plant must not stall raiseFirstLauncher either, which is given only the game
        // folder.
        auto raise = std::async(std::launch::async, [&] { return raiseFirstLauncher(dir / "game"); });
        ASSERT_EQ(raise.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what << ": still reading";
        EXPECT_FALSE(raise.get()) << what;

        // The next launcher's address replaces the name, never what it leads to.
        ASSERT_FALSE(folder->replace("address", "http://127.0.0.1:2/")) << what;
        EXPECT_EQ(*folder->read("address", 64), "http://127.0.0.1:2/") << what;
    }

    ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
    auto held = folder->lock("lock");
    ASSERT_TRUE(held && *held) << (held ? "taken by another" : held.error().text());
    // Looks at the name itself: the lock must have taken the link's place, not been opened through
    // it.
    EXPECT_FALSE(statPath(lock, false)->isSymlink);
    EXPECT_EQ(*readFile(victim), "the player's notes");
}

}  // namespace
}  // namespace vesk
#endif
