// Where a fetched file is verified: its digest against the manifest's, then
// it replaces the old file in one step; a mismatch is fetched once more, whole,
// from the patch server.
#include "common/fs.h"
#include "common/log.h"
#include "update/assemble/delta.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/executor.h"
#include "update/assemble/file_job.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/resume_record.h"

namespace vesk {

Status Executor::finish(const Cancel& ctx, HttpClient& client, SourcePool& pool, FileJob& job, DigestCache& cache) {
    struct Untrack {
        Executor& ex;
        FileJob& job;
        ~Untrack() { ex.track(job.f.path, job.act, false); }
    } untrack{*this, job};

    for (int check = 0;; ++check) {
        auto digest = job.hasher.digest(job.part);
        if (!digest) return digest.error();
        if (*digest == job.f.sha256) {
            // rename replaces the old file in one step: there is never a moment without one.
            if (auto err = renameFile(job.part, job.local)) return err;
            dropRecords(job.part);
            if (job.delta && job.delta->oldIsSpare) (void)removeFile(job.delta->oldPath);
            keepIndex(job.index, job.keptIndex, job.replacedIndex);
            if (auto info = statPath(job.local))
                cache.record(job.f.path, CacheEntry{info->size, info->mtimeNs, job.f.sha256});
            report([](Progress& p) { ++p.filesOk; });
            return std::nullopt;
        }
        startAfresh(job.part);
        got_ -= job.act->done.exchange(0);
        if (check == 1) return Error("checksum mismatch");
        if (job.delta) {
            logLine(job.f.path + ": the file built by the delta update has the wrong digest; fetching the whole file");
            if (job.delta->oldIsSpare) (void)removeFile(job.delta->oldPath);
            job.delta.reset();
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
