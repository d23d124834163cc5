// Chunks taken from other files of the game folder: a file renamed, split or
// merged in a new version (or a small file moved) is built from the old
// copies, and a new file from an unchanged file whose chunk list is kept;
// only new chunks travel, and a chunk whose bytes changed on disk since is
// fetched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "integration/chunked_client.h"
#include "update/game_folder/kept_index.h"

namespace vesk {
namespace {

using testing::compressibleBytes;
using LocalChunks = testing::ChunkedClient;
using Client = std::map<std::string, std::string>;

TEST_F(LocalChunks, AFileRenamedSplitOrMergedFetchesOnlyItsNewChunks) {
    const std::string a = compressibleBytes(1'200'000, 11), b = compressibleBytes(800'000, 12);
    const std::string small = compressibleBytes(20'000, 16);
    std::string edited = a;
    edited.replace(600'000, 3'000, compressibleBytes(3'000, 13));
    // What is left of the kept indexes before the second version; without
    // them the old copies are chunked instead.
    enum class Kept { Intact, Lost, Fifo, LinkToZero };
    struct Case {
        const char* name;
        Client v1, v2;
        Kept kept = Kept::Intact;
    };
    const Case cases[] = {
        // Its old path is no longer in the manifest: only the digest cache knows it.
        {"renamed", {{"data/a.pak", a}}, {{"data/renamed.pak", edited}}},
        // The old copy being replaced holds the chunks of the other file too.
        {"split", {{"data/ab.pak", a + b}}, {{"data/ab.pak", a}, {"data/b.pak", b}}},
        {"split, no kept index", {{"data/ab.pak", a + b}}, {{"data/ab.pak", a}, {"data/b.pak", b}}, Kept::Lost},
        // Put there by a co-user of the game folder: never waited on or read without end.
        {"split, kept index a FIFO", {{"data/ab.pak", a + b}}, {{"data/ab.pak", a}, {"data/b.pak", b}}, Kept::Fifo},
        {"split, kept index a link to /dev/zero",
         {{"data/ab.pak", a + b}},
         {{"data/ab.pak", a}, {"data/b.pak", b}},
         Kept::LinkToZero},
        {"merged", {{"data/a.pak", a}, {"data/b.pak", b}}, {{"data/a.pak", a + b}}},
        // A small file is one chunk: the digest cache finds it whole, with no index.
        {"small file moved",
         {{"data/a.pak", a}, {"data/s.txt", small}},
         {{"data/a.pak", a}, {"data/moved/s.txt", small}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir / c.name;
        clientDir = joinPath(root, "client");
        game = joinPath(root, "game");
        Client v1 = c.v1, v2 = c.v2;
        v1["bin/game"] = v2["bin/game"] = "game";
        publish(v1);
        ASSERT_EQ(run().phase, Phase::Done);
        const auto firstPacks = packBytes();
        const std::string kept = joinPath(game, kKeptIndexFolder);
        for (const auto& e : c.kept == Kept::Intact ? std::vector<DirEntry>{} : readFolderSorted(kept).entries) {
            const std::string at = joinPath(kept, e.name);
            ASSERT_FALSE(removeFile(at));
            if (c.kept == Kept::Fifo) {
                ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            } else if (c.kept == Kept::LinkToZero) {
                ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0);
            }
        }

        publish(v2, "2");
        const auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        EXPECT_TRUE(inPlace(v2));
        EXPECT_EQ(askedBytes(), packBytes() - firstPacks);
        for (const auto& [path, data] : v2) EXPECT_EQ(peer.count(path) + mirror.count(path), 0u) << path;
    }
}

TEST_F(LocalChunks, ANewFileTakesTheChunksOfAnUnchangedFileUnlessTheyChangedOnDisk) {
    const std::string table = compressibleBytes(1'000'000, 14);
    publish({{"bin/game", "game"}, {"data/table", table}});
    ASSERT_EQ(run().phase, Phase::Done);
    const auto firstPacks = packBytes();
    const auto index = indexOf("data/table");

    // One chunk of the installed table changes behind the digest cache's back:
    // same size, same modification time.
    const auto spoilt = index.stored(3);
    const std::string local = joinPath(game, "data/table");
    const auto before = *statPath(local);
    std::string onDisk = *readFile(local);
    onDisk[static_cast<size_t>(spoilt.raw.offset + spoilt.raw.length / 2)] ^= 0x55;
    testing::writeFile(local, onDisk);
    const timespec times[2] = {{before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000},
                               {before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);

    // The new file is most of the table, then new bytes.
    const Client v2 = {{"bin/game", "game"},
                       {"data/table", table},
                       {"data/extra", table.substr(0, 700'000) + compressibleBytes(300'000, 15)}};
    publish(v2, "2");
    const auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(readFile(joinPath(game, "data/extra")).value_or(""), v2.at("data/extra"));
    EXPECT_EQ(peer.count("data/extra") + mirror.count("data/extra"), 0u);
    // The new chunks travel, and the spoilt one: nothing else.
    EXPECT_EQ(askedBytes(), packBytes() - firstPacks + static_cast<std::int64_t>(spoilt.stored));
}

}  // namespace
}  // namespace vesk
