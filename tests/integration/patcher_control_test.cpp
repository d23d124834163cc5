// The player's control of an update: pause and resume, the download cap, the
// repair that trusts no cached digest, the disk-space check before anything
// travels, and their routes with the cap kept in launcher.json.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/fs.h"
#include "support/patch_peer.h"
#include "update/game_folder/digest_cache.h"
#include "update/game_folder/disk_room.h"
#include "update/assemble/download.h"
#include "update/assemble/file_job.h"
#include "update/manifest/manifest.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::PatchPeer;

constexpr std::int64_t MiB = 1 << 20;

Progress waitForPhase(Updater& u, Phase phase, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Progress p = u.get();
        if (p.phase == phase || std::chrono::steady_clock::now() > until) return p;
        std::this_thread::sleep_for(5ms);
    }
}

class PatcherControl : public ::testing::Test {
protected:
    PatcherControl() {
        auto timings = testing::quickTimings();
        // These runs move tens of MiB: room for a loaded machine.
        timings.headers = 10s * testing::timeScale();
        timings.idle = 5s * testing::timeScale();
        u.setTimings(timings);
    }

    std::string local(const std::string& path) { return joinPath(game, path); }
    bool inPlace(const std::string& path) {
        auto text = readFile(local(path));
        return text && *text == peer.files.at(path);
    }
    // Requests for client files, not counting the manifest and the mirror list.
    size_t fileRequests() {
        size_t n = 0;
        for (const auto& r : peer.requests()) n += r.path != "manifest.json" && r.path != "mirrors.json";
        return n;
    }

    testing::TempDir dir;
    std::string game = dir / "game";
    PatchPeer peer;
    Updater u;
};

TEST_F(PatcherControl, PauseKeepsPartialStateAndResumeFinishesWithoutRefetching) {
    // A chunked file and two whole ones, slowed by the cap so the pause lands mid-download.
    peer.files = {{"big.pak", testing::patternBytes(50'331'649, 1)},
                  {"a.pak", testing::patternBytes(3 * MiB, 2)},
                  {"b.pak", testing::patternBytes(3 * MiB + 17, 3)}};
    peer.start();
    const std::int64_t total = 50'331'649 + 6 * MiB + 17;
    u.setBandwidth(24 * MiB);
    u.start(peer.address(), game);
    ASSERT_EQ(waitForPhase(u, Phase::Download).phase, Phase::Download);
    while (u.counters().got < 20 * MiB) std::this_thread::sleep_for(5ms);

    u.pause();
    // The handler returns once the run has stopped: the very next read says so.
    Progress paused = u.get();
    EXPECT_EQ(paused.phase, Phase::Paused);
    EXPECT_EQ(paused.error, "");
    EXPECT_EQ(paused.need, total);
    EXPECT_GT(paused.got, 0);
    EXPECT_LT(paused.got, total);
    const std::int64_t firstRun = u.counters().fetched;
    // Partial files and the chunk state stay; no file is in place half-written.
    EXPECT_TRUE(statPath(local("big.pak") + ".part"));
    EXPECT_TRUE(statPath(local("big.pak") + ".part.json"));
    EXPECT_FALSE(statPath(local("big.pak")));
    u.pause();  // nothing busy: no effect
    EXPECT_EQ(u.get().phase, Phase::Paused);

    u.setBandwidth(0);
    u.start(peer.address(), game);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    for (const char* f : {"big.pak", "a.pak", "b.pak"}) EXPECT_TRUE(inPlace(f)) << f;
    // At most the chunk each worker had in flight is fetched a second time.
    const std::int64_t workers = workerCount(1, 6);
    EXPECT_LE(firstRun + u.counters().fetched, total + workers * kChunkSize);
    EXPECT_GE(firstRun + u.counters().fetched, total);
}

