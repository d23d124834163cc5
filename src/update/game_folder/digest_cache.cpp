#include "update/game_folder/digest_cache.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "common/fs.h"
#include "common/json.h"
#include "common/json_cursor.h"
#include "common/text.h"
#include "platform/memory.h"
#include "platform/sha256.h"
#include "update/sources/patch_http.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;

// Where the cache's text goes: appended to a string, counted (to reserve the
// string's room once) or hashed to compare with the file's mark, so that a run
// that learnt nothing new never builds the megabytes of a large client's
// cache only to find them unchanged.
struct TextOut {
    std::string& text;
    void put(std::string_view s) { text += s; }
};
struct TextLength {
    size_t size = 0;
    void put(std::string_view s) { size += s.size(); }
};
struct TextMark {
    Sha256 hash;
    size_t size = 0;
    void put(std::string_view s) {
        hash.update(s.data(), s.size());
        size += s.size();
    }
    bool same(const CacheFileMark& mark) { return size == mark.size && hash.digest() == mark.sha256; }
};

// Most keys and digests need no escaping; they skip the general encoder.
template <class Out>
void putQuoted(Out& out, const std::string& s) {
    static const auto plain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x7f; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
        return t;
    }();
    for (unsigned char c : s)
        if (!plain[c]) return out.put(quoteJSON(s));
    out.put("\"");
    out.put(s);
    out.put("\"");
}

template <class Out>
void putNumber(Out& out, std::int64_t n) {
    char digits[24];
    out.put(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, n).ptr));
}

template <class Out>
void putEntry(Out& out, const std::string& path, const CacheEntry& e) {
    putQuoted(out, path);
    out.put(":{\"size\":");
    putNumber(out, e.size);
    out.put(",\"mtime\":");
    putNumber(out, e.mtime);
    out.put(",\"sha256\":");
    putQuoted(out, e.sha256);
    out.put("}");
}

// The entries of `base` and `over` in key order, where both have a key the one of `over`.
template <class Out, class Over>
void putMerged(Out& out, const CacheEntries& base, const Over& over) {
    out.put("{");
    auto b = base.begin();
    auto o = over.begin();
    for (bool first = true; b != base.end() || o != over.end(); first = false) {
        if (!first) out.put(",");
        if (o == over.end() || (b != base.end() && b->first < o->first)) {
            putEntry(out, b->first, b->second);
            ++b;
            continue;
        }
        if (b != base.end() && b->first == o->first) ++b;
        putEntry(out, o->first, o->second);
        ++o;
    }
    out.put("}");
}

template <class Over>
std::string encodeMerged(const CacheEntries& base, const Over& over) {
    TextLength length;
    putMerged(length, base, over);
    std::string text;
    text.reserve(length.size);
    TextOut out{text};
    putMerged(out, base, over);
    return text;
}

// One cache entry; false when it is not of the expected shape (a known member
// of the wrong type), which only costs that file a new digest.
bool cacheEntryFrom(JsonCursor& c, CacheEntry& e, std::string& name) {
    bool good = true;
    c.beginObject();
    while (c.nextMember(name)) {
        const Kind k = c.peek();
        std::int64_t* number = equalFold(name, "size") ? &e.size : equalFold(name, "mtime") ? &e.mtime : nullptr;
        const bool isDigest = !number && equalFold(name, "sha256");
        if (number && k == Kind::Number) {
            std::optional<std::int64_t> v;
            if (c.readInteger(v) && v) *number = *v;
            else good = false;
        } else if (isDigest && k == Kind::String) {
            c.readString(e.sha256);
        } else {
            if (number || isDigest) good = false;  // a known member of the wrong type
            c.skipValue();
        }
    }
    return good;
}

bool byPath(const CacheEntries::value_type& a, const CacheEntries::value_type& b) { return a.first < b.first; }

template <class It>
It lowerBound(It first, It last, std::string_view path) {
    return std::lower_bound(first, last, path, [](const auto& e, std::string_view p) { return e.first < p; });
}

}  // namespace

CacheEntries::CacheEntries(std::vector<value_type> entries) : items_(std::move(entries)) {
    const auto notAfter = [](const value_type& a, const value_type& b) { return a.first >= b.first; };
    if (std::adjacent_find(items_.begin(), items_.end(), notAfter) == items_.end()) return;
    std::stable_sort(items_.begin(), items_.end(), byPath);
    auto kept = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (std::next(it) != items_.end() && std::next(it)->first == it->first) continue;  // a later one stands
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    items_.erase(kept, items_.end());
}

