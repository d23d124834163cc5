/*
 * Decides whether a local file has the manifest's digest, trying the cheapest evidence first: the
 * size, then a cache entry with the same size and mtime, then a full read through CountingReader
 * into Sha256. hashFile instead reads to the end through a temporary FileHasher, with neither
 * cancellation nor progress.
 */
#include "update/game_folder/file_digest.h"

#include "platform/sha256.h"
#include "update/game_folder/file_hasher.h"

namespace vesk {

Result<std::string> hashFile(const std::string& path) { return FileHasher().digest(path); }

Result<size_t> CountingReader::read(char* buf, size_t len) {
    if (auto err = ctx->err()) return fail(*err);
    auto n = readSome(*r, buf, len, name);
    if (n && *n > 0) add(static_cast<std::int64_t>(*n));
    return n;
}

Result<bool> current(const Cancel& ctx, FolderLookup& game, const CacheEntries& cache, const ManifestFile& f,
                     const std::function<void(std::int64_t)>& add, std::optional<CacheEntry>& learnt) {
    auto info = game.stat(f.path);
    if (!info || info->size != f.size) return false;
    if (auto it = cache.find(f.path);
        it != cache.end() && it->second.size == info->size && it->second.mtime == info->mtimeNs)
        return it->second.sha256 == f.sha256;

    const std::string local = game.pathOf(f.path);
    auto file = openForRead(local);
    if (!file) return false;
    adviseSequential(*file);
    CountingReader c{&*file, local, ctx, add};
    Sha256 sha;
    char buf[32 * 1024];
    for (;;) {
        auto n = c.read(buf, sizeof buf);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        sha.update(buf, *n);
    }
    // Size and mtime date from before the read, so a file rewritten meanwhile with a new mtime no
    // longer matches this entry and is hashed again.
    learnt = CacheEntry{info->size, info->mtimeNs, sha.hex()};
    return learnt->sha256 == f.sha256;
}

}  // namespace vesk
