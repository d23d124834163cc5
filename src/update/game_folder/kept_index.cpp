#include "update/game_folder/kept_index.h"

#include "common/fs.h"
#include "platform/sha256.h"
#include "update/chunks/delta_index.h"

namespace vesk {
std::string keptIndexPath(const std::string& gameDir, const std::string& fileSha256) {
    // The digest comes from files a co-user may have written (the digest
    // cache): anything but a digest could name a file elsewhere.
    if (!isSha256Hex(fileSha256)) return "";
    return joinPath(joinPath(gameDir, kKeptIndexFolder), fileSha256 + ".vqi");
}

bool indexKept(const ManifestFile& f) { return !f.index.empty() && f.size >= kIndexThreshold; }

std::optional<std::vector<ContentChunk>> keptChunks(const std::string& gameDir, const std::string& path,
                                                    const std::string& local, const DigestCache& cache) {
    if (!cache.trusted()) return std::nullopt;  // a repair believes no digest it did not take itself
    auto entry = cache.find(path);
    auto info = statPath(local);
    if (!entry || !info || entry->size != info->size || entry->mtime != info->mtimeNs) return std::nullopt;
    auto bytes = readFile(keptIndexPath(gameDir, entry->sha256), static_cast<size_t>(maxDeltaIndexBytes(info->size)));
    if (!bytes) return std::nullopt;
    auto index = decodeDeltaIndex(*bytes, info->size);
    if (!index) return std::nullopt;
    return std::move(index->chunks);
}

std::string replacedIndexPath(const std::string& gameDir, const std::string& path, const DigestCache& cache) {
    auto entry = cache.find(path);
    return entry ? keptIndexPath(gameDir, entry->sha256) : "";
}

void keepIndex(const std::string& index, const std::string& keptPath, const std::string& replacedPath) {
    if (!replacedPath.empty() && replacedPath != keptPath) (void)removeFile(replacedPath);
    if (index.empty() || keptPath.empty() || makeFolders(folderOf(keptPath))) return;
    // Each chunk a kept index leads to is checked as it is read, and the digest
    // cache that leads to the index is written after the run's one flush.
    (void)replaceFile(keptPath, index, Flush::Lazy);
}

}  // namespace vesk
