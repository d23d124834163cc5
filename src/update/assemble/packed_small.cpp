// Small packed files put in place: each written whole to its partial file
// as its chunk is verified, then a batch flushed on a few threads at once
// (the file system commits concurrent flushes together; one after the other,
// tens of thousands of them were most of a run) and renamed in place.
#include <atomic>
#include <thread>

#include "update/game_folder/digest_cache.h"
#include "update/assemble/packed.h"
#include "update/assemble/executor.h"
#include "update/assemble/resume_record.h"

namespace vesk {
namespace {

constexpr size_t kFlushThreads = 4;

std::string partOf(const std::string& local) { return local + ".part"; }

}  // namespace

Status PackedDownload::makeFolderOnce(const std::string& folder) {
    {
        std::lock_guard lock(foldersMu_);
        if (folders_.contains(folder)) return std::nullopt;
    }
    if (auto err = makeFolders(folder)) return err;
    std::lock_guard lock(foldersMu_);
    folders_.insert(folder);
    return std::nullopt;
}

Result<UniqueFd> PackedDownload::writeSmall(const ManifestFile& f, std::string_view bytes) {
    const std::string part = partOf(localPath(gameDir_, f.path));
    if (auto err = makeFolderOnce(folderOf(part))) return fail(*err);
    auto file = openForWrite(part, WriteMode::Truncate);
    if (!file) return file;
    if (auto err = writeAt(*file, bytes, 0, part)) return fail(*err);
    return file;
}

Status PackedDownload::settle(SmallBatch& batch) {
    const size_t n = batch.files.size();
    if (n == 0) return std::nullopt;
    // Durable before it is renamed, like a whole file.
    std::vector<Status> flushed(n);
    std::atomic<size_t> next{0};
    auto flush = [&] {
        for (size_t i; (i = next++) < n;) {
            auto& w = batch.files[i];
            flushed[i] = flushData(w.file, partOf(localPath(gameDir_, w.f->path)));
            w.file.reset();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (size_t t = 1; t < std::min(n, kFlushThreads); ++t) helpers.emplace_back(flush);
        flush();
    }
    Status first;
    for (size_t i = 0; i < n; ++i) {
        const ManifestFile& f = *batch.files[i].f;
        const std::string local = localPath(gameDir_, f.path);
        Status err = flushed[i];
        if (!err) err = renameFile(partOf(local), local);
        if (err) {
            if (!first) first = err;
            continue;
        }
        dropRecords(partOf(local));  // what earlier attempts of other ways left
        // The signed manifest gave the digest the chunk was checked against.
        if (auto info = statPath(local)) cache_.record(f.path, CacheEntry{info->size, info->mtimeNs, f.sha256});
        ex_.report([](Progress& p) { ++p.filesOk; });
    }
    batch.files.clear();
    return first;
}

}  // namespace vesk
