// The POSIX side of platform/process.h: the game is started with posix_spawn.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/fs.h"
#include "common/task_group.h"

extern char** environ;

namespace vesk {
namespace {

// The tasks that reap started games, joined when the process ends.
TaskGroup reapers;

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return joinPath(cwd, path);
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void holdEndRequests() {
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForEndRequest() {
    const sigset_t set = endSignals();
    int got = 0;
    while (sigwait(&set, &got) != 0) {}
}

void requestEnd() { ::kill(::getpid(), SIGTERM); }

std::string executablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

Status startDetached(const std::string& exe, const std::vector<std::string>& args) {
    if (exe.empty()) return Error("start: no game executable is set (\"game\" in launcher.json)");
    // Resolved before the child changes folder, so a relative path keeps
    // meaning what it meant to the launcher.
    const std::string path = absolutePath(exe);
    const std::string dir = folderOf(path);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The game must not keep the launcher's listener or connections open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // Its own session, so closing the launcher's terminal does not end it; a
    // clean signal state, whatever the launcher blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return systemError("start", exe, rc);

    // The launcher never waits for the game; this only keeps it from lingering
    // as a zombie. Checked now and then rather than waited for, so the launcher
    // can end (and join this task) while the game plays on.
    reapers.start([pid](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any wake;
        std::unique_lock lock(mu);
        while (!stop.stop_requested()) {
            const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR)) return;
            wake.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        }
    });
    return std::nullopt;
}

}  // namespace vesk
