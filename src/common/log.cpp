#include "common/log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/log_file.h"

namespace vesk {
namespace {

std::mutex mu;
// Under mu; never destroyed, so threads that log while the process ends
// still find it.
LogFile* file = nullptr;

// A user name and password written into a URL (a mirror's, say) stay out of
// the log, whichever error carries the URL.
std::string withoutUserInfo(std::string_view text) {
    std::string out;
    size_t from = 0;
    for (size_t scheme; (scheme = text.find("://", from)) != std::string_view::npos;) {
        const size_t host = scheme + 3;
        const size_t end = std::min(text.find_first_of("/?# \t\n\"'", host), text.size());
        const size_t at = text.substr(host, end - host).rfind('@');
        out.append(text.substr(from, host - from));
        from = at == std::string_view::npos ? host : host + at + 1;
    }
    out.append(text.substr(from));
    return out;
}

std::string datedLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line = stamp;
    line.append(withoutUserInfo(message));
    if (line.back() != '\n') line += '\n';
    return line;
}

}  // namespace

void logLine(std::string_view message) {
    const std::string line = datedLine(message);
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (file) file->append(line);
}

void logToFile(std::string_view message) {
    const std::string line = datedLine(message);
    std::lock_guard lock(mu);
    if (file) file->append(line);
}

Status keepLogFile(const std::string& folder) {
    auto opened = LogFile::open(folder);
    if (!opened) return wrap("cannot keep a log file", opened.error());
    std::lock_guard lock(mu);
    delete file;
    file = opened->release();
    return std::nullopt;
}

std::string logFilePath() {
    std::lock_guard lock(mu);
    return file ? file->path() : std::string();
}

}  // namespace vesk
