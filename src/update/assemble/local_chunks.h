#pragma once
// The chunks of a packed download that the game folder already holds. The
// old copy of every file being replaced is read once and gives each wanted
// chunk it has, whichever file wants it (a file split or merged in the new
// version). What is still wanted is then looked for in the other files whose
// chunk list is kept (update/game_folder/kept_index.h) and vouched for by the digest
// cache: files left as they are, and the old path of a renamed file. Only
// their kept indexes say where a chunk is; each one is read at its offset and
// checked against its digest before it is placed. A chunk that is a whole
// file of the folder (a small file moved) is found by the cache's digest.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "update/assemble/delta_place.h"
#include "update/assemble/packed.h"

namespace vesk {

// Every chunk still wanted, by its digest.
using WantedByDigest = std::unordered_map<Digest, WantedChunk*, DigestHash>;

// Places into `files` of `into` every chunk of `want` found in the game
// folder. Returns the bytes placed in a file from another file than its own
// old copy.
Result<std::int64_t> copyLocalChunks(const Cancel& ctx, Executor& ex, PackedDownload& into,
                                     const std::vector<std::unique_ptr<PackedFile>>& files, WantedByDigest want,
                                     const std::string& gameDir, const DigestCache& cache);

}  // namespace vesk
