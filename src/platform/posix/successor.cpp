// The POSIX side of platform/successor.h.
#include "platform/successor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "common/fs.h"
#include "platform/posix/retry.h"

extern char** environ;

namespace vesk {

Status swapExecutable(const std::string& exe, const std::string& fresh, const std::string& aside) {
    // link() fails if its target name exists, so an earlier aside file has to go first.
    if (auto err = removeFile(aside)) return err;
    // A second name for the same file, not a rename, so exe stays in place if this step fails.
    if (::link(exe.c_str(), aside.c_str()) != 0) return systemError("link", exe + " " + aside, errno);
    return renameFile(fresh, exe);
}

// -1 means no child: the moved-from object reports ended and its kill() does nothing.
Successor::Successor(Successor&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// The former handle passes to other; neither child is signalled or reaped.
Successor& Successor::operator=(Successor&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

// Neither kills nor waits, so a started child runs on after this object is gone.
Successor::~Successor() = default;

Result<Successor> Successor::start(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& variable, const std::string& value) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string own = variable + "=" + value;
    std::vector<char*> env;
    // Drops an inherited entry for the variable so the new one is the only one. The "=" in the
    // prefix keeps "FOO" from also removing "FOOBAR=1".
    for (char** e = environ; *e; ++e)
        if (variable.empty() || !std::string_view(*e).starts_with(variable + "=")) env.push_back(*e);
    if (!variable.empty()) env.push_back(const_cast<char*>(own.c_str()));
    env.push_back(nullptr);
    // A clean signal mask: this process blocks its end requests for sigwait.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return fail(systemError("start", exe, rc));
    Successor s;
    s.handle_ = pid;
    return s;
}

// Polls every 20 ms until the limit; a limit of zero checks once.
bool Successor::ended(std::chrono::milliseconds limit) {
    if (handle_ < 0) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = retryOnInterrupt([&] { return ::waitpid(static_cast<pid_t>(handle_), nullptr, WNOHANG); });
        // A waitpid error counts as ended too. Clearing the handle keeps a later kill() from
        // signalling a reaped pid that the system may have given to another process.
        if (got != 0) {
            handle_ = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Successor::kill() {
    if (handle_ < 0) return;
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    // Reaps the killed child; if that takes over five seconds, the handle stays for a later call.
    ended(std::chrono::seconds(5));
}

}  // namespace vesk

namespace vesk {

// access() checks against the real user id, not the effective one.
bool folderWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

}  // namespace vesk
