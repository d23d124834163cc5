#pragma once
// What a patch run tells whoever controls it: changes to the progress record
// and the files whose download starts and ends. The run knows its controller
// only through this.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/interface/progress.h"

namespace vesk {

// Live counters of one file being downloaded.
struct ActiveFile {
    std::int64_t size = 0;
    std::atomic<std::int64_t> done{0};
    std::chrono::steady_clock::time_point since;  // set by the observer when the file starts
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Applies `change` to the progress record, as one step.
    virtual void report(const std::function<void(Progress&)>& change) = 0;
    // A file's first task starts: its counters stand for it in the progress
    // snapshot until fileEnded. Again for a file already started: nothing.
    virtual void fileStarted(const std::string& path, const std::shared_ptr<ActiveFile>& counters) = 0;
    virtual void fileEnded(const std::string& path) = 0;

protected:
    RunObserver() = default;
    RunObserver(const RunObserver&) = default;
    RunObserver& operator=(const RunObserver&) = default;
};

}  // namespace vesk
