/*
 * Appends log lines to one open file and sets it aside when the next line would pass the size
 * limit. append keeps the count in size_ and calls rotate, which closes, renames and reopens the
 * file. There is no lock here, so callers must take turns.
 */
#include "common/log_file.h"

#include "platform/append_file.h"

namespace vesk {

Result<std::unique_ptr<LogFile>> LogFile::open(std::string folder, LogLimits limits) {
    if (auto err = makeFolders(folder)) return fail(*err);
    const std::string path = joinPath(folder, "launcher.log");
    auto file = openForAppend(path);
    if (!file) return fail(file.error());
    auto size = fileSize(*file, path);
    if (!size) return fail(size.error());
    return std::unique_ptr<LogFile>(new LogFile(std::move(folder), limits, std::move(*file), *size));
}

LogFile::LogFile(std::string folder, LogLimits limits, UniqueFd file, std::int64_t size)
    : folder_(std::move(folder)),
      path_(joinPath(folder_, "launcher.log")),
      limits_(limits),
      file_(std::move(file)),
      size_(size) {}

std::string LogFile::olderName(int n) const { return joinPath(folder_, "launcher." + std::to_string(n) + ".log"); }

void LogFile::append(std::string_view line) {
    // An empty file takes a line of any length, since rotating would gain no room.
    if (size_ > 0 && size_ + static_cast<std::int64_t>(line.size()) > limits_.fileBytes) rotate();
    if (!file_) return;
    // A set Status means failure, so size_ grows only after a successful write.
    if (!appendAll(file_, line, path_)) size_ += static_cast<std::int64_t>(line.size());
}

void LogFile::rotate() {
    // Closed first: Windows renames an open file only when every holder allows it.
    file_.reset();
    if (limits_.olderFiles > 0) {
        // Counts down so that each name is vacated before the younger file takes it: with 3 kept,
        // 2 becomes 3, 1 becomes 2, then the current file becomes 1.
        for (int n = limits_.olderFiles - 1; n >= 1; --n)
            if (statPath(olderName(n))) renameFile(olderName(n), olderName(n + 1));
        renameFile(path_, olderName(1));
    } else {
        removeFile(path_);
    }
    auto reopened = openForAppend(path_);
    // file_ stays empty here, and append then drops its line.
    if (!reopened) return;
    file_ = std::move(*reopened);
    // Another launcher may have started the new file already.
    auto size = fileSize(file_, path_);
    size_ = size ? *size : 0;
}

}  // namespace vesk
