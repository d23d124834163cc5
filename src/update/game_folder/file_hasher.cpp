#include "update/game_folder/file_hasher.h"

#include <vector>

namespace vesk {
namespace {

// Read in pieces that stay in the CPU's cache between the copy and the hash.
constexpr size_t kPiece = 256 * 1024;

}  // namespace

void FileHasher::settle(std::int64_t end) {
    auto now = settled_.load();
    while (end > now && !settled_.compare_exchange_weak(now, end)) {}
}

void FileHasher::advance(const std::string& path) {
    // A worker that finds another one hashing goes back to fetching; the one
    // hashing looks again before it lets go, so settled bytes are not left
    // behind for long.
    while (lag() > 0) {
        std::unique_lock lock(mu_, std::try_to_lock);
        if (!lock || hashTo(path, settled_.load())) return;
    }
}

void FileHasher::restart() {
    std::lock_guard lock(mu_);
    clear();
}

Result<std::string> FileHasher::digest(const std::string& path) {
    std::lock_guard lock(mu_);
    if (auto err = hashTo(path, -1)) return fail(*err);
    auto hex = sha_.hex();
    clear();  // a later digest, of a file fetched again, starts over
    return hex;
}

void FileHasher::clear() {
    sha_.reset();
    file_.reset();
    settled_ = 0;
    hashed_ = 0;
}

Status FileHasher::hashTo(const std::string& path, std::int64_t end) {
    if (!file_) {
        auto opened = openForRead(path);
        if (!opened) return opened.error();
        file_ = std::move(*opened);
    }
    thread_local std::vector<char> buf(kPiece);
    std::int64_t at = hashed_.load();
    while (end < 0 || at < end) {
        const auto want = end < 0 ? kPiece : static_cast<size_t>(std::min<std::int64_t>(end - at, kPiece));
        const auto n = readAt(file_, buf.data(), want, at, path);
        if (!n) return n.error();
        if (*n == 0) {
            if (end < 0) break;
            return Error(ErrorKind::Io, "read " + path + ": the file ends before its settled bytes");
        }
        sha_.update(buf.data(), *n);
        at += static_cast<std::int64_t>(*n);
        hashed_ = at;
    }
    return std::nullopt;
}

}  // namespace vesk
