// The launcher killed with SIGKILL in the middle of a download, then started
// again: it finishes by fetching only what was missing (whole chunks and the
// recorded part of chunks in flight alike), and no file ever stands
// in place unless it matches its digest. Real launcher process, real demo
// patch server (in-process, so the bytes it sent can be counted).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/fs.h"
#include "devserver/devserver.h"
#include "support/patch_peer.h"
#include "update/file_digest.h"
#include "update/file_job.h"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A launcher in serve-only mode from a private copy of the executable, so its
// launcher.json is ours.
class LauncherProcess {
public:
    LauncherProcess(const std::string& exe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {exe.c_str(), "-serve", "127.0.0.1:0", nullptr};
        int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + exe);
        // "... UI: http://127.0.0.1:PORT/"
        std::string log;
        char c;
        while (log.find("UI: ") == std::string::npos || log.back() != '\n') {
            if (::read(fds[0], &c, 1) != 1) break;
            log += c;
        }
        ::close(fds[0]);
        auto at = log.find("http://127.0.0.1:");
        if (at == std::string::npos) throw std::runtime_error("launcher said: " + log);
        port_ = std::stoi(log.substr(at + 17));
    }
    ~LauncherProcess() { kill(); }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    Json call(const std::string& path) {
        httplib::Client c("127.0.0.1", port_);
        auto r = path == "/api/update" ? c.Post(path.c_str(), "", "application/json") : c.Get(path.c_str());
        if (!r) throw std::runtime_error("no answer from the launcher for " + path);
        return Json::parse(r->body);
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Watches the game folder: every file at its final path must match the manifest.
class PlacedFilesWatch {
public:
    PlacedFilesWatch(std::string game, const devserver::PatchTree& tree) : game_(std::move(game)), tree_(tree) {}

    // Checks what changed since the last look; returns the first bad file, if any.
    std::string look() {
        for (const auto& f : tree_.files) {
            auto info = statPath(joinPath(game_, f.path));
            if (!info) continue;
            auto& seen = seen_[f.path];
            if (seen == std::pair{info->size, info->mtimeNs}) continue;
            seen = {info->size, info->mtimeNs};
            auto sum = hashFile(joinPath(game_, f.path));
            if (!sum || *sum != f.sha256) return f.path;
        }
        return "";
    }

private:
    std::string game_;
    const devserver::PatchTree& tree_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> seen_;
};

std::int64_t settledBytesSent(const devserver::DevServer& server) {
    auto last = server.patchBytesSent();
    for (;;) {
        std::this_thread::sleep_for(300ms);
        auto now = server.patchBytesSent();
        if (now == last) return now;
        last = now;
    }
}

TEST(PatcherCrash, KilledMidDownloadResumesWithoutRefetching) {
    const char* built = std::getenv("VESK_LAUNCHER");
    ASSERT_TRUE(built && *built) << "VESK_LAUNCHER must name the launcher executable";
    testing::TempDir dir;
    const std::string client = dir / "client", game = dir / "game", home = dir / "launcher";

    // Two chunked files, one large whole file, small files and the game program.
    std::map<std::string, std::string> files{
        {"data/world.pak", testing::patternBytes(5 * kChunkSize, 1)},
        {"data/sound.pak", testing::patternBytes(kChunkedThreshold + 1, 2)},
        {"data/movie.bik", testing::patternBytes(30 << 20, 3)},
        {"bin/game", "#!/bin/sh\necho \"$@\"\n"},
    };
    for (int i = 0; i < 12; ++i) files["data/small/" + std::to_string(i)] = testing::patternBytes(150'000, 10 + i);
    for (const auto& [path, data] : files) testing::writeFile(joinPath(client, path), data);

    devserver::DevServer server(
        {.listen = "127.0.0.1:0", .clientDir = client, .version = "7", .exe = "bin/game", .rate = 40 << 20});
    ASSERT_FALSE(server.start());
    const auto& tree = *server.tree();

    std::filesystem::create_directories(home);
    const std::string exe = joinPath(home, "vesk-launcher");
    std::filesystem::copy_file(built, exe);
    ::chmod(exe.c_str(), 0755);
    Config cfg;
    cfg.server = server.address();
    cfg.gameDir = game;
    testing::writeFile(joinPath(home, "launcher.json"), encodeConfig(cfg));

    PlacedFilesWatch watch(game, tree);
    std::int64_t need = 0;
    {
        LauncherProcess first(exe);
        first.call("/api/update");
        for (int i = 0; i < 3000; ++i) {
            auto p = first.call("/api/progress");
            ASSERT_NE(p["phase"], "error") << p["error"];
            ASSERT_NE(p["phase"], "done") << "the download ended before the launcher could be killed";
            need = p["need"].get<std::int64_t>();
            if (p["phase"] == "download" && p["got"].get<std::int64_t>() * 2 > need) break;
            ASSERT_EQ(watch.look(), "");
            std::this_thread::sleep_for(20ms);
        }
        first.kill();
    }
    ASSERT_EQ(watch.look(), "");
    const std::int64_t sentBefore = settledBytesSent(server);

    // What the next run can trust: whole-file prefixes and chunks the state marks.
    std::int64_t missing = 0;
    for (const auto& f : tree.files) {
        const std::string local = joinPath(game, f.path);
        if (auto sum = hashFile(local); sum && *sum == f.sha256) continue;
        const std::string& data = files.at(f.path);
        std::int64_t present = 0;
        auto part = readFile(local + ".part");
        if (f.size < kChunkedThreshold) {
            if (part && static_cast<std::int64_t>(part->size()) < f.size) {
                present = static_cast<std::int64_t>(part->size());
                EXPECT_EQ(*part, data.substr(0, part->size())) << f.path << ": the partial file is a true prefix";
            }
        } else if (auto state = readFile(local + ".part.json"); state && part) {
            auto s = decodeChunkState(*state);
            ASSERT_TRUE(s) << f.path;
            for (size_t i = 0; i < s->chunks.size(); ++i) {
                const auto at = static_cast<std::int64_t>(i) * kChunkSize;
                // A chunk in flight vouches for its first bytes.
                const auto len = s->chunks[i]             ? chunkLength(f.size, static_cast<std::int64_t>(i))
                                 : i < s->received.size() ? s->received[i]
                                                          : 0;
                EXPECT_EQ(part->compare(at, len, data, at, len), 0)
                    << f.path << ": chunk " << i << " recorded before written";
                present += len;
            }
        }
        missing += f.size - present;
    }
    EXPECT_GT(need - missing, 0) << "something was on disk to resume from";

    {
        LauncherProcess second(exe);
        second.call("/api/update");
        Json p;
        for (int i = 0; i < 6000; ++i) {
            p = second.call("/api/progress");
            if (p["phase"] == "done" || p["phase"] == "error") break;
            ASSERT_EQ(watch.look(), "");
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(p["phase"], "done") << p["error"];
    }
    const std::int64_t sentAfter = settledBytesSent(server) - sentBefore;
    // The manifest and mirror list are all that may come on top of the missing bytes.
    EXPECT_LE(sentAfter, missing + 2 * static_cast<std::int64_t>(tree.manifestJSON.size()) + 4096);
    EXPECT_GE(sentAfter, missing);

    for (const auto& f : tree.files) {
        EXPECT_EQ(*hashFile(joinPath(game, f.path)), f.sha256) << f.path;
        EXPECT_FALSE(statPath(joinPath(game, f.path) + ".part")) << f.path;
        EXPECT_FALSE(statPath(joinPath(game, f.path) + ".part.json")) << f.path;
    }
    struct stat st {};
    ASSERT_EQ(::stat(joinPath(game, "bin/game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace vesk
