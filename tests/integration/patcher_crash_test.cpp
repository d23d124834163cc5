// The launcher killed with SIGKILL in the middle of a download, then started
// again: it finishes by fetching only what was missing (whole chunks, the
// recorded part of chunks in flight, and the verified compressed chunks of
// packed files alike), and no file ever stands in place unless it matches its
// digest. Real launcher process, real demo patch server (in-process, so the
// bytes it sent can be counted).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/fs.h"
#include "devserver/devserver.h"
#include "support/patch_peer.h"
#include "update/chunks/chunk_index.h"
#include "update/game_folder/file_digest.h"
#include "update/assemble/file_job.h"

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

// A launcher of its own for `server`'s patch tree, killed mid-download and
// started again.
class PatcherCrash : public ::testing::Test {
protected:
    void SetUp() override {
        const char* built = std::getenv("VESK_LAUNCHER");
        ASSERT_TRUE(built && *built) << "VESK_LAUNCHER must name the launcher executable";
        built_ = built;
    }

    // Serves `files` (written to the client folder first) at `rate` bytes per second.
    void serve(const std::map<std::string, std::string>& files, std::int64_t rate,
               devserver::ChunkOptions chunks = {}) {
        for (const auto& [path, data] : files) testing::writeFile(joinPath(client, path), data);
        server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{.listen = "127.0.0.1:0",
                                                                                    .clientDir = client,
                                                                                    .version = "7",
                                                                                    .exe = "bin/game",
                                                                                    .rate = rate,
                                                                                    .chunks = chunks});
        ASSERT_FALSE(server->start());
        watch = std::make_unique<PlacedFilesWatch>(game, *server->tree());

        std::filesystem::create_directories(home);
        std::filesystem::copy_file(built_, exe);
        ::chmod(exe.c_str(), 0755);
        Config cfg;
        cfg.server = server->address();
        cfg.gameDir = game;
        testing::writeFile(joinPath(home, "launcher.json"), encodeConfig(cfg));
    }

    // Runs a launcher until half the client bytes are ready, then kills it;
    // returns the bytes sent by then.
    std::int64_t killHalfway() {
        {
            LauncherProcess first(exe);
            first.call("/api/update");
            for (int i = 0; i < 3000; ++i) {
                auto p = first.call("/api/progress");
                EXPECT_NE(p["phase"], "error") << p["error"];
                EXPECT_NE(p["phase"], "done") << "the download ended before the launcher could be killed";
                if (p["phase"] == "error" || p["phase"] == "done") break;
                need = p["need"].get<std::int64_t>();
                if (p["phase"] == "download" && p["got"].get<std::int64_t>() * 2 > need) break;
                EXPECT_EQ(watch->look(), "");
                std::this_thread::sleep_for(20ms);
            }
            first.kill();
        }
        EXPECT_EQ(watch->look(), "");
        return settledBytesSent(*server);
    }

    // Runs a launcher to the end of its update; returns the bytes sent since `before`.
    std::int64_t runToEnd(std::int64_t before) {
        LauncherProcess second(exe);
        second.call("/api/update");
        Json p;
        for (int i = 0; i < 6000; ++i) {
            p = second.call("/api/progress");
            if (p["phase"] == "done" || p["phase"] == "error") break;
            EXPECT_EQ(watch->look(), "");
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(p["phase"], "done") << p["error"];
        return settledBytesSent(*server) - before;
    }

    // Every file matches the manifest, and no partial file or state is left.
    void expectInPlace() {
        for (const auto& f : server->tree()->files) {
            const std::string local = joinPath(game, f.path);
            EXPECT_EQ(hashFile(local).value_or(""), f.sha256) << f.path;
            for (const char* leftover : {".part", ".part.json", ".part.chunks"})
                EXPECT_FALSE(statPath(local + leftover)) << f.path << leftover;
        }
    }

    testing::TempDir dir;
    const std::string client = dir / "client", game = dir / "game", home = dir / "launcher";
    const std::string exe = joinPath(home, "vesk-launcher");
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<PlacedFilesWatch> watch;
    std::int64_t need = 0;

private:
    std::string built_;
};

