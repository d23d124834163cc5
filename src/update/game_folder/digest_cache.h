#pragma once
// The digest cache of the game folder: the SHA-256 of every file as it was
// when last hashed or fetched, vouched for by its size and modification time,
// so that an unchanged file is not read again. Its file, read at the start of
// a run and written once at its end.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Name of the digest cache inside the game folder.
inline constexpr const char* kCacheFile = ".vesk-cache.json";

struct CacheEntry {
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
    std::string sha256;
};

// Entries by path in byte order of the paths, the order of the file: one
// sorted array searched by halves, so that a cache of 100,000 files is read
// without a tree node per entry. Of two entries for one path the later stands.
class CacheEntries {
public:
    using value_type = std::pair<std::string, CacheEntry>;
    using const_iterator = std::vector<value_type>::const_iterator;

    CacheEntries() = default;
    explicit CacheEntries(std::vector<value_type> entries);  // in any order
    CacheEntries(std::initializer_list<value_type> entries) : CacheEntries(std::vector<value_type>(entries)) {}

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator find(std::string_view path) const;
    size_t count(std::string_view path) const { return find(path) == end() ? 0 : 1; }
    const CacheEntry& at(std::string_view path) const;  // std::out_of_range when missing
    CacheEntry& operator[](std::string_view path);      // a missing path gets an empty entry
    void clear() { items_.clear(); }

private:
    std::vector<value_type> items_;
};

// The cache file's text as read, by its length and SHA-256: all that is needed
// to tell whether a run would write it unchanged, without holding the
// megabytes of a large client's cache for the whole run.
struct CacheFileMark {
    size_t size = 0;
    std::array<unsigned char, 32> sha256{};
};
CacheFileMark markOf(std::string_view text);

// The cache of one run: the entries read at its start, which never change,
// and the digests learnt since by the check and the download workers, which
// may record them at the same time.
class DigestCache {
public:
    // `onDisk` is the file as read and `entries` what it says. An untrusted
    // cache (a repair) lets the check believe none of them.
    DigestCache(CacheFileMark onDisk, CacheEntries entries, bool trusted);
    DigestCache(std::string_view onDisk, CacheEntries entries, bool trusted)
        : DigestCache(markOf(onDisk), std::move(entries), trusted) {}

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
    // The cache file's text of every entry, a learnt one in place of the one read.
    std::string encode() const;
    // Whether encode() would give the file's text as read, found out without building it.
    bool unchangedOnDisk() const;

private:
    const CacheFileMark onDisk_;
    const CacheEntries read_;
    const bool trusted_;
    mutable std::mutex mu_;                     // guards learnt_
    std::map<std::string, CacheEntry> learnt_;  // in any order, any number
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
