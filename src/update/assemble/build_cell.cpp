// One attempt at one 16 MiB cell of a chunked file: its segments in order,
// going on after what the cell has on record. A copied segment's chunks are
// checked as they are copied and those that do not match are fetched instead;
// a fetched segment's bytes are put on record as they come.
#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "update/assemble/chunk_recorder.h"
#include "update/assemble/executor.h"
#include "update/assemble/file_job.h"
#include "update/assemble/seed.h"
#include "update/assemble/segment.h"

namespace vesk {

Status Executor::buildCell(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int cell) {
    auto& plan = *job.cells;
    auto& segments = plan.cells[static_cast<size_t>(cell)];
    auto part = job.openChunked();
    if (!part) return part.error();
    ChunkRecorder recorder(job, cell, *part, recordEvery_);
    const std::int64_t cellStart = static_cast<std::int64_t>(cell) * kChunkSize;
    const std::int64_t cellEnd = cellStart + chunkLength(job.f.size, cell);
    std::int64_t inPlace = cellStart + job.receivedOf(cell);
    Seed seed(plan.seedPath);
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment s = segments[k];  // a copy may split the segments
        const std::int64_t end = s.at + s.length;
        if (end <= inPlace || (!s.fetched() && plan.copiesPlaced)) continue;
        inPlace = std::max(inPlace, s.at);
        if (auto err = ctx->err()) {
            (void)recorder.keep(inPlace - cellStart);  // the attempt fails with its own error
            return err;
        }
        if (s.fetched()) {
            // The sink keeps what came on record, and completes the cell when
            // the segment ends it.
            if (auto err = transfer(ctx, client, url, job, cell, {inPlace, end}, *part, recorder)) return err;
            if (end == cellEnd) return std::nullopt;
            inPlace = end;
            continue;
        }
        auto copy = copyFromSeed(seed, plan.built, inPlace, end, s.from + (inPlace - s.at), *part, job.part);
        // Named copies, not a structured binding: clang 14 (the fuzz build) cannot capture one.
        const SeedCopy seeded = copy ? *copy : SeedCopy{inPlace, end};
        const std::int64_t copied = seeded.copied, missing = seeded.missing;
        if (copied < end) {
            // The seed let us down: these bytes travel after all.
            logLine(
                copy ? fmt::format("{}: bytes {} to {} are not in the old copy {} as its index says; "
                                   "fetching them",
                                   job.f.path, copied, missing, plan.seedPath)
                     : fmt::format("{}: {}; fetching those {} bytes", job.f.path, copy.error().text(), end - inPlace));
            k = plan.fetchInstead(static_cast<size_t>(cell), k, copied, missing) - 1;
            report([&](Progress& p) {
                p.need += missing - copied;
                job.act->size += missing - copied;
            });
            continue;
        }
        inPlace = end;
        if (inPlace < cellEnd)
            if (auto err = recorder.advance(inPlace - cellStart)) return err;
    }
    return recorder.complete();
}

}  // namespace vesk
