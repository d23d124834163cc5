#pragma once
// The second half of a patch run: what is missing planned (update/assemble/planner.h),
// then fetched and put in place (update/assemble/executor.h).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/http_client.h"
#include "update/game_folder/digest_cache.h"
#include "update/manifest/manifest.h"
#include "update/assemble/executor.h"
#include "update/sources/sources.h"

namespace vesk {

// Fetches `files` (manifest order, `need` bytes in all; `packs` the manifest's
// packs of small files) from `srcs` into the game folder, recording finished
// files in `cache`.
Status download(Executor& ex, const Cancel& ctx, const std::string& gameDir, HttpClient& client,
                std::span<const ManifestFile> files, const std::vector<Digest>& packs, std::int64_t need,
                std::vector<std::shared_ptr<Source>> srcs, DigestCache& cache);

}  // namespace vesk
