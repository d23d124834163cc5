/*
 * Prepares and resumes the download of one file through a partial file beside its final path.
 * Below kChunkedThreshold, the partial file's length tells how much is there; from that size up, a
 * JSON state file holds one flag per chunk, so finished chunks may have gaps between them.
 * newFileJob decides what can be kept and counts it, openChunked gives the partial file its full
 * size, and markChunk records a finished chunk. The last two hold the job's mutex.
 */
#include "update/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.h"

namespace vesk {

std::string encodeChunkState(const chunkState& s) {
    OrderedJson j = OrderedJson::object();
    j["size"] = s.Size;
    j["sha256"] = s.SHA256;
    j["chunks"] = OrderedJson::array();
    for (bool c : s.Chunks) j["chunks"].push_back(c);
    return encodeJSON(j);
}

Result<chunkState> decodeChunkState(std::string_view text) {
    auto value = decodeWholeText(text);
    if (!value) return fail(value.error());
    chunkState s;
    ObjectReader r(*value);
    r.i64("size", s.Size).text("sha256", s.SHA256);
    r.value("chunks", [&](const OrderedJson& v) -> Status {
        if (!v.is_array()) return Error("json: member \"chunks\" is not a list of booleans");
        s.Chunks.clear();
        for (const auto& c : v) {
            if (!c.is_boolean()) return Error("json: member \"chunks\" is not a list of booleans");
            s.Chunks.push_back(c.get<bool>());
        }
        return std::nullopt;
    });
    if (r.error()) return fail(*r.error());
    return s;
}

Result<UniqueFd> fileJob::openChunked() {
    std::lock_guard lock(mu);
    if (auto err = makeFolders(folderOf(part))) return fail(*err);
    // No O_TRUNC here: chunks finished in an earlier run must survive reopening.
    auto fd = openForWrite(part, O_WRONLY | O_CREAT);
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) == 0 && st.st_size != f.Size && ::ftruncate(fd->get(), f.Size) != 0)
        return fail(systemError("truncate", part, errno));
    return fd;
}

// Call it only once the chunk's bytes are in the partial file, because the next run skips flagged
// chunks. If saving fails, the flag stays set in memory and the error is returned.
Status fileJob::markChunk(std::int64_t i) {
    std::lock_guard lock(mu);
    (*chunks)[static_cast<size_t>(i)] = true;
    return replaceFile(statePath(), encodeChunkState({f.Size, f.SHA256, *chunks}));
}

std::pair<std::shared_ptr<fileJob>, std::int64_t> newFileJob(const std::string& gameDir, const std::string& path,
                                                             std::int64_t size, const std::string& digest) {
    auto job = std::make_shared<fileJob>();
    job->f = manifestFile{path, size, digest};
    job->local = localPath(gameDir, path);
    job->part = job->local + ".part";
    job->act = std::make_shared<::vesk::active>();
    job->act->size = size;
    // A failure shows up again, with its cause, when the partial file is opened.
    (void)makeFolders(folderOf(job->local));

    std::int64_t present = 0;
    if (size < kChunkedThreshold) {
        auto info = statPath(job->part);
        // Only a shorter partial file can be continued: for size 100, one of 40 bytes resumes at
        // 40, while one of 100 or more is deleted and starts again from 0.
        if (!info || info->size >= size) ::unlink(job->part.c_str());
        else present = info->size;
        job->left = 1;
    } else {
        const std::int64_t n = chunkCount(size);
        std::optional<std::vector<bool>> trusted;
        if (auto text = readFile(job->statePath())) {
            auto state = decodeChunkState(*text);
            auto info = statPath(job->part);
            // Flags count only if they describe this very size and digest, with one flag per
            // chunk, and the partial file already has its full length.
            if (state && state->Size == size && state->SHA256 == digest &&
                static_cast<std::int64_t>(state->Chunks.size()) == n && info && info->size == size)
                trusted = std::move(state->Chunks);
        }
        if (!trusted) {
            // A stale state file goes too: left beside the fresh full-size
            // partial file, a crash before the first chunk completes would make
            // the next run trust its flags for chunks that hold only zeros.
            trusted = std::vector<bool>(static_cast<size_t>(n), false);
            ::unlink(job->part.c_str());
            ::unlink(job->statePath().c_str());
        }
        std::int32_t missing = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            // Bytes are summed by chunk because the partial file's length says nothing here: it is
            // full-size from the start.
            if ((*trusted)[static_cast<size_t>(i)]) present += chunkLength(size, i);
            else ++missing;
        }
        job->chunks = std::move(trusted);
        job->left = missing;
    }
    job->act->done = present;
    return {job, present};
}

}  // namespace vesk
