// Preparing a delta job (index, chunks of the old copy placed in the partial
// file as they are cut, plan) and fetching the missing ranges of one chunk of
// the new file.
#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "common/fs.h"
#include "common/log.h"
#include "update/chunk_recorder.h"
#include "update/delta.h"
#include "update/delta_place.h"
#include "update/download.h"
#include "update/file_job.h"

namespace vesk {
namespace {

static_assert(kIndexThreshold >= kChunkedThreshold, "a delta job is built in the chunks of a chunked download");

// The index from the first source that serves one matching the manifest's digest.
Result<deltaIndex> fetchIndex(const Cancel& ctx, HttpClient& client, sourcePool& pool, const manifestFile& f,
                              std::chrono::milliseconds timeout) {
    if (badManifestPath(f.Index)) return fail("bad index path " + f.Index);
    const auto limit = static_cast<size_t>(maxDeltaIndexBytes(f.Size));
    Error last;
    for (const auto& s : pool.list) {
        auto scope = ctx->withTimeout(timeout);
        CancelOnExit release{scope};
        HttpRequest req;
        req.url = s->base + f.Index;
        auto reply = client.fetch(req, limit + 1, scope);
        if (auto err = ctx->err()) return fail(*err);
        if (!reply) last = reply.error();
        else if (reply->head.status != 200) last = Error("HTTP " + std::to_string(reply->head.status));
        else if (reply->bodyError) last = *reply->bodyError;
        else if (reply->body.size() > limit) last = Error("index larger than the file allows");
        else if (sha256Hex(reply->body) != f.IndexSHA256) last = Error("index digest mismatch");
        else return decodeDeltaIndex(reply->body, f.Size);
    }
    return fail(last);
}

// Exactly `n` bytes at `at`; false when the file ends before them or cannot be read.
bool readFull(const UniqueFd& file, unsigned char* to, std::size_t n, std::int64_t at, const std::string& name) {
    while (n > 0) {
        const auto got = readAt(file, reinterpret_cast<char*>(to), n, at, name);
        if (!got || *got == 0) return false;
        to += *got;
        n -= *got;
        at += static_cast<std::int64_t>(*got);
    }
    return true;
}

}  // namespace

std::string deltaOldCopy(const std::string& local, const manifestFile& f) {
    if (f.Index.empty() || f.Size < kIndexThreshold) return "";
    if (auto info = statPath(local); info && info->isRegular && info->size > 0) return local;
    const std::string part = local + ".part", spare = part + ".spare";
    if (auto info = statPath(spare); info && info->isRegular) return spare;
    auto info = statPath(part);
    if (!info || !info->isRegular || info->size == 0) return "";
    // A partial file of this very version resumes as it is; one of another
    // version would be deleted, but its chunks are worth keeping.
    if (auto text = readFile(part + ".json"))
        if (auto state = decodeChunkState(*text); state && state->Size == f.Size && state->SHA256 == f.SHA256)
            return "";
    return renameFile(part, spare) ? "" : spare;
}

std::shared_ptr<deltaPlan> prepareDelta(updater& u, const Cancel& ctx, HttpClient& client, sourcePool& pool,
                                        fileJob& job, const manifestFile& f, const std::string& old) {
    const bool spare = old != job.local;
    auto giveUp = [&](const std::string& why) -> std::shared_ptr<deltaPlan> {
        if (spare) (void)removeFile(old);
        if (!why.empty()) logLine(f.Path + ": no delta update (" + why + "); fetching the whole file");
        return nullptr;
    };
    if (!job.chunks || std::ranges::all_of(*job.chunks, [](bool c) { return c; })) return giveUp("");

    auto index = fetchIndex(ctx, client, pool, f, u.timings.manifest);
    if (!index) return giveUp(index.error().text());

    auto fd = openForRead(old);
    if (!fd) return giveUp(fd.error().text());
    auto part = job.openChunked();
    if (!part) return giveUp(part.error().text());
    std::vector<std::int64_t> kept(job.chunks->size());
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = (*job.chunks)[i] ? kChunkSize : job.receivedOf(i);
    ChunkPlacer placer(*index, std::move(kept), kChunkSize, *part, job.part);

    auto info = statPath(old);
    u.set([&](progress& p) {
        p.File = f.Path;
        p.FileDone = 0;
        p.FileSize = info ? info->size : 0;
    });
    auto chunks = chunkFile(
        *fd, old, ctx, [&](std::int64_t n) { u.set([n](progress& p) { p.FileDone += n; }); },
        static_cast<int>(std::thread::hardware_concurrency()),
        [&](const ContentChunk& c, const unsigned char* bytes) { return placer.place(c, bytes); });
    if (!chunks) return giveUp(chunks.error().text());

    // A chunk found beside a match is placed as it is found.
    std::vector<unsigned char> buf(kChunkMax);
    Status placeError;
    auto sameBytes = [&](std::int64_t from, const ContentChunk& c) {
        if (placeError || !readFull(*fd, buf.data(), c.length, from, old) || sha256Of(buf.data(), c.length) != c.sha256)
            return false;
        placeError = placer.write(c, buf.data());
        return !placeError;
    };
    auto plan = std::make_shared<deltaPlan>(planDelta(*index, *chunks, sameBytes, kChunkSize));
    if (placeError) return giveUp(placeError->text());
    plan->oldPath = old;
    plan->oldIsSpare = spare;
    logLine(fmt::format("{}: delta update: {} of {} bytes to fetch, the rest from {}", f.Path, plan->travelTotal(),
                        f.Size, old));
    return plan;
}

Status updater::fetchDelta(const Cancel& ctx, HttpClient& client, const std::string& url, fileJob& job, int chunk) {
    const auto& ops = job.delta->chunks[static_cast<size_t>(chunk)];
    auto part = job.openChunked();
    if (!part) return part.error();
    // The copied ranges are in place since the old copy was chunked; the
    // fetched ones go front to back, so the chunk's record of received bytes
    // from its start tells where this attempt goes on, as for a plain chunk.
    ChunkRecorder recorder(job, chunk, *part, recordEvery);
    const std::int64_t chunkStart = static_cast<std::int64_t>(chunk) * kChunkSize;
    std::int64_t inPlace = chunkStart + job.receivedOf(chunk);
    for (const auto& op : ops) {
        const std::int64_t end = op.at + op.length;
        if (!op.fetched() || end <= inPlace) continue;
        inPlace = std::max(inPlace, op.at);
        Status err = ctx->err();
        if (!err) err = transfer(ctx, client, url, job, chunk, std::pair{inPlace, end});
        if (err) {
            (void)recorder.keep(inPlace - chunkStart);  // the attempt fails with its own error
            return err;
        }
        inPlace = end;
        if (inPlace < chunkStart + chunkLength(job.f.Size, chunk))
            if (auto e = recorder.advance(inPlace - chunkStart)) return e;
    }
    return recorder.complete();
}

}  // namespace vesk
