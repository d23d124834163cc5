// Where every download ends: a file fetched plainly is verified by its digest
// against the manifest's (a mismatch is fetched once more, whole, from the
// patch server), and every completed file replaces the old one in one step.
#include "update/assemble/commit.h"

#include <atomic>
#include <thread>
#include <vector>

#include "common/log.h"
#include "update/assemble/segment.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/executor.h"
#include "update/assemble/file_job.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/resume_record.h"

namespace vesk {
namespace {

constexpr size_t kFlushThreads = 4;

// Durable before it is renamed. One flush after the other, tens of thousands
// of small files' flushes were most of a run.
std::vector<Status> flushAll(std::span<Completed> files) {
    std::vector<Status> flushed(files.size());
    std::atomic<size_t> next{0};
    auto flush = [&] {
        for (size_t i; (i = next++) < files.size();) {
            auto& c = files[i];
            if (!c.file) continue;
            flushed[i] = flushData(c.file, c.local + ".part");
            c.file.reset();
        }
    };
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < std::min(files.size(), kFlushThreads); ++t) helpers.emplace_back(flush);
    flush();
    return flushed;
}

}  // namespace

Status commitFiles(Executor& ex, DigestCache& cache, std::span<Completed> files) {
    const auto flushed = flushAll(files);
    Status first;
    for (size_t i = 0; i < files.size(); ++i) {
        Completed& c = files[i];
        const std::string part = c.local + ".part";
        Status err = flushed[i];
        // rename replaces the old file in one step: there is never a moment without one.
        if (!err) err = renameFile(part, c.local);
        if (!err) {
            dropRecords(part);
            if (!c.spare.empty()) (void)removeFile(c.spare);
            keepIndex(c.index, c.keptIndex, c.replacedIndex);
            if (auto info = statPath(c.local))
                cache.record(c.f->path, CacheEntry{info->size, info->mtimeNs, c.f->sha256});
            ex.report([](Progress& p) { ++p.filesOk; });
        } else if (!first) {
            first = err;
        }
        if (c.act) ex.track(c.f->path, c.act, false);
    }
    return first;
}

Status Executor::finish(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job, DigestCache& cache) {
    if (auto err = verify(ctx, client, pool, job)) {
        track(job.f.path, job.act, false);
        return err;
    }
    Completed done{.f = &job.f,
                   .local = job.local,
                   .index = std::move(job.index),
                   .keptIndex = job.keptIndex,
                   .replacedIndex = job.replacedIndex,
                   .spare = job.cells && job.cells->seedIsSpare ? job.cells->seedPath : "",
                   .act = job.act};
    return commitFiles(*this, cache, {&done, 1});
}

Status Executor::verify(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job) {
    for (int check = 0;; ++check) {
        auto digest = job.hasher.digest(job.part);
        if (!digest) return digest.error();
        if (*digest == job.f.sha256) return std::nullopt;
        startAfresh(job.part);
        got_ -= job.act->done.exchange(0);
        if (check == 1) return Error("checksum mismatch");
        if (job.cells && job.cells->seeded()) {
            logLine(job.f.path + ": the file built by the delta update has the wrong digest; fetching the whole file");
            if (job.cells->seedIsSpare) (void)removeFile(job.cells->seedPath);
            job.cells.reset();
            report([&](Progress& p) {
                p.need += job.f.size - job.act->size;
                job.act->size = job.f.size;
            });
        }
        if (auto err = makeFolders(folderOf(job.part))) return err;
        // Once more, whole, from the patch server itself.
        if (auto err = fetch(ctx, client, pool.list.front()->base + job.f.path, job, kWholeFile)) return err;
    }
}

}  // namespace vesk