TEST_F(PatcherControl, TheCapHoldsAtTwoSettingsAndChangesMidDownload) {
    // Each cap is held for a moment to settle (longer on slow builds), then
    // measured over `span`. The download must outlast both windows even at the
    // full caps, so the file grows with the settling time.
    const auto settle = 300ms * testing::timeScale();
    constexpr auto span = 2500ms;
    const std::int64_t capped = (8 + 4) * MiB * std::chrono::milliseconds(settle + span).count() / 1000;
    peer.files = {{"big.pak", testing::patternBytes(capped + 24 * MiB, 4)},
                  {"a.pak", testing::patternBytes(2 * MiB, 5)}};
    peer.start();
    u.setBandwidth(4 * MiB);
    u.start(peer.address(), game);
    ASSERT_EQ(waitForPhase(u, Phase::Download).phase, Phase::Download);

    // Bytes per second received over `span`, after a moment for the change to settle.
    auto measure = [&] {
        std::this_thread::sleep_for(settle);
        const auto n0 = u.counters().fetched;
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(span);
        const auto n1 = u.counters().fetched;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return static_cast<double>(n1 - n0) / secs;
    };
    // Higher first: holding the lower cap afterwards shows the change applied mid-download.
    for (std::int64_t cap : {8 * MiB, 4 * MiB}) {
        u.setBandwidth(cap);
        const double rate = measure();
        std::printf("cap %lld B/s: measured %.0f B/s (%.1f %%)\n", static_cast<long long>(cap), rate,
                    100.0 * rate / static_cast<double>(cap));
        // Never above the cap. How close below it the rate stays is printed, not
        // asserted: a loaded machine decides that, not the bucket.
        EXPECT_LE(rate, 1.10 * static_cast<double>(cap)) << cap;
        EXPECT_GT(rate, 0) << cap;
    }
    u.setBandwidth(0);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace("big.pak"));
}

// At 1 B/s a worker's first piece is booked hours ahead: lifting the cap, or
// pausing, must reach workers already waiting.
TEST_F(PatcherControl, ACapChangeOrAPauseWakesWorkersWaitingUnderTheCap) {
    peer.files = {{"a.pak", testing::patternBytes(200'000, 8)}, {"b.pak", testing::patternBytes(200'000, 9)}};
    peer.start();
    // Started under the cap, with both files' first pieces arrived and booked.
    auto startStalled = [&] {
        u.setBandwidth(1);
        u.start(peer.address(), game);
        ASSERT_EQ(waitForPhase(u, Phase::Download).phase, Phase::Download);
        while (peer.count("a.pak") + peer.count("b.pak") < 2) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms * testing::timeScale());
    };
    startStalled();
    u.pause();
    EXPECT_EQ(u.get().phase, Phase::Paused);

    peer.clearRequests();
    startStalled();
    u.setBandwidth(0);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace("a.pak"));
    EXPECT_TRUE(inPlace("b.pak"));
}

