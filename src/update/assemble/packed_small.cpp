// Small packed files: each written whole to its partial file as its chunk
// is verified, then put in place a batch at a time (update/assemble/commit.h).
#include "update/assemble/packed.h"

namespace vesk {
namespace {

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
    auto err = commitFiles(ex_, cache_, batch.files);
    batch.files.clear();
    return err;
}

}  // namespace vesk
