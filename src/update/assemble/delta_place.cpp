/*
 * Copies chunks of the old file to the offsets where the new file wants them. The constructor maps
 * each digest to the new file's chunks that have it and starts the flusher thread; place() claims
 * the matching chunks and hands them to write(). Calling write() directly bypasses those claims.
 * The index and the file handle are held by reference, so both must outlive the placer.
 */
#include "update/assemble/delta_place.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vesk {

size_t DigestHash::operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // already uniformly spread
    return h;
}

ChunkPlacer::ChunkPlacer(const FileIndex& wanted, std::vector<std::int64_t> kept, std::int64_t grid,
                         const UniqueFd& part, std::string partPath)
    : wanted_(wanted),
      placed_(wanted.chunks.size()),
      kept_(std::move(kept)),
      grid_(grid),
      part_(part),
      partPath_(std::move(partPath)) {
    byDigest_.reserve(wanted.chunks.size());
    for (size_t i = 0; i < wanted.chunks.size(); ++i) byDigest_.emplace(wanted.chunks[i].sha256, i);
    flusher_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(mu_);
        while (!stop.stop_requested()) {
            lock.unlock();
            (void)flushData(part_, partPath_);  // only a head start: the chunk records flush and report
            lock.lock();
            // The predicate is always false, so the wait ends after 20 ms or as soon as a stop is
            // requested.
            wake_.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
        }
    });
}

Status ChunkPlacer::place(const ContentChunk& c, const unsigned char* bytes) {
    auto [first, last] = byDigest_.equal_range(c.sha256);
    for (auto it = first; it != last; ++it) {
        const auto& want = wanted_.chunks[it->second];
        // The length is compared first, so a mismatch claims nothing; the exchange lets just one
        // thread write each chunk.
        if (want.length != c.length || placed_[it->second].exchange(true)) continue;
        if (auto err = write(want, bytes)) return err;
    }
    return std::nullopt;
}

Status ChunkPlacer::write(const ContentChunk& c, const unsigned char* bytes) {
    // A chunk across a cell boundary is written in two pieces, each after
    // what its cell has on record.
    for (std::int64_t at = c.offset, end = c.offset + c.length; at < end;) {
        const auto cell = static_cast<size_t>(at / grid_);
        const std::int64_t stop = std::min(end, static_cast<std::int64_t>(cell + 1) * grid_);
        // With a grid of 100, 90 bytes kept in cell 0 and none in cell 1, a chunk at 80 of length
        // 50 writes 90 to 100, then 100 to 130.
        const std::int64_t from = std::max(at, static_cast<std::int64_t>(cell) * grid_ + kept_[cell]);
        if (from < stop) {
            const auto* p = reinterpret_cast<const char*>(bytes + (from - c.offset));
            if (auto err = writeAt(part_, {p, static_cast<size_t>(stop - from)}, from, partPath_)) return err;
        }
        at = stop;
    }
    return std::nullopt;
}

}  // namespace vesk
