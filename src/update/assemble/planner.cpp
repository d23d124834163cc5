#include "update/assemble/planner.h"

#include <algorithm>

#include "common/fs.h"
#include "update/assemble/delta.h"
#include "update/assemble/file_job.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/packed.h"

namespace vesk {
namespace {

// A file fetched plainly; its job is made here only where chunks or an old
// copy must be looked at before the download.
struct Planned {
    const ManifestFile* f;
    std::shared_ptr<FileJob> job;
};

// The job of a file fetched in 16 MiB chunks, built from its old copy where
// there is one; `need` loses the bytes that copy gives.
std::shared_ptr<FileJob> chunkedJob(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                    const std::string& gameDir, const ManifestFile& f, DigestCache& cache,
                                    std::int64_t& need) {
    const std::string local = localPath(gameDir, f.path);
    const std::string old = deltaOldCopy(local, f);
    auto [job, present] = newFileJob(gameDir, f.path, f.size, f.sha256);
    job->replacedIndex = replacedIndexPath(gameDir, f.path, cache);
    if (indexKept(f)) job->keptIndex = keptIndexPath(gameDir, f.sha256);
    if (old.empty() && indexKept(f)) {
        // Nothing to build from this time, but the next update will have.
        if (auto index = fetchDeltaIndex(ctx, client, pool, f, ex.timings().manifest)) job->index = std::move(*index);
    } else if (!old.empty()) {
        auto keptOld = old == local ? keptChunks(gameDir, f.path, local, cache) : std::nullopt;
        if (auto plan = prepareDelta(ex, ctx, client, pool, *job, f, old, std::move(keptOld))) {
            // Only what travels counts: copied bytes are neither needed nor got.
            need += plan->travelTotal() - f.size;
            present = plan->travelDone(*job->chunks, job->received);
            job->act->size = plan->travelTotal();
            job->act->done = present;
            job->cells = std::move(plan);
        }
    }
    ex.countPresent(present);
    return job;
}

// The tasks of a plainly fetched file: the whole file, made as a worker takes
// it, or each chunk not yet complete, or only the final check.
void addTasks(std::vector<Task>& tasks, const Planned& p) {
    const auto& job = p.job;
    if (!job || !job->chunks) {
        tasks.push_back(job ? Task{job, kWholeFile, job->left <= 0} : Task{.whole = p.f});
        return;
    }
    const auto& chunks = *job->chunks;
    bool any = false;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (!chunks[i]) {
            tasks.push_back({job, static_cast<int>(i)});
            any = true;
        }
    if (!any) tasks.push_back({job, kWholeFile, true});
}

}  // namespace

Result<Plan> planDownload(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                          const std::string& gameDir, std::span<const ManifestFile> files,
                          const std::vector<Digest>& packs, std::int64_t need, DigestCache& cache,
                          PackedDownload& packed) {
    Plan plan{.need = need};
    std::vector<Planned> order;
    order.reserve(files.size());
    auto indexes = fetchChunkIndexes(ctx, client, pool, files, ex.timings().manifest);
    if (auto err = ctx->err()) return fail(*err);
    for (size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& f = files[i];
        if (!f.chunks.empty() && packed.add(f, std::move(indexes[i]))) continue;
        if (f.pack && packed.addSmall(f, packs)) continue;
        if (f.size < kChunkedThreshold) {
            // Fetched whole: what its partial file holds is counted now, the rest waits for a worker
            // (a client has tens of thousands of files: only those in flight hold a job).
            ex.countPresent(keptWholePart(localPath(gameDir, f.path) + ".part", f.size).value_or(0));
            order.push_back({&f, nullptr});
            continue;
        }
        order.push_back({&f, chunkedJob(ex, ctx, client, pool, gameDir, f, cache, plan.need)});
    }
    indexes = {};
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.f->size > b.f->size; });

    if (!packed.empty()) {
        auto planned = packed.plan(ctx);
        if (!planned) return fail(planned.error());
        // Copied chunks count as present, like the bytes of partial files.
        ex.countPresent(planned->present);
        if (auto err = packed.finishComplete()) return fail(*err);
        for (auto& r : packed.ranges()) plan.tasks.push_back({.range = r});
    }
    plan.tasks.reserve(plan.tasks.size() + order.size());
    for (const auto& p : order) addTasks(plan.tasks, p);
    return plan;
}

}  // namespace vesk