TEST_F(PatcherCrash, KilledMidDownloadResumesWithoutRefetching) {
    // Two chunked files, one large whole file, small files and the game program.
    std::map<std::string, std::string> files{
        {"data/world.pak", testing::patternBytes(5 * kChunkSize, 1)},
        {"data/sound.pak", testing::patternBytes(kChunkedThreshold + 1, 2)},
        {"data/movie.bik", testing::patternBytes(30 << 20, 3)},
        {"bin/game", "#!/bin/sh\necho \"$@\"\n"},
    };
    for (int i = 0; i < 12; ++i) files["data/small/" + std::to_string(i)] = testing::patternBytes(150'000, 10 + i);
    ASSERT_NO_FATAL_FAILURE(serve(files, 40 << 20));
    const auto& tree = *server->tree();
    const std::int64_t sentBefore = killHalfway();
    ASSERT_FALSE(HasFailure());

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

    const std::int64_t sentAfter = runToEnd(sentBefore);
    // The manifest and mirror list are all that may come on top of the missing bytes.
    EXPECT_LE(sentAfter, missing + 2 * static_cast<std::int64_t>(tree.manifestJSON.size()) + 4096);
    EXPECT_GE(sentAfter, missing);

    expectInPlace();
    struct stat st {};
    ASSERT_EQ(::stat(joinPath(game, "bin/game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The verified chunks of a packed file marked in its `.part.chunks` record:
// "VQCHUNKS", the chunk index's SHA-256 in hex, then one bit per chunk.
std::vector<bool> recordedChunks(const std::string& state, size_t chunks) {
    const size_t head = 8 + 64;
    std::vector<bool> done(chunks);
    if (state.size() != head + (chunks + 7) / 8 || !state.starts_with("VQCHUNKS")) return done;
    for (size_t i = 0; i < chunks; ++i) done[i] = (static_cast<unsigned char>(state[head + i / 8]) >> (i % 8)) & 1;
    return done;
}

TEST_F(PatcherCrash, KilledMidPackResumesAfterItsVerifiedChunks) {
    // One file of compressed chunks, one of chunks stored raw, and a small one
    // that travels whole.
    const std::map<std::string, std::string> files{
        {"data/table.dat", testing::compressibleBytes(8 << 20, 1)},
        {"data/noise.pak", testing::patternBytes(3 << 20, 2)},
        {"bin/game", "#!/bin/sh\necho \"$@\"\n"},
    };
    ASSERT_NO_FATAL_FAILURE(serve(files, 2 << 20, {.on = true}));
    const auto& tree = *server->tree();
    const std::int64_t sentBefore = killHalfway();
    ASSERT_FALSE(HasFailure());

    // Stored bytes of the chunks no record vouches for, each chunk once.
    std::int64_t missing = 0, overhead = 2 * static_cast<std::int64_t>(tree.manifestJSON.size()) + 4096;
    std::set<std::string> wanted;
    size_t recorded = 0;
    for (const auto& f : tree.files) {
        const std::string local = joinPath(game, f.path);
        if (auto sum = hashFile(local); sum && *sum == f.sha256) continue;
        if (f.chunks.empty()) {
            overhead += f.size;
            continue;
        }
        const auto index = decodeChunkIndex(tree.indexes.at(f.chunks));
        ASSERT_TRUE(index) << f.path;
        overhead += static_cast<std::int64_t>(tree.indexes.at(f.chunks).size());
        const auto part = readFile(local + ".part").value_or("");
        const auto done = recordedChunks(readFile(local + ".part.chunks").value_or(""), index->chunks.size());
        const std::string& data = files.at(f.path);
        for (size_t i = 0; i < index->chunks.size(); ++i) {
            const auto c = index->stored(i);
            if (done[i]) {
                ++recorded;
                EXPECT_EQ(part.compare(c.raw.offset, c.raw.length, data, c.raw.offset, c.raw.length), 0)
                    << f.path << ": chunk " << i << " recorded before written";
            } else if (wanted.insert(std::string(c.raw.sha256.begin(), c.raw.sha256.end())).second) {
                missing += c.stored;
            }
        }
    }
    EXPECT_GT(recorded, 0u) << "verified chunks were on record to resume from";

    const std::int64_t sentAfter = runToEnd(sentBefore);
    // Only the unrecorded chunks travel, besides the manifest, indexes and small files.
    EXPECT_GE(sentAfter, missing);
    EXPECT_LE(sentAfter, missing + overhead);
    expectInPlace();
}

}  // namespace
}  // namespace vesk