CacheEntries::const_iterator CacheEntries::find(std::string_view path) const {
    auto it = lowerBound(items_.cbegin(), items_.cend(), path);
    return it != end() && it->first == path ? it : end();
}

const CacheEntry& CacheEntries::at(std::string_view path) const {
    auto it = find(path);
    if (it == end()) throw std::out_of_range("no cache entry for " + std::string(path));
    return it->second;
}

CacheEntry& CacheEntries::operator[](std::string_view path) {
    auto it = lowerBound(items_.begin(), items_.end(), path);
    if (it == items_.end() || it->first != path) it = items_.insert(it, {std::string(path), CacheEntry{}});
    return it->second;
}

CacheFileMark markOf(std::string_view text) {
    CacheFileMark mark{text.size(), {}};
    Sha256 hash;
    hash.update(text.data(), text.size());
    mark.sha256 = hash.digest();
    return mark;
}

DigestCache::DigestCache(CacheFileMark onDisk, CacheEntries entries, bool trusted)
    : onDisk_(onDisk), read_(std::move(entries)), trusted_(trusted) {}

const CacheEntries& DigestCache::vouched() const {
    static const CacheEntries none;
    return trusted_ ? read_ : none;
}

std::optional<CacheEntry> DigestCache::find(const std::string& path) const {
    {
        std::lock_guard lock(mu_);
        if (auto it = learnt_.find(path); it != learnt_.end()) return it->second;
    }
    if (auto it = read_.find(path); it != read_.end()) return it->second;
    return std::nullopt;
}

void DigestCache::record(const std::string& path, CacheEntry entry) {
    std::lock_guard lock(mu_);
    learnt_.insert_or_assign(path, std::move(entry));
}

std::string DigestCache::encode() const {
    std::lock_guard lock(mu_);
    return encodeMerged(read_, learnt_);
}

bool DigestCache::unchangedOnDisk() const {
    std::lock_guard lock(mu_);
    TextMark out;
    putMerged(out, read_, learnt_);
    return out.same(onDisk_);
}

std::string readCacheText(const std::string& gameDir) {
    // An entry takes about as much text as the manifest's for the same file:
    // twice the manifest's own limit holds the cache of any client it lists.
    constexpr size_t kCacheFileLimit = 2 * kJSONLimit;
    auto text = readFile(joinPath(gameDir, kCacheFile), kCacheFileLimit);
    return text ? std::move(*text) : std::string();
}

CacheEntries readCache(const std::string& gameDir) { return decodeCache(readCacheText(gameDir)); }

CacheEntries decodeCache(std::string_view text) {
    std::vector<CacheEntries::value_type> entries;
    // An entry with its 64-digit digest takes ~130 bytes of text: room for all
    // of them at once, and pages never reached are never touched.
    entries.reserve(text.size() / 96);
    adviseLargePages(entries.data(), entries.capacity() * sizeof(CacheEntries::value_type));
    JsonCursor c(text);
    if (c.peek() != Kind::Object) return {};
    c.beginObject();
    std::string key, name;
    while (c.nextMember(key)) {
        if (c.peek() != Kind::Object) {
            c.skipValue();
            continue;
        }
        CacheEntry e;
        if (cacheEntryFrom(c, e, name)) entries.emplace_back(key, std::move(e));
    }
    if (c.failed() || !c.onlySpaceLeft()) return {};
    return CacheEntries(std::move(entries));
}

std::string encodeCache(const CacheEntries& entries) { return encodeMerged(entries, CacheEntries()); }

void writeCache(const std::string& gameDir, const DigestCache& cache) {
    // A run that learnt nothing new leaves the file as it is: same bytes, no disk flush.
    if (cache.unchangedOnDisk()) return;
    const std::string text = cache.encode();
    // The cache vouches for files by size and time alone: their bytes must be on
    // disk first, or after a power cut it would trust zero-filled blocks for
    // good. One flush for the whole run is the cheapest sound way; when it
    // fails, the files are hashed again next time rather than trusted.
    if (syncFileSystem(gameDir)) return;
    (void)replaceFile(joinPath(gameDir, kCacheFile), text);
}

}  // namespace vesk
