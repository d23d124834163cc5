#pragma once
// The delta index of every installed file that has one, kept in the game
// folder under the file's own SHA-256. The next delta update of that file
// takes the old copy's chunks from it, vouched for by the digest cache as the
// old copy's digest is, instead of reading and hashing the whole old copy
// again; a kept index that lies costs only the chunks it lies about, since
// each chunk is checked as it is copied (update/assemble/seed.h).
#include <optional>
#include <string>
#include <vector>

#include "update/chunks/chunker.h"
#include "update/game_folder/digest_cache.h"
#include "update/manifest/manifest.h"

namespace vesk {

// The folder of kept indexes in the game folder.
inline constexpr const char* kKeptIndexFolder = ".vesk-index-cache";

// Empty when `fileSha256` is not a digest in hex: no index is kept or read then.
std::string keptIndexPath(const std::string& gameDir, const std::string& fileSha256);
// Whether the index of `f` is kept once it is in place.
bool indexKept(const ManifestFile& f);

// The chunks of the file at `local` (manifest path `path`) when the digest
// cache vouches for its digest and the index of that digest is kept.
std::optional<std::vector<ContentChunk>> keptChunks(const std::string& gameDir, const std::string& path,
                                                    const std::string& local, const DigestCache& cache);

// Where the index of the file at `path` is kept, if it is, before the file is replaced.
std::string replacedIndexPath(const std::string& gameDir, const std::string& path, const DigestCache& cache);

// Once a file is in place: keeps its `index` (if any) at `keptPath` and drops
// the one kept at `replacedPath` for the file it replaced. A failure only
// means that the next update chunks the old copy.
void keepIndex(const std::string& index, const std::string& keptPath, const std::string& replacedPath);

}  // namespace vesk
