#pragma once
// Building a delta job's new file while its old copy is chunked: every chunk
// of the old copy that the new file has goes to its place in the partial file
// straight from the chunking buffer, so the old copy is read once and only the
// missing ranges are left for the download.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/fs.h"
#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"

namespace vesk {

struct DigestHash {
    size_t operator()(const Digest& d) const;
};

class ChunkPlacer {
public:
    // `kept` holds, per `grid` cell of the new file, the bytes from its start
    // that the partial file has on record: they are final and never written
    // again. Until the placer is gone the written bytes are flushed to the
    // disk behind it, so that the download's flushes find little left to do.
    ChunkPlacer(const FileIndex& wanted, std::vector<std::int64_t> kept, std::int64_t grid, const UniqueFd& part,
                std::string partPath);

    // The old copy's chunk `c` with its bytes: written to every chunk of the
    // new file with its digest not written yet. Safe from several threads.
    Status place(const ContentChunk& c, const unsigned char* bytes);
    // Writes `bytes` as the new file's chunk `c`.
    Status write(const ContentChunk& c, const unsigned char* bytes);

private:
    const FileIndex& wanted_;
    std::unordered_multimap<Digest, size_t, DigestHash> byDigest_;
    std::vector<std::atomic<bool>> placed_;
    std::vector<std::int64_t> kept_;
    std::int64_t grid_;
    const UniqueFd& part_;
    std::string partPath_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::jthread flusher_;  // last: stopped first
};

}  // namespace vesk
