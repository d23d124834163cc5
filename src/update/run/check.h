#pragma once
// The check of every manifest file against the game folder. Files are looked
// at by one worker per core (stat, cache, and hashing where the cache cannot
// answer), while the run's task takes their answers in manifest order: it
// reports progress, collects the files to fetch and stops at the first
// cancellation, read error or refused path, exactly where a one-by-one check
// would have stopped.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "update/game_folder/digest_cache.h"
#include "update/manifest/manifest.h"
#include "update/run/patch_run.h"

namespace vesk {

struct CheckResult {
    std::vector<size_t> toFetch;  // indexes of the manifest's files, ascending
    std::int64_t need = 0;        // their sizes added up
};

// Every digest taken is recorded in `cache` (also on the way out with an error).
Result<CheckResult> checkFiles(PatchRun& run, const Cancel& ctx, const std::string& gameDir, const Manifest& m,
                               DigestCache& cache);

// Moves the files at `toFetch` (ascending) to the front of `files`, keeping
// their order, and returns them; the files in place follow in no set order.
// Nothing is copied: a client of 100,000 files keeps a single list.
std::span<const ManifestFile> toFetchFirst(std::vector<ManifestFile>& files, const std::vector<size_t>& toFetch);

}  // namespace vesk