TEST_F(PatcherControl, RepairRefetchesAFileChangedBehindTheCache) {
    peer.files = {{"data/a.pak", testing::patternBytes(300'000, 6)}, {"data/b.pak", testing::patternBytes(5000, 7)}};
    peer.start();
    u.start(peer.address(), game);
    ASSERT_EQ(testing::waitForEnd(u).phase, Phase::Done);

    // Same size, same modification time, other bytes: the cache cannot tell.
    const std::string a = local("data/a.pak");
    struct stat before {};
    ASSERT_EQ(::stat(a.c_str(), &before), 0);
    testing::writeFile(a, testing::patternBytes(300'000, 99));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);

    peer.clearRequests();
    u.start(peer.address(), game);
    ASSERT_EQ(testing::waitForEnd(u).phase, Phase::Done);
    EXPECT_EQ(fileRequests(), 0u) << "a normal run trusts the cache";
    EXPECT_FALSE(inPlace("data/a.pak"));

    u.start(peer.address(), game, true);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(p.files, 1);
    EXPECT_EQ(peer.count("data/a.pak"), 1u);
    EXPECT_EQ(peer.count("data/b.pak"), 0u);
    EXPECT_TRUE(inPlace("data/a.pak"));
    // The cache holds the fresh digest of the replaced file.
    auto cache = decodeCache(*readFile(local(".vesk-cache.json")));
    auto info = statPath(a);
    ASSERT_TRUE(info);
    EXPECT_EQ(cache.at("data/a.pak").mtime, info->mtimeNs);
    EXPECT_EQ(cache.at("data/a.pak").sha256, testing::sha256Hex(peer.files.at("data/a.pak")));
}

// A tmpfs of `size` at `path`, unmounted with its owner; skipped where mounting
// is not allowed.
class SmallDisk {
public:
    SmallDisk(const std::string& path, const std::string& size) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(PatcherControl, TooLittleDiskSpaceStopsTheRunBeforeAnyTransfer) {
    SmallDisk disk(game, "4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    peer.files = {{"big.pak", testing::patternBytes(9 * MiB, 8)}, {"old.pak", "old"}};
    peer.start();
    testing::writeFile(local("old.pak"), "stale");  // wrong, and must survive the refusal

    u.start(peer.address(), game);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Error);
    EXPECT_TRUE(p.error.starts_with("not enough disk space: 10.1 MB needed, ")) << p.error;
    EXPECT_EQ(p.error, shortageText({p.diskNeed, p.diskFree}));
    EXPECT_EQ(p.diskNeed, 9 * MiB + 3 + (9 * MiB + 3) / 100 + MiB);
    EXPECT_GT(p.diskFree, 3 * MiB);
    EXPECT_LE(p.diskFree, 4 * MiB);
    auto reply = p.toJSON();
    EXPECT_EQ(reply.size(), 18u);
    EXPECT_EQ(std::prev(reply.end()).key(), "diskFree");
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(*readFile(local("old.pak")), "stale");
    EXPECT_FALSE(statPath(local("big.pak") + ".part"));
}

TEST_F(PatcherControl, PartialFilesAlreadyOnDiskCountAsWritten) {
    SmallDisk disk(game, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    peer.files = {{"big.pak", testing::patternBytes(9 * MiB, 9)}};
    peer.start();
    // Six of the nine MiB are there: three more fit in the six left, all nine would not.
    testing::writeFile(local("big.pak") + ".part", peer.files.at("big.pak").substr(0, 6 * MiB));

    u.start(peer.address(), game);
    auto p = testing::waitForEnd(u);
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_TRUE(inPlace("big.pak"));
    EXPECT_EQ(p.toJSON().size(), 16u);
}

TEST(LimitRoute, ReadsSetsSavesAndRefuses) {
    testing::LauncherFixture f;
    const std::string untouched = f.configText();
    struct Case {
        const char* body;
        std::string reply;
    };
    const Case cases[] = {
        {"", "{\"limit\":0,\"ok\":true}\n"},
        {"{}", "{\"limit\":0,\"ok\":true}\n"},
        {"{\"limit\":0}", "{\"limit\":0,\"ok\":true}\n"},
        {"{\"limit\":-1}",
         "{\"limit\":0,\"message\":\"limit: a whole number of bytes per second, 0 for none\",\"ok\":false}\n"},
        {"{\"limit\":\"fast\"}",
         "{\"limit\":0,\"message\":\"limit: a whole number of bytes per second, 0 for none\",\"ok\":false}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.post("/api/limit", c.body).body, c.reply) << c.body;
    EXPECT_EQ(f.configText(), untouched) << "a player who never sets a cap keeps the file as it was";

    EXPECT_EQ(f.post("/api/limit", "{\"Limit\":1048576}").body, "{\"limit\":1048576,\"ok\":true}\n");
    EXPECT_EQ(f.l.patcher().bandwidth(), 1'048'576);
    EXPECT_TRUE(f.configText().ends_with(",\n  \"download_limit\": 1048576\n}"));
    EXPECT_EQ(f.get("/api/limit").body, "{\"limit\":1048576,\"ok\":true}\n");
    f.post("/api/limit", "{\"limit\":0}");
    EXPECT_EQ(f.configText(), untouched);
    EXPECT_EQ(f.l.patcher().bandwidth(), 0);
}

}  // namespace
}  // namespace vesk
