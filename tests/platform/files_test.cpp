// The system side of files and digests, the same on every system: non-ASCII
// folders, replacement by rename, positional writes, native path rules.
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/runtime_folder.h"
#endif

#include "common/fs.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace vesk {
namespace {

using testing::TempDir;

// Runs the file, path and digest helpers against real files and compares the outcome with literal
// values or with a second helper's answer. Tests that create files do so under a TempDir of their
// own, so none depends on what another left behind. Writers hand back an error that is falsy on
// success, so ASSERT_FALSE around them means the step worked, while readers and openers hand back
// a result that is truthy on success. Several tests act as another user of the folder: they plant
// links, FIFOs or huge files, then check that a write leaves the link's target alone and that a
// read ends with an error.
TEST(PlatformFiles, NonAsciiFolderRoundTrip) {
    TempDir dir;
    const std::string game = joinPath(dir.path(), "Игры/Vesk Quorvane");
    // One call has to create the parents too, since nothing else here makes the game folder or
    // data.
    ASSERT_FALSE(makeFolders(joinPath(game, "data/maps")));
    ASSERT_FALSE(replaceFile(joinPath(game, "data/карта.bin"), "abc"));
    ASSERT_FALSE(replaceFile(joinPath(game, "data/карта.bin"), "new"));  // over an existing file

    auto text = readFile(joinPath(game, "data/карта.bin"));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "new");
    auto listing = readFolderSorted(joinPath(game, "data"));
    EXPECT_FALSE(listing.error);
    // Just the maps folder and the one file: a temporary file left over from either replacement
    // would show up as a third entry.
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "maps");
    EXPECT_TRUE(listing.entries[0].isDir);
    EXPECT_EQ(listing.entries[1].name, "карта.bin");
    auto info = statPath(joinPath(game, "data/карта.bin"));
    ASSERT_TRUE(info);
    // Both texts written above are three bytes long, so only the content check tells the second
    // write from the first.
    EXPECT_EQ(info->size, 3);
    EXPECT_TRUE(info->isRegular);
    // A time left in seconds, milliseconds or microseconds would be too small by a factor of a
    // thousand or more and fail here.
    EXPECT_GT(info->mtimeNs, 1'600'000'000LL * 1'000'000'000);  // after 2020, in nanoseconds
}

