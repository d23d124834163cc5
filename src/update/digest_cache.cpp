#include "update/digest_cache.h"

#include <array>
#include <charconv>

#include "common/fs.h"
#include "common/json.h"
#include "common/json_cursor.h"
#include "common/text.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;

// Where the cache's text goes: appended to a string, or compared piece by
// piece with the file's text, so that a run that learnt nothing new never
// builds the megabytes of a large client's cache only to find them unchanged.
struct TextOut {
    std::string& text;
    void put(std::string_view s) { text += s; }
};
struct TextCompare {
    std::string_view text;
    size_t at = 0;
    bool same = true;
    void put(std::string_view s) {
        same = same && text.size() - at >= s.size() && text.compare(at, s.size(), s) == 0;
        if (same) at += s.size();
    }
    bool whole() const { return same && at == text.size(); }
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
template <class Out>
void putMerged(Out& out, const CacheEntries& base, const CacheEntries& over) {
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

std::string encodeMerged(const CacheEntries& base, const CacheEntries& over) {
    std::string text;
    text.reserve((base.size() + over.size()) * 128 + 2);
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

}  // namespace

DigestCache::DigestCache(std::string onDisk, CacheEntries entries, bool trusted)
    : onDisk_(std::move(onDisk)), read_(std::move(entries)), trusted_(trusted) {}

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
    TextCompare out{onDisk_};
    putMerged(out, read_, learnt_);
    return out.whole();
}

std::string readCacheText(const std::string& gameDir) {
    auto text = readFile(joinPath(gameDir, kCacheFile));
    return text ? std::move(*text) : std::string();
}

CacheEntries readCache(const std::string& gameDir) { return decodeCache(readCacheText(gameDir)); }

CacheEntries decodeCache(std::string_view text) {
    CacheEntries entries;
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
        // The file is written in key order: inserting at the end is constant time.
        if (cacheEntryFrom(c, e, name)) entries.insert_or_assign(entries.end(), key, std::move(e));
    }
    if (c.failed() || !c.onlySpaceLeft()) return {};
    return entries;
}

std::string encodeCache(const CacheEntries& entries) { return encodeMerged(entries, {}); }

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
