// Preparing a delta update (index, chunks of the old copy placed in the
// partial file as they are cut, the cells' segments).
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "common/fs.h"
#include "common/log.h"
#include "update/assemble/delta.h"
#include "update/assemble/delta_place.h"
#include "update/assemble/download.h"
#include "update/assemble/file_job.h"
#include "update/assemble/executor.h"
#include "update/assemble/packed.h"
#include "update/assemble/seed.h"

namespace vesk {

static_assert(kIndexThreshold >= kChunkedThreshold, "a delta job is built in the chunks of a chunked download");

std::string deltaOldCopy(const std::string& local, const ManifestFile& f) {
    if (f.index.empty() || f.size < kIndexThreshold) return "";
    if (auto info = statPath(local); info && info->isRegular && info->size > 0) return local;
    const std::string part = local + ".part", spare = part + ".spare";
    if (auto info = statPath(spare); info && info->isRegular) return spare;
    auto info = statPath(part);
    if (!info || !info->isRegular || info->size == 0) return "";
    // A partial file of this very version resumes as it is; one of another
    // version would be deleted, but its chunks are worth keeping.
    if (auto state = readChunkState(part + ".json", f.size);
        state && state->size == f.size && state->sha256 == f.sha256)
        return "";
    return renameFile(part, spare) ? "" : spare;
}

Result<std::string> fetchDeltaIndex(const Cancel& ctx, HttpClient& client, SourcePool& pool, const ManifestFile& f,
                                    std::chrono::milliseconds timeout) {
    return fetchVerified(ctx, client, pool, f.index, f.indexSha256, static_cast<size_t>(maxDeltaIndexBytes(f.size)),
                         timeout);
}

namespace {

// The old copy's chunks, cut on every core and shown as checking the file;
// each one the new file has goes to its place as it is cut.
Result<std::vector<ContentChunk>> chunkOldCopy(Executor& ex, const Cancel& ctx, const UniqueFd& fd,
                                               const std::string& old, const std::string& path, ChunkPlacer& placer) {
    auto size = fileSize(fd, old);
    ex.report([&](Progress& p) {
        p.file = path;
        p.fileDone = 0;
        p.fileSize = size ? *size : 0;
    });
    return chunkFile(
        fd, old, ctx, [&](std::int64_t n) { ex.report([n](Progress& p) { p.fileDone += n; }); },
        static_cast<int>(std::thread::hardware_concurrency()),
        [&](const ContentChunk& c, const unsigned char* bytes) { return placer.place(c, bytes); });
}

}  // namespace

std::shared_ptr<CellPlan> prepareDelta(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                       FileJob& job, const ManifestFile& f, const std::string& old,
                                       std::optional<std::vector<ContentChunk>> oldChunks) {
    const bool spare = old != job.local;
    auto giveUp = [&](const std::string& why) -> std::shared_ptr<CellPlan> {
        if (spare) (void)removeFile(old);
        if (!why.empty()) logLine(f.path + ": no delta update (" + why + "); fetching the whole file");
        return nullptr;
    };
    if (!job.chunks || std::ranges::all_of(*job.chunks, [](bool c) { return c; })) return giveUp("");

    auto bytes = fetchDeltaIndex(ctx, client, pool, f, ex.timings().manifest);
    if (!bytes) return giveUp(bytes.error().text());
    auto index = decodeDeltaIndex(*bytes, f.size);
    if (!index) return giveUp(index.error().text());
    auto fd = openForRead(old);
    if (!fd) return giveUp(fd.error().text());

    const bool kept = oldChunks.has_value();
    UniqueFd part;
    std::optional<ChunkPlacer> placer;
    if (!kept) {
        auto opened = job.openChunked();
        if (!opened) return giveUp(opened.error().text());
        part = std::move(*opened);
        // What the partial file has on record is final: never written again.
        std::vector<std::int64_t> onRecord(job.chunks->size());
        for (size_t i = 0; i < onRecord.size(); ++i)
            onRecord[i] = (*job.chunks)[i] ? kChunkSize : job.receivedOf(static_cast<std::int64_t>(i));
        placer.emplace(*index, std::move(onRecord), kChunkSize, part, job.part);
        auto chunks = chunkOldCopy(ex, ctx, *fd, old, f.path, *placer);
        if (!chunks) return giveUp(chunks.error().text());
        oldChunks = std::move(*chunks);
    }

    // A chunk found beside a match is placed as it is found.
    Seed seed(old);
    Status placeError;
    auto sameBytes = [&](std::int64_t from, const ContentChunk& c) {
        auto bytes = placeError ? nullptr : seed.chunk(from, c);
        if (!bytes || !*bytes) return false;
        if (placer) placeError = placer->write(c, *bytes);
        return !placeError;
    };
    auto plan = std::make_shared<CellPlan>(planDelta(*index, *oldChunks, sameBytes, kChunkSize));
    if (placeError) return giveUp(placeError->text());
    plan->built = std::move(index->chunks);
    plan->seedPath = old;
    plan->seedIsSpare = spare;
    plan->copiesPlaced = !kept;
    job.index = std::move(*bytes);
    logLine(fmt::format("{}: delta update: {} of {} bytes to fetch, the rest from {}{}", f.path, plan->travelTotal(),
                        f.size, old, kept ? " (its chunks as its kept index lists them)" : ""));
    return plan;
}

}  // namespace vesk