// Takes one file through sizing, out-of-order writes, a rename onto an existing file and a
// truncating open, and reads the result back between the stages.
TEST(PlatformFiles, PositionalWritesResizeAndRename) {
    TempDir dir;
    const std::string part = dir / "f.part", done = dir / "f";
    {
        // Keep must also create the file, which does not exist yet. The block ends the handle's
        // life before the file is read and renamed, because Windows can refuse a rename while a
        // handle is open.
        auto file = openForWrite(part, WriteMode::Keep);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_FALSE(resizeFile(*file, 8, part));
        // Offsets count from the start of the file, so the later part can go first: "ef" fills
        // bytes 4 and 5, "ab" bytes 0 and 1, and bytes 2, 3, 6 and 7 stay zero from the resize.
        ASSERT_FALSE(writeAt(*file, "ef", 4, part));
        ASSERT_FALSE(writeAt(*file, "ab", 0, part));
    }
    // The length 8 has to be given: built from the literal alone, the string would end at the
    // first zero byte, after "ab".
    EXPECT_EQ(*readFile(part), std::string("ab\0\0ef\0\0", 8));
    // Puts a 3-byte file at the destination, so the size of 8 after the rename shows that the old
    // file was replaced.
    ASSERT_FALSE(replaceFile(done, "old"));
    ASSERT_FALSE(renameFile(part, done));
    EXPECT_EQ(readFile(done)->size(), 8u);
    EXPECT_FALSE(statPath(part));
    EXPECT_FALSE(removeFile(part));  // already gone: not an error
    {
        // Nothing is written through this handle: opening with Truncate is enough to empty the
        // 8-byte file.
        auto file = openForWrite(done, WriteMode::Truncate);
        ASSERT_TRUE(file);
    }
    EXPECT_EQ(*readFile(done), "");
    auto missing = readFile(dir / "none");
    ASSERT_FALSE(missing);
    // The prefix and the error kind are checked, but not the system's own wording after the colon,
    // which differs between systems.
    EXPECT_TRUE(missing.error().text().starts_with("open " + (dir / "none") + ": ")) << missing.error().text();
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

// Another user of a shared game folder plants a name where the patcher is
// about to write, pointing at a file of the player's; false where the system
// (or Wine) cannot make such a name.
bool plantLink(const std::string& target, const std::string& at, bool symbolic) {
#ifdef _WIN32
    // Windows takes the new name first and the existing target second, the reverse of the POSIX
    // calls below. The flag lets an account without the symbolic link privilege make the link
    // where Developer Mode is on.
    if (symbolic)
        return CreateSymbolicLinkW(widen(at).c_str(), widen(target).c_str(),
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    return CreateHardLinkW(widen(at).c_str(), widen(target).c_str(), nullptr) != 0;
#else
    // Both calls return 0 on success, while the Windows ones return non-zero, hence the opposite
    // comparison.
    return (symbolic ? ::symlink(target.c_str(), at.c_str()) : ::link(target.c_str(), at.c_str())) == 0;
#endif
}

// Tries both kinds of link with both write modes. Truncate needs its own rounds because opening
// through a followed link would empty the victim before any byte is written.
TEST(PlatformFiles, WritesReplaceAPlantedLinkNeverItsTarget) {
    TempDir dir;
    const std::string victim = dir / "notes", part = dir / "x.pak.part";
    for (bool symbolic : {true, false})
        for (WriteMode mode : {WriteMode::Keep, WriteMode::Truncate}) {
            const std::string what = std::string(symbolic ? "symbolic" : "hard") + " link, " +
                                     (mode == WriteMode::Keep ? "kept" : "truncated");
            // The victim is written afresh each round, so damage done in one round cannot show up
            // as a failure of the next.
            testing::writeFile(victim, "the player's notes");
            // Clears the file left by the round before, as a link cannot be made at a name already
            // in use. In the first round there is nothing to remove, which removeFile does not
            // count as an error.
            ASSERT_FALSE(removeFile(part));
            if (!plantLink(victim, part, symbolic)) {
                std::cout << "skipped: " << what << ": the system cannot make it here\n";
                // Goes on to the next combination instead of skipping the test, since a system
                // without one kind of link may still have the other.
                continue;
            }
            {
                auto file = openForWrite(part, mode);
                ASSERT_TRUE(file) << what << ": " << file.error().text();
                ASSERT_FALSE(writeAt(*file, "game bytes", 0, part)) << what;
            }
            EXPECT_EQ(*readFile(victim), "the player's notes") << what;
            // An exact match also shows that Keep did not carry the linked content over: 10 bytes
            // written onto the 18 of the notes would leave "'s notes" at the end.
            EXPECT_EQ(*readFile(part), "game bytes") << what;
            // With false, statPath describes the name itself. Followed, a symbolic link still in
            // place would lead to the notes, a regular file, and pass.
            EXPECT_TRUE(statPath(part, false)->isRegular) << what;
        }
}

// Temporary names are not foreseeable, and an existing name is never reused:
// links planted at the names an earlier scheme would pick (file.tmp-PID-N)
// receive nothing.
TEST(PlatformFiles, ReplacementNeverWritesThroughAPlantedTemporaryName) {
    TempDir dir;
    const std::string victim = dir / "notes", target = dir / "launcher.json";
#ifdef _WIN32
    const auto pid = GetCurrentProcessId();
#else
    const auto pid = ::getpid();
#endif
    testing::writeFile(victim, "the player's notes");
    // Hard links are used because each is an ordinary regular file to stat, so checking for
    // symbolic links would not notice it. Numbers 0 to 63 leave ample room for the three
    // replacements below.
    for (int n = 0; n < 64; ++n)
        if (!plantLink(victim, target + ".tmp-" + std::to_string(pid) + "-" + std::to_string(n), false))
            GTEST_SKIP() << "no hard links here";
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(replaceFile(target, "settings " + std::to_string(i)));
    EXPECT_EQ(*readFile(target), "settings 2");
    EXPECT_EQ(*readFile(victim), "the player's notes");
    const std::string name = temporaryName(target);
    EXPECT_TRUE(name.starts_with(target + ".tmp-")) << name;
    // Nothing is created between the two calls, so the names must differ by themselves and not
    // because the first was found taken.
    EXPECT_NE(name, temporaryName(target));
}

#ifndef _WIN32
// The window's font configuration goes only to the user's own 0700 runtime folder.
TEST(PlatformFiles, RuntimeFolderOnlyWhenPrivate) {
    TempDir dir;
    const std::string own = dir / "own", open = dir / "open", theirs = dir / "theirs", link = dir / "link";
    for (const auto& [folder, mode] : {std::pair{own, 0700}, {open, 0755}, {theirs, 0700}}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The umask can take bits away from the mode given to mkdir, whereas chmod sets exactly
        // the bits asked for.
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    // The link leads to the one folder that is accepted, so its refusal below can only come from
    // its being a link.
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    // Giving a folder to another user normally takes root. Where chown fails, the folder still
    // belongs to this user and its case is left out.
    const bool canGiveAway = ::chown(theirs.c_str(), ::geteuid() + 1, ::getegid()) == 0;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied now because setenv may invalidate the pointer from getenv. From here on,
    // before only tells whether the variable was set.
    const std::string saved = before ? before : "";
    // Pairs the variable's value with the expected answer, where an empty answer means the folder
    // was refused.
    const std::pair<std::string, std::string> cases[] = {
        {own, own}, {open, ""}, {link, ""}, {dir / "missing", ""}, {"relative", ""}, {"", ""},
    };
    for (const auto& [value, want] : cases) {
        ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
        EXPECT_EQ(privateRuntimeFolder(), want) << value;
    }
    // This folder has the accepted mode 0700, so its owner is the only ground for refusing it.
    if (canGiveAway) {
        ::setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
        EXPECT_EQ(privateRuntimeFolder(), "") << "another user's folder";
    }
    EXPECT_FALSE(statPath(dir / "missing")) << "never created";
    // A variable that was unset is removed again, not left empty, so later tests in this process
    // see the environment they started with.
    if (before) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}
#endif

#ifdef __linux__
// A file whose length the system reports as 0 (as /proc's files) is still read to its end.
TEST(PlatformFiles, ReadsPastTheReportedLength) {
    auto smaps = readFile("/proc/self/smaps");
    ASSERT_TRUE(smaps) << smaps.error().text();
    EXPECT_GT(smaps->size(), 16384u);  // several rounds of reading
    // Lines in smaps end with a newline, so a text cut off inside a line fails here.
    EXPECT_TRUE(smaps->ends_with('\n'));
}
#endif

// Whatever a co-user puts where a file is read (a FIFO, a link to a device, a
// folder, a file of a terabyte of holes) fails at once: never read without
// end, never waited on.
TEST(PlatformFiles, ReadsOnlyRegularFilesAndWithinTheirLimit) {
    TempDir dir;
    const std::string small = dir / "small";
    testing::writeFile(small, "12345");
    struct Case {
        std::string path;
        size_t limit;
        std::string reason;  // empty: read
    };
    // The limit is inclusive: 5 bytes are read under a limit of 5 and refused under a limit of 4.
    std::vector<Case> cases = {
        {small, kNoReadLimit, ""},
        {small, 5, ""},
        {small, 4, "longer than 4 bytes"},
    };
#ifdef _WIN32
    cases.push_back({"\\\\.\\NUL", kNoReadLimit, "not a regular file"});
#else
    const std::string fifo = dir / "fifo", zero = dir / "zero", holes = dir / "holes";
    ASSERT_FALSE(makeFolders(dir / "folder"));
    // A plain open of a FIFO for reading blocks until a writer appears, and none does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    testing::writeFile(holes, "");
    // Sets the length to 2^40 bytes without writing data, so on file systems with holes it takes
    // almost no disk space.
    ASSERT_EQ(::truncate(holes.c_str(), std::int64_t{1} << 40), 0);
    cases.push_back({dir / "folder", kNoReadLimit, "is a directory"});
    cases.push_back({fifo, kNoReadLimit, "not a regular file"});
    cases.push_back({zero, kNoReadLimit, "not a regular file"});
    cases.push_back({holes, 1 << 20, "longer than 1048576 bytes"});
#endif
    for (const auto& c : cases) {
        // Reads on another thread, so a read that never returns becomes a test failure and does
        // not hang the whole run.
        auto read = std::async(std::launch::async, [&] { return readFile(c.path, c.limit); });
        if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
#ifndef _WIN32
            // Lets a read stuck on the FIFO go before the test ends.
            UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
#endif
            // FAIL returns from the test, and the future's destructor then waits for its task. The
            // writer opened above lets a blocked FIFO open finish, and closing it gives that
            // reader the end of the file.
            FAIL() << c.path << ": still reading";
        }
        auto text = read.get();
        if (c.reason.empty()) {
            ASSERT_TRUE(text) << c.path << ": " << text.error().text();
            EXPECT_EQ(*text, "12345");
        } else {
            ASSERT_FALSE(text) << c.path;
            EXPECT_NE(text.error().text().find(c.reason), std::string::npos) << text.error().text();
            EXPECT_NE(text.error().text().find(c.path), std::string::npos) << text.error().text();
        }
    }
}

// Looking files up by folder answers what stat of the joined path answers,
// whatever the path's form and in whatever order folders are visited.
TEST(PlatformFiles, FolderLookupAnswersAsStatOfTheJoinedPath) {
    TempDir dir;
    const std::string game = dir / "game";
    ASSERT_FALSE(makeFolders(joinPath(game, "data/000")));
    ASSERT_FALSE(makeFolders(joinPath(game, "data/001")));
    // The four files are 1, 2, 3 and 4 bytes long, so an answer taken from the wrong file shows in
    // its size.
    ASSERT_FALSE(replaceFile(joinPath(game, "top"), "1"));
    ASSERT_FALSE(replaceFile(joinPath(game, "data/000/a"), "22"));
    ASSERT_FALSE(replaceFile(joinPath(game, "data/001/a"), "333"));
    ASSERT_FALSE(replaceFile(dir / "outside", "4444"));
    // Visits data/000, then data/001, then data/000 again, so anything the lookup keeps about a
    // folder is put to use after a change of folder. The rest are missing names and unusual
    // spellings.
    std::vector<std::string> paths{"data/000/a", "data/001/a", "data/000/a",  "top",          "data/000/none",
                                   "data/002/a", "data/002/b", "data//000/a", "./data/001/a", "data/000/../001/a",
                                   "/top",       "data/000/",  "../outside",  "data/000/a/",  "data/000"};
#ifndef _WIN32
    ASSERT_EQ(::symlink("000", joinPath(game, "data/linked").c_str()), 0);
    // A relative link is resolved from the folder it stands in, so this one leads to data/001/a.
    ASSERT_EQ(::symlink("../001/a", joinPath(game, "data/000/to-a").c_str()), 0);
    ASSERT_EQ(::symlink("none", joinPath(game, "data/000/dangling").c_str()), 0);
    for (const char* p : {"data/linked/a", "data/000/to-a", "data/000/dangling", "data/linked/../001/a"})
        paths.emplace_back(p);
#endif
    // One lookup serves all the paths and is made once the files are in place. Nothing changes
    // afterwards, so a difference from statPath cannot come from timing.
    FolderLookup lookup(game);
    for (const auto& p : paths) {
        auto byFolder = lookup.stat(p);
        auto byPath = statPath(joinPath(game, p));
        ASSERT_EQ(byFolder.has_value(), byPath.has_value()) << p;
        if (byPath) {
            EXPECT_EQ(byFolder->size, byPath->size) << p;
            EXPECT_EQ(byFolder->mtimeNs, byPath->mtimeNs) << p;
            EXPECT_EQ(byFolder->isDir, byPath->isDir) << p;
        } else {
            // Failures must agree in their full text, so a caller can swap one way for the other
            // without changing its messages.
            EXPECT_EQ(byFolder.error().text(), byPath.error().text()) << p;
        }
    }
}

TEST(PlatformFiles, NativePathRules) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
        const char* folder;  // of the joined path
    };
#ifdef _WIN32
    // A drive or share root keeps its closing backslash as a folder, while other folders have
    // none.
    const Case cases[] = {
        {"C:\\Игры\\Vesk Quorvane", "bin/game.exe", "C:\\Игры\\Vesk Quorvane\\bin\\game.exe",
         "C:\\Игры\\Vesk Quorvane\\bin"},
        {"C:\\", "a/../../b", "C:\\b", "C:\\"},
        {"\\\\server\\share", "x", "\\\\server\\share\\x", "\\\\server\\share\\"},
        {"rel", "./x/", "rel\\x", "rel"},
    };
#else
    // In "a/../../b" the first ".." cancels a and the second has nothing left to climb above the
    // root, which gives "/b". The folder of "/b" is "/" itself, not an empty text.
    const Case cases[] = {
        {"/srv/Игры/Vesk Quorvane", "bin/game", "/srv/Игры/Vesk Quorvane/bin/game", "/srv/Игры/Vesk Quorvane/bin"},
        {"/", "a/../../b", "/b", "/"},
        {"rel", "./x/", "rel/x", "rel"},
    };
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
        EXPECT_EQ(folderOf(c.joined), c.folder) << c.joined;
    }
    EXPECT_EQ(cleanPath("/a/./b/../c/"), "/a/c");  // request paths keep "/" everywhere
}

TEST(PlatformDigest, KnownValues) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Sha256 sha;
        // In two pieces, so state carries across updates.
        sha.update(c.input.data(), c.input.size() / 3);
        // A million bytes split into 333333 and 666667. The first piece ends 21 bytes into a
        // 64-byte block, so a partly filled block has to survive between the calls. The empty
        // input makes two updates of zero bytes.
        sha.update(c.input.data() + c.input.size() / 3, c.input.size() - c.input.size() / 3);
        EXPECT_EQ(sha.hex(), c.hex) << c.input.size();
    }
}

}  // namespace
}  // namespace vesk
