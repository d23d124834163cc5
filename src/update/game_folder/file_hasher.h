#pragma once
// SHA-256 of a partial file taken while the file is written: in file order, as
// far as its bytes are final, read back from the file itself — from the page
// cache while the bytes are hot — by whichever worker moves it on, so that
// verifying a finished file leaves only the part written last to hash.
//
// The digest is always of the bytes on disk: nothing is hashed from the
// network's buffers, and a range is hashed only once it is settled, that is,
// never written again by this run (a complete chunk, the bytes a chunk has on
// record, what a whole file has appended). A file written again from its
// start restarts the hasher.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/error.h"
#include "common/fs.h"
#include "platform/sha256.h"

namespace vesk {

class FileHasher {
public:
    // Bytes [0, end) of the file are settled.
    void settle(std::int64_t end);
    // Settled bytes not yet hashed, if any.
    std::int64_t lag() const { return settled_.load() - hashed_.load(); }
    // Hashes the settled bytes of `path` not yet hashed, unless another worker
    // is at it already; a read error is left for digest() to report.
    void advance(const std::string& path);
    // The file is being written again from its start.
    void restart();
    // The digest of the whole file at `path` as it is on disk now: the hashed
    // prefix, then the rest read up to the file's end.
    Result<std::string> digest(const std::string& path);

private:
    // Under mu_: hashes up to `end`, or to the file's end when `end` is -1.
    Status hashTo(const std::string& path, std::int64_t end);
    void clear();  // under mu_

    std::mutex mu_;
    Sha256 sha_;     // guarded by mu_
    UniqueFd file_;  // guarded by mu_: opened with the first read
    std::atomic<std::int64_t> settled_{0};
    std::atomic<std::int64_t> hashed_{0};  // written under mu_
};

}  // namespace vesk
