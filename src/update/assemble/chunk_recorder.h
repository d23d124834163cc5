#pragma once
// Keeps what one chunk attempt received on record, so that a kill, a stop or a
// cut connection costs at most one interval of it (update/assemble/record_cadence.h).
#include <cstdint>

#include "common/error.h"
#include "common/fs.h"
#include "update/interface/patch_settings.h"
#include "update/assemble/record_cadence.h"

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

    FileJob& job_;
    std::int64_t chunk_;
    const UniqueFd& file_;
    RecordCadence cadence_;
    std::int64_t recorded_;
};

}  // namespace vesk
