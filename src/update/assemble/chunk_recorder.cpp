/*
 * Measures progress from the last recorded count, which starts at what the job already has for the
 * chunk, so a resumed attempt's old bytes do not count towards its first interval.
 */
#include "update/assemble/chunk_recorder.h"

#include "update/assemble/file_job.h"

namespace vesk {

ChunkRecorder::ChunkRecorder(FileJob& job, std::int64_t chunk, const UniqueFd& file, RecordInterval every)
    : job_(job), chunk_(chunk), file_(file), cadence_(every), recorded_(job.receivedOf(chunk)) {}

Status ChunkRecorder::advance(std::int64_t received) {
    if (!cadence_.due(received - recorded_)) return std::nullopt;
    return record(received);
}

Status ChunkRecorder::keep(std::int64_t received) {
    // Nothing new since the last record, so the flush and the write are spared.
    if (received == recorded_) return std::nullopt;
    return record(received);
}

Status ChunkRecorder::complete() {
    return cadence_.record(file_, job_.part, [&] { return job_.markChunk(chunk_); });
}

Status ChunkRecorder::record(std::int64_t received) {
    return cadence_.record(file_, job_.part, [&] {
        recorded_ = received;
        return job_.recordReceived(chunk_, received);
    });
}

}  // namespace vesk
