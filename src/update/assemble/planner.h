#pragma once
// The one place that decides how each file to fetch travels, and in what
// order: chunks of packs (copied from the game folder where it has them),
// small files of one packed chunk, whole files, 16 MiB chunks, and delta
// updates from an old copy. What it makes is the executor's work list.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/http_client.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/executor.h"
#include "update/manifest/manifest.h"

namespace vesk {

class PackedDownload;

struct Plan {
    std::vector<Task> tasks;  // pack ranges first, then files largest first
    std::int64_t need = 0;    // bytes to fetch: copies from old copies do not travel
};

// Plans `files` (`need` bytes in all; `packs` the manifest's packs of small
// files), adding the packed ones to `packed`. The bytes already in place are
// counted as present in `ex`.
Result<Plan> planDownload(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                          const std::string& gameDir, std::span<const ManifestFile> files,
                          const std::vector<Digest>& packs, std::int64_t need, DigestCache& cache,
                          PackedDownload& packed);

}  // namespace vesk
