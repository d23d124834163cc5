#pragma once
// Handing the launcher over to another copy of itself: putting a new
// executable in place of the running one, and starting the program that takes
// over, as each system allows.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace vesk {

// Puts `fresh` at `exe`, where the running program was started from, keeping
// the running one as `aside` (replaced when there). On POSIX `exe` names a
// whole program at every instant (a second link, then one rename); Windows
// cannot replace a running .exe, so it is renamed aside first and `fresh`
// moved in next, each rename retried while a scanner holds the file.
Status swapExecutable(const std::string& exe, const std::string& fresh, const std::string& aside);

// A program started to take over from this process: same standard streams and
// environment plus one variable (none when `variable` is empty), in the
// current folder. It is not ended when this object goes.
class Successor {
public:
    Successor() = default;
    Successor(Successor&& other) noexcept;
    Successor& operator=(Successor&& other) noexcept;
    ~Successor();

    // Error: "start PATH: reason".
    static Result<Successor> start(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& variable, const std::string& value);
    // Waits up to `limit` for the program to end: true once it has.
    bool ended(std::chrono::milliseconds limit);
    // Ends it at once (it is given no time to tidy up).
    void kill();

private:
    std::intptr_t handle_ = -1;  // the pid here, the process HANDLE on Windows
};

}  // namespace vesk

namespace vesk {

// Whether this user may create files in `folder`: a copy installed by the
// system's package manager sits in a folder only the administrator writes.
bool folderWritable(const std::string& folder);

}  // namespace vesk
