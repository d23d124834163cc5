#pragma once
// The digest cache of the game folder: the SHA-256 of every file as it was
// when last hashed or fetched, vouched for by its size and modification time,
// so that an unchanged file is not read again. Its file, read at the start of
// a run and written once at its end.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Name of the digest cache inside the game folder.
inline constexpr const char* kCacheFile = ".vesk-cache.json";

struct CacheEntry {
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
    std::string sha256;
};

// std::map: the file lists its entries in byte order of the keys.
using CacheEntries = std::map<std::string, CacheEntry>;

// The cache of one run: the entries read at its start, which never change,
// and the digests learnt since by the check and the download workers, which
// may record them at the same time.
class DigestCache {
public:
    DigestCache() = default;
    // `onDisk` is the file as read and `entries` what it says. An untrusted
    // cache (a repair) lets the check believe none of them.
    DigestCache(std::string onDisk, CacheEntries entries, bool trusted);

    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    bool trusted() const { return trusted_; }
    // What the check may believe without hashing: the entries read when the
    // cache is trusted, else none. Never changes, so it is read without a lock.
    const CacheEntries& vouched() const;
    // The newest entry of `path`: learnt in this run, else read at its start.
    std::optional<CacheEntry> find(const std::string& path) const;
    // A digest learnt in this run; it replaces the one read for `path`.
    void record(const std::string& path, CacheEntry entry);
    // The file as read at the start of the run; empty when missing or unreadable.
    const std::string& onDisk() const { return onDisk_; }
    // The cache file's text of every entry, a learnt one in place of the one read.
    std::string encode() const;
    // Whether encode() would give the file's text as read, found out without building it.
    bool unchangedOnDisk() const;

private:
    const std::string onDisk_;
    const CacheEntries read_{};
    const bool trusted_ = true;
    mutable std::mutex mu_;  // guards learnt_
    CacheEntries learnt_;
};

// Reads the cache file of the game folder; anything unusable is an empty cache.
CacheEntries readCache(const std::string& gameDir);
std::string readCacheText(const std::string& gameDir);  // empty when missing or unreadable
CacheEntries decodeCache(std::string_view text);
// The cache file's text: compact, keys in byte order, members size, mtime, sha256.
std::string encodeCache(const CacheEntries& entries);
// Writes the cache, replacing the file atomically, unless it says what the
// file already says. A failure is ignored: the next run simply hashes more.
void writeCache(const std::string& gameDir, const DigestCache& cache);

}  // namespace vesk
