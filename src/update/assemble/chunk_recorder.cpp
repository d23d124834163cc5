#include "update/assemble/chunk_recorder.h"

#include "update/assemble/file_job.h"

namespace vesk {

ChunkRecorder::ChunkRecorder(FileJob& job, std::int64_t chunk, const UniqueFd& file, RecordInterval every)
    : job_(job), chunk_(chunk), file_(file), every_(every), recorded_(job.receivedOf(chunk)), since_(Clock::now()) {}

Status ChunkRecorder::advance(std::int64_t received) {
    if (received - recorded_ < every_.bytes && Clock::now() - since_ < every_.time) return std::nullopt;
    return record(received);
}

Status ChunkRecorder::keep(std::int64_t received) {
    if (received == recorded_) return std::nullopt;
    return record(received);
}

Status ChunkRecorder::complete() {
    if (auto err = flushData(file_, job_.part)) return err;
    return job_.markChunk(chunk_);
}

Status ChunkRecorder::record(std::int64_t received) {
    if (auto err = flushData(file_, job_.part)) return err;
    since_ = Clock::now();
    recorded_ = received;
    return job_.recordReceived(chunk_, received);
}

}  // namespace vesk
