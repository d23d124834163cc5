#pragma once
// Whether a local file is the manifest's file: its digest, from the digest
// cache when the file is unchanged since, else taken by reading the file.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "update/game_folder/digest_cache.h"
#include "update/manifest/manifest.h"

namespace vesk {

// Whether the game folder's copy of the manifest's file `f` is that file:
// trusted from `cache` when its size and modification time are unchanged,
// else hashed, reporting every piece read to `add`; a digest taken goes to
// `learnt`, matching or not. A missing, unopenable or wrongly sized file is
// simply not current.
Result<bool> current(const Cancel& ctx, FolderLookup& game, const CacheEntries& cache, const ManifestFile& f,
                     const std::function<void(std::int64_t)>& add, std::optional<CacheEntry>& learnt);

// SHA-256 of a whole file as 64 lower-case hex digits.
Result<std::string> hashFile(const std::string& path);

// The reader that feeds the digest during the check: stops on cancellation and
// reports every piece read.
struct CountingReader {
    const UniqueFd* r = nullptr;
    std::string name;  // for error texts
    Cancel ctx;
    std::function<void(std::int64_t)> add;
    // Bytes read (0 at the end), or the cancellation's or the read's error.
    Result<size_t> read(char* buf, size_t len);
};

}  // namespace vesk
