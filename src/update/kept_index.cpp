/*
 * Stores delta indexes under the digest of the file they describe and finds them again through the
 * digest cache: manifest path to cache entry, entry to index path. replacedIndexPath has to run
 * while the cache still holds the old file's entry, since that is its only source for the old
 * digest; keepIndex then works from the two paths alone.
 */
#include "update/kept_index.h"

#include <mutex>

#include "common/fs.h"
#include "update/delta_index.h"

namespace vesk {
namespace {

// Returns a copy, so callers touch the disk without holding the lock or an iterator into the map.
std::optional<CacheEntry> cachedEntry(const std::string& path, DigestCache& cache) {
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find(path);
    if (it == cache.entries.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string keptIndexPath(const std::string& gameDir, const std::string& fileSha256) {
    return joinPath(joinPath(gameDir, kKeptIndexFolder), fileSha256 + ".vqi");
}

bool indexKept(const ManifestFile& f) { return !f.index.empty() && f.size >= kIndexThreshold; }

std::optional<std::vector<ContentChunk>> keptChunks(const std::string& gameDir, const std::string& path,
                                                    const std::string& local, DigestCache& cache) {
    if (!cache.trusted) return std::nullopt;  // a repair believes no digest it did not take itself
    auto entry = cachedEntry(path, cache);
    auto info = statPath(local);
    if (!entry || !info || entry->size != info->size || entry->mtime != info->mtimeNs) return std::nullopt;
    auto bytes = readFile(keptIndexPath(gameDir, entry->sha256));
    if (!bytes) return std::nullopt;
    auto index = decodeDeltaIndex(*bytes, info->size);
    if (!index) return std::nullopt;
    return std::move(index->chunks);
}

std::string replacedIndexPath(const std::string& gameDir, const std::string& path, DigestCache& cache) {
    auto entry = cachedEntry(path, cache);
    return entry ? keptIndexPath(gameDir, entry->sha256) : "";
}

void keepIndex(const std::string& index, const std::string& keptPath, const std::string& replacedPath) {
    // Equal paths mean old and new file share a digest; the index there is then left in place,
    // even when `index` is empty.
    if (!replacedPath.empty() && replacedPath != keptPath) (void)removeFile(replacedPath);
    if (index.empty() || keptPath.empty() || makeFolders(folderOf(keptPath))) return;
    (void)replaceFile(keptPath, index);
}

}  // namespace vesk
