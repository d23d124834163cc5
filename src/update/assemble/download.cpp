/*
 * Plans the missing work, announces its totals, then runs it. The pool and the packed download are
 * filled or used by the planner and then shared with the workers by reference, so they live here
 * until execute() returns.
 */
#include "update/assemble/download.h"

#include "update/assemble/packed.h"
#include "update/assemble/planner.h"

namespace vesk {

Status download(Executor& ex, const Cancel& ctx, const std::string& gameDir, HttpClient& client,
                std::span<const ManifestFile> files, const std::vector<Digest>& packs, std::int64_t need,
                std::vector<std::shared_ptr<Source>> srcs, DigestCache& cache) {
    SourcePool pool;
    pool.list = std::move(srcs);
    PackedDownload packed(ex, gameDir, cache);
    auto plan = planDownload(ex, ctx, client, pool, gameDir, files, packs, need, cache, packed);
    if (!plan) return plan.error();

    const auto sourceCount = static_cast<std::int64_t>(pool.list.size());
    const auto fileCount = static_cast<std::int64_t>(files.size());
    // Switches the phase and clears the current-file fields left from before; the total becomes
    // the plan's need, not the one passed in.
    ex.report([&](Progress& p) {
        p.phase = Phase::Download;
        p.need = plan->need;
        p.files = fileCount;
        p.sources = sourceCount;
        p.file = "";
        p.fileDone = 0;
        p.fileSize = 0;
    });
    Work work{client, pool, packed, gameDir, cache, std::move(plan->tasks)};
    return ex.execute(ctx, work);
}

}  // namespace vesk
