// Where a fetched file is verified: its digest against the manifest's, then
// it replaces the old file in one step; a mismatch is fetched once more, whole,
// from the patch server.
#include "common/fs.h"
#include "common/log.h"
#include "update/delta.h"
#include "update/download.h"
#include "update/file_job.h"
#include "update/kept_index.h"

namespace vesk {

Status updater::finish(const Cancel& ctx, HttpClient& client, sourcePool& pool, fileJob& job, DigestCache& cache) {
    struct Untrack {
        updater& u;
        fileJob& job;
        ~Untrack() { u.track(job, false); }
    } untrack{*this, job};

    for (int check = 0;; ++check) {
        auto digest = job.hasher.digest(job.part);
        if (!digest) return digest.error();
        if (*digest == job.f.SHA256) {
            // rename replaces the old file in one step: there is never a moment without one.
            if (auto err = renameFile(job.part, job.local)) return err;
            (void)removeFile(job.statePath());
            if (job.delta && job.delta->oldIsSpare) (void)removeFile(job.delta->oldPath);
            keepIndex(job.index, job.keptIndex, job.replacedIndex);
            if (auto info = statPath(job.local)) {
                std::lock_guard lock(cache.mu);
                cache.entries.insert_or_assign(job.f.Path, cacheEntry{info->size, info->mtimeNs, job.f.SHA256});
            }
            set([](progress& p) { ++p.FilesOK; });
            return std::nullopt;
        }
        (void)removeFile(job.part);
        (void)removeFile(job.statePath());
        got -= job.act->done.exchange(0);
        if (check == 1) return Error("checksum mismatch");
        if (job.delta) {
            logLine(job.f.Path + ": the file built by the delta update has the wrong digest; fetching the whole file");
            if (job.delta->oldIsSpare) (void)removeFile(job.delta->oldPath);
            job.delta.reset();
            set([&](progress& p) {
                p.Need += job.f.Size - job.act->size;
                job.act->size = job.f.Size;
            });
        }
        if (auto err = makeFolders(folderOf(job.part))) return err;
        // Once more, whole, from the patch server itself.
        if (auto err = fetch(ctx, client, pool.list.front()->base + job.f.Path, job, -1)) return err;
    }
}

}  // namespace vesk
