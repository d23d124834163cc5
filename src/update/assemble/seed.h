#pragma once
// A seed: a local file whose bytes may give chunks of a file being built (the
// old copy of a file being replaced, another file of the game folder). Where
// its chunks lie comes from an index (kept beside the game folder, or made by
// chunking it), and an index may be stale: the file can change on disk behind
// the digest cache. So every chunk is read at its spot and used only when its
// digest matches; what does not match is fetched instead.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fs.h"
#include "update/chunks/chunker.h"

namespace vesk {

class Seed {
public:
    explicit Seed(std::string path) : path_(std::move(path)) {}
    Seed(const Seed&) = delete;
    Seed& operator=(const Seed&) = delete;

    const std::string& path() const { return path_; }

    // The bytes of chunk `c` (its length and digest) at `from` in the seed,
    // checked; null when they are not there: the seed is gone or shorter, or
    // its bytes there differ. An error only when it cannot be read.
    Result<const unsigned char*> chunk(std::int64_t from, const ContentChunk& c);

    // Up to `n` bytes at `from`; fewer where the seed ends, none when it is
    // gone. Valid until the next read.
    Result<std::span<const unsigned char>> read(std::int64_t from, std::size_t n);

private:
    std::string path_;
    std::optional<UniqueFd> fd_;  // opened at the first read
    bool gone_ = false;           // could not be opened: gives nothing
    std::vector<unsigned char> buf_;
};

// How far a copy of a range from a seed went: bytes up to `copied` are
// written; where that is short of the range's end, the chunks up to
// `missing` are not in the seed where its index says, and are to be fetched.
struct SeedCopy {
    std::int64_t copied = 0;
    std::int64_t missing = 0;
};

// Copies bytes [at, end) of the file being built into `out` from `seed`,
// which holds byte `at` at `from` and the rest after it, cut as `chunks` (the
// built file's, in order, covering the range) cut them. Each chunk is read
// whole and checked before its bytes in the range are written; the copy stops
// at the first one that does not match.
Result<SeedCopy> copyFromSeed(Seed& seed, std::span<const ContentChunk> chunks, std::int64_t at, std::int64_t end,
                              std::int64_t from, const UniqueFd& out, const std::string& outPath);

}  // namespace vesk
