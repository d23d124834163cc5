#pragma once
// The launcher's log file in the user's log folder: launcher.log, and when it
// passes its size the older ones as launcher.1.log (the newest of them) up to
// launcher.<kept>.log, so the log never grows without bound.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/fs.h"

namespace vesk {

struct LogLimits {
    std::int64_t fileBytes = 1 << 20;  // a file is rotated before it would pass this
    int olderFiles = 3;                // launcher.1.log … launcher.3.log
};

class LogFile {
public:
    // Opens (creating it and its folder) `folder`/launcher.log for appending.
    static Result<std::unique_ptr<LogFile>> open(std::string folder, LogLimits limits = {});

    // Appends `line` as it is, first rotating the files when it would take
    // the current one past its size. Failures are dropped: the log has
    // nowhere to report its own.
    void append(std::string_view line);

    const std::string& path() const { return path_; }

private:
    LogFile(std::string folder, LogLimits limits, UniqueFd file, std::int64_t size);
    std::string olderName(int n) const;
    void rotate();

    std::string folder_;
    std::string path_;
    LogLimits limits_;
    UniqueFd file_;
    std::int64_t size_;  // what this process knows to be in the file
};

}  // namespace vesk
