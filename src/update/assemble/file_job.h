#pragma once
// One file to fetch and what is already on disk of it. Files under 48 MiB are
// fetched whole into `local`.part, resuming by appending; larger ones in 16 MiB
// chunks written in place into a full-size `local`.part, with `local`.part.json
// recording which chunks are complete and how far each incomplete one got.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fs.h"
#include "update/game_folder/file_hasher.h"
#include "update/manifest/manifest.h"
#include "update/interface/run_observer.h"

namespace vesk {

struct CellPlan;

inline constexpr std::int64_t kChunkedThreshold = 50'331'648;  // 48 MiB: this size or larger is chunked
inline constexpr std::int64_t kChunkSize = 16'777'216;         // 16 MiB
// The chunk number of an attempt at a whole file.
inline constexpr int kWholeFile = -1;

inline std::int64_t chunkCount(std::int64_t size) { return (size + kChunkSize - 1) / kChunkSize; }
// Length of chunk i of a file of `size` bytes; only the last one can be shorter.
inline std::int64_t chunkLength(std::int64_t size, std::int64_t i) {
    return std::min(kChunkSize, size - i * kChunkSize);
}

// The content of the chunk state file.
struct ChunkState {
    std::int64_t size = 0;
    std::string sha256;
    std::vector<bool> chunks;
    // Bytes on disk from the start of each chunk not yet complete ("received").
    // Empty when absent; written only when one of them is non-zero, so a state
    // without chunks in flight keeps the older form that older launchers read.
    std::vector<std::int64_t> received;
};
std::string encodeChunkState(const ChunkState& s);
Result<ChunkState> decodeChunkState(std::string_view text);
// The state file at `path` of a `size`-byte file: one no longer than such a
// state can be (it lies in the game folder, where anyone may put anything).
Result<ChunkState> readChunkState(const std::string& path, std::int64_t size);

struct FileJob {
    ManifestFile f;
    std::string local;
    std::string part;
    std::mutex mu;
    std::optional<std::vector<bool>> chunks;  // none: whole-file mode
    // Chunked mode, one per chunk: bytes from its start flushed to disk and
    // recorded; where the chunk's next attempt resumes. Guarded by `mu`.
    std::vector<std::int64_t> received;
    std::atomic<std::int32_t> left{0};
    std::shared_ptr<ActiveFile> act;
    std::shared_ptr<CellPlan> cells;  // chunked mode: the segments of each chunk
    // The file's delta index as served, kept at `keptIndex` once the file is in
    // place; the index kept for the file it replaces goes then.
    std::string index;
    std::string keptIndex;
    std::string replacedIndex;
    // Hashes the partial file as it settles: the complete chunks from the
    // start and the recorded bytes of the first incomplete one, or what a
    // whole file has appended.
    FileHasher hasher;

    // The chunk state file: `local`.part.json.
    std::string statePath() const { return part + ".json"; }
    // Opens the partial file for one chunk, sized to the whole file.
    Result<UniqueFd> openChunked();
    // Records chunk i as complete, in memory and in the state file; when the
    // state file cannot be written it stays incomplete.
    Status markChunk(std::int64_t i);
    // Records that `bytes` from the start of chunk i are flushed to disk; a
    // failed state write still moves the in-memory mark.
    Status recordReceived(std::int64_t i, std::int64_t bytes);
    std::int64_t receivedOf(std::int64_t i);

private:
    Status writeState();  // under `mu`
    void settleChunks();  // under `mu`
};

// The bytes of a whole-file download's partial file `part` kept for a file of
// `size` bytes; none when there is no partial file to keep (one that cannot
// be kept is removed).
std::optional<std::int64_t> keptWholePart(const std::string& part, std::int64_t size);

class DigestCache;

// The job of a file fetched whole, made as a worker takes it.
std::shared_ptr<FileJob> wholeFileJob(const std::string& gameDir, const ManifestFile& f, const DigestCache& cache);

// Makes the job of one file and counts the bytes already present of it.
std::pair<std::shared_ptr<FileJob>, std::int64_t> newFileJob(const std::string& gameDir, const std::string& path,
                                                             std::int64_t size, const std::string& digest);

}  // namespace vesk
