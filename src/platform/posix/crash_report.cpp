// A fatal signal's report, written from the signal handler with
// async-signal-safe calls only: everything it needs is prepared when armed.
#include "platform/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/fs.h"

namespace vesk {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kFrames = 64;

char logPath[4096];
char markerPath[4096];
long utcOffset = 0;  // of local time, in seconds, when armed

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void put(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

// `value` in decimal, at least `width` digits.
void putNumber(int fd, long value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    (void)!::write(fd, digits + sizeof digits - n, static_cast<size_t>(n));
}

// The log's "2006/01/02 15:04:05 " stamp without localtime, which may lock.
void putStamp(int fd) {
    const long local = static_cast<long>(std::time(nullptr)) + utcOffset;
    const long days = local / 86400, secs = local % 86400;
    // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
    const long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2);
    putNumber(fd, year, 4), put(fd, "/"), putNumber(fd, month, 2), put(fd, "/"), putNumber(fd, day, 2);
    put(fd, " "), putNumber(fd, secs / 3600, 2), put(fd, ":"), putNumber(fd, secs / 60 % 60, 2);
    put(fd, ":"), putNumber(fd, secs % 60, 2), put(fd, " ");
}

void onFatalSignal(int sig, siginfo_t*, void*) {
    const int savedErrno = errno;
    const int log = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (log >= 0) {
        putStamp(log);
        put(log, "the launcher crashed: signal "), putNumber(log, sig), put(log, " ("), put(log, signalName(sig));
        put(log, "); backtrace:\n");
        void* frames[kFrames];
        ::backtrace_symbols_fd(frames, ::backtrace(frames, kFrames), log);
        ::close(log);
    }
    const int marker = ::open(markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (marker >= 0) {
        put(marker, logPath);
        ::close(marker);
    }
    errno = savedErrno;
    // The handler was reset on entry: the signal, pending until this returns,
    // ends the process as it would have (core dump included).
    ::raise(sig);
}

bool copyPath(char (&to)[4096], const std::string& from) {
    if (from.size() >= sizeof to) return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

}  // namespace

void armCrashReports(const std::string& folder, const std::string& logFile) {
    if (!copyPath(logPath, logFile) || !copyPath(markerPath, joinPath(folder, kLastCrashFile))) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    utcOffset = local.tm_gmtoff;
    // The first backtrace loads the unwinder, which a signal handler must not do.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    // A stack overflow leaves no stack for the handler: it runs on one of its own.
    static std::vector<char> altStack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace vesk
