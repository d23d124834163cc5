#pragma once
// Keeps what one chunk attempt received on record, so that a kill, a stop or a
// cut connection costs at most one interval of it: the partial file is flushed
// first, then the state file vouches for the flushed bytes.
#include <chrono>
#include <cstdint>

#include "common/error.h"
#include "common/fs.h"
#include "update/run/patch_settings.h"

namespace vesk {

struct FileJob;

class ChunkRecorder {
public:
    // `file` is the attempt's handle of the partial file.
    ChunkRecorder(FileJob& job, std::int64_t chunk, const UniqueFd& file, RecordInterval every);

    // `received` bytes from the chunk's start are written: records them once
    // an interval has passed since the last record.
    Status advance(std::int64_t received);
    // Records all `received` bytes now, for the attempt ends short of the chunk.
    Status keep(std::int64_t received);
    // The whole chunk is written: flushed, then marked complete.
    Status complete();

private:
    Status record(std::int64_t received);

    using Clock = std::chrono::steady_clock;
    FileJob& job_;
    std::int64_t chunk_;
    const UniqueFd& file_;
    RecordInterval every_;
    std::int64_t recorded_;
    Clock::time_point since_;
};

}  // namespace vesk
