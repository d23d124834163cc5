#include "update/assemble/local_chunks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "common/manifest_path.h"
#include "platform/sha256.h"
#include "update/game_folder/digest_cache.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/executor.h"
#include "update/assemble/seed.h"

namespace vesk {
namespace {

class LocalChunks {
public:
    LocalChunks(Executor& ex, PackedDownload& into, WantedByDigest want, const std::string& gameDir,
                const DigestCache& cache)
        : ex_(ex), into_(into), want_(std::move(want)), gameDir_(gameDir), cache_(cache) {}

    Status fromOldCopy(const Cancel& ctx, const PackedFile& file) {
        if (stillWanted() == 0) return std::nullopt;
        if (auto kept = keptChunks(gameDir_, file.f.path, file.local, cache_))
            return fromKept(file.local, *kept, &file);
        auto fd = openForRead(file.local);
        if (!fd) return std::nullopt;  // no old copy: nothing to copy
        ex_.report([&](Progress& p) {
            p.file = file.f.path;
            p.fileDone = 0;
            p.fileSize = 0;
        });
        auto chunks =
            chunkFile(*fd, file.local, ctx, nullptr, static_cast<int>(std::thread::hardware_concurrency()),
                      [&](const ContentChunk& c, const unsigned char* bytes) { return offer(c, bytes, &file); });
        return chunks ? std::nullopt : Status(chunks.error());
    }

    // The files of the digest cache other than `fetched`, as long as something is wanted.
    Status fromOtherFiles(const Cancel& ctx, const std::vector<std::unique_ptr<PackedFile>>& fetched) {
        if (stillWanted() == 0 || !cache_.trusted()) return std::nullopt;
        // Only a digest with a kept index can lead to chunks inside a file: the
        // folder says which, so that files without one cost no system call.
        const auto kept = readFolderSorted(joinPath(gameDir_, kKeptIndexFolder)).entries;
        // Not the run's own files: their old copies were read above, and a
        // small file is put in place as soon as its chunk is, which Windows
        // refuses while the file it replaces is open here.
        std::vector<std::string_view> skip;
        for (const auto& f : fetched) skip.push_back(f->f.path);
        {
            std::lock_guard lock(mu_);
            for (const auto& [digest, w] : want_)
                for (const auto& t : w->to)
                    if (t.small) skip.push_back(t.small->f->path);
        }
        std::ranges::sort(skip);
        for (const auto& [path, entry] : cache_.vouched()) {
            if (stillWanted() == 0) break;
            if (auto err = ctx->err()) return err;
            // The cache is a file of the game folder: its paths are checked as a manifest's are.
            if (std::ranges::binary_search(skip, std::string_view(path)) || badManifestPath(path)) continue;
            const std::string local = localPath(gameDir_, path);
            if (auto err = fromWholeFile(local, entry)) return err;
            if (!std::ranges::binary_search(kept, entry.sha256 + ".vqi", {}, &DirEntry::name)) continue;
            if (auto chunks = keptChunks(gameDir_, path, local, cache_))
                if (auto err = fromKept(local, *chunks, nullptr)) return err;
        }
        return std::nullopt;
    }

    std::int64_t fromOthers() const { return fromOthers_.load(); }

private:
    size_t stillWanted() {
        std::lock_guard lock(mu_);
        return want_.size();
    }

    // A wanted chunk may be a whole file (a small file moved or copied): the
    // digest the cache has for it finds it without any index.
    Status fromWholeFile(const std::string& local, const CacheEntry& entry) {
        ContentChunk c;
        c.length = static_cast<std::uint32_t>(entry.size);
        if (entry.size <= 0 || entry.size > kChunkMax || !sha256FromHex(entry.sha256, c.sha256) || !isWanted(c))
            return std::nullopt;
        // Gone or changed since its digest was taken: the chunk is fetched.
        Seed seed(local);
        auto bytes = seed.chunk(0, c);
        return bytes && *bytes ? offer(c, *bytes, nullptr) : std::nullopt;
    }

    // Reads the wanted chunks of `kept`, the chunk list of the file at `path`,
    // which is opened only when one of them is wanted.
    Status fromKept(const std::string& path, const std::vector<ContentChunk>& kept, const PackedFile* own) {
        Seed seed(path);
        for (const auto& c : kept) {
            if (!isWanted(c)) continue;
            // A chunk changed since the file's digest was taken, or beyond its end, is fetched.
            auto bytes = seed.chunk(c.offset, c);
            if (!bytes) {
                if (own) return bytes.error();
                // Another file is only a shortcut: what it cannot give is fetched.
                logLine(bytes.error().text() + "; its chunks are fetched instead");
                return std::nullopt;
            }
            if (*bytes)
                if (auto err = offer(c, *bytes, own)) return err;
        }
        return std::nullopt;
    }

    bool isWanted(const ContentChunk& c) {
        std::lock_guard lock(mu_);
        auto it = want_.find(c.sha256);
        return it != want_.end() && it->second->stored.raw.length == c.length;
    }

    // Places verified chunk `c` if it is wanted; `own` is the file whose old
    // copy it comes from (none: another file of the folder). Safe from several
    // threads.
    Status offer(const ContentChunk& c, const unsigned char* bytes, const PackedFile* own) {
        WantedChunk* w = nullptr;
        {
            std::lock_guard lock(mu_);
            auto it = want_.find(c.sha256);
            if (it == want_.end() || it->second->stored.raw.length != c.length) return std::nullopt;
            w = it->second;
            want_.erase(it);  // this thread places it alone
        }
        std::int64_t others = 0;
        for (const auto& t : w->to)
            if ((t.small || t.file != own) && !t.done()) others += c.length;
        auto placed = into_.place(*w, bytes);
        if (!placed) return placed.error();
        fromOthers_ += others;
        return std::nullopt;
    }

    Executor& ex_;
    PackedDownload& into_;
    std::mutex mu_;  // guards want_: a chunked old copy offers from several threads
    WantedByDigest want_;
    const std::string& gameDir_;
    const DigestCache& cache_;
    std::atomic<std::int64_t> fromOthers_{0};
};

}  // namespace

Result<std::int64_t> copyLocalChunks(const Cancel& ctx, Executor& ex, PackedDownload& into,
                                     const std::vector<std::unique_ptr<PackedFile>>& files, WantedByDigest want,
                                     const std::string& gameDir, const DigestCache& cache) {
    LocalChunks local(ex, into, std::move(want), gameDir, cache);
    for (const auto& file : files) {
        if (auto err = local.fromOldCopy(ctx, *file)) return fail(*err);
        if (auto err = ctx->err()) return fail(*err);
    }
    if (auto err = local.fromOtherFiles(ctx, files)) return fail(*err);
    return local.fromOthers();
}

}  // namespace vesk
