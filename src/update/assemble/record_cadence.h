#pragma once
// The one rhythm of every resume record: the partial file is flushed first,
// then the record written, so that a record never vouches for bytes the disk
// does not hold; and no more often than a RecordInterval asks, since each
// record costs the disk a sync or two. A kill loses at most one interval.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/fs.h"
#include "update/interface/patch_settings.h"

namespace vesk {

class RecordCadence {
public:
    explicit RecordCadence(RecordInterval every = {}) : every_(every), since_(Clock::now()) {}

    // Whether a record is due, with `written` bytes not on record yet (0: the
    // record does not count bytes, only time).
    bool due(std::int64_t written) const {
        return (written > 0 && written >= every_.bytes) || Clock::now() - since_ >= every_.time;
    }
    // Flushes `file` (`path` names it in errors), then writes the record with
    // `write`; the interval starts again.
    Status record(const UniqueFd& file, const std::string& path, const std::function<Status()>& write) {
        if (auto err = flushData(file, path)) return err;
        since_ = Clock::now();
        return write();
    }

private:
    using Clock = std::chrono::steady_clock;
    RecordInterval every_;
    Clock::time_point since_;
};

}  // namespace vesk
