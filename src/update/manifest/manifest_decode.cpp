// The manifest read straight from its text into its records: it may list
// 100,000 files, and the check cannot start before it is read.
#include <fmt/format.h>

#include "common/json_cursor.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/memory.h"
#include "platform/sha256.h"
#include "update/chunks/chunk_index.h"
#include "update/manifest/manifest.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;

// No pack offset comes near this, so a stored range never overflows.
constexpr std::int64_t kMaxPackAt = std::int64_t{1} << 56;

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Object: return "object";
        case Kind::Array: return "array";
        case Kind::String: return "string";
        case Kind::Number: return "number";
        case Kind::Bool: return "boolean";
        case Kind::Null:
        case Kind::None: break;
    }
    return "null";
}

// Packed spots that cannot be used are dropped (the file is fetched whole) and
// told in one log line, naming the first; an entry's path may follow its
// "pack", so it is named once all is read.
class UnusableSpots {
public:
    void note(ManifestFile& f, const std::vector<ManifestFile>& files, const char* why) {
        f.pack = {};
        if (count_++ > 0) return;
        first_ = static_cast<size_t>(&f - files.data());
        why_ = why;
    }

    // A packed file is one chunk: no larger than one may be, and stored raw at
    // its size or compressed to less.
    void check(Manifest& m, bool packsUsable) {
        for (auto& f : m.files) {
            if (!f.pack) continue;
            if (f.pack.pack >= m.packs.size())
                note(f, m.files, packsUsable ? "its pack is not listed" : "\"packs\" is not a list of SHA-256");
            else if (f.size <= 0 || f.size > kChunkMax) note(f, m.files, "too large for one chunk");
            else if (f.pack.zstd ? f.pack.stored >= f.size : f.pack.stored != f.size)
                note(f, m.files, "a stored length its coding cannot have");
        }
        if (count_ == 0) return;
        const std::string& path = first_ < m.files.size() ? m.files[first_].path : "";
        logLine(fmt::format("manifest: {} files' \"pack\" cannot be used, so they are fetched whole (first: {}: {})",
                            count_, path, why_));
    }

private:
    size_t count_ = 0;
    size_t first_ = 0;
    const char* why_ = "";
};

// Two entries for one file would share its partial file and undo each
// other on every run: the manifest is refused, naming the second one.
Status repeatedPath(const Manifest& m) {
    ManifestPathSet paths;
    paths.reserve(m.files.size());
    for (const auto& f : m.files)
        if (!paths.add(f.path)) return Error(ErrorKind::Decode, "path listed twice: " + f.path);
    return std::nullopt;
}

// Decoding rules of the manifest: member names matched exactly or without
// regard to case (a later spelling wins), unknown members ignored, null leaves
// a field alone, and a value of the wrong type is skipped and reported (the
// first one) once the rest is filled.
class ManifestDecoder {
public:
    ManifestDecoder(std::string_view text, Manifest& out, bool versionOnly)
        : c_(text), m_(out), versionOnly_(versionOnly), textSize_(text.size()) {}

    Status decode() {
        const Kind k = c_.peek();
        if (k == Kind::Object) top();
        else if (k != Kind::None) notAnObject(k);
        if (c_.failed()) return c_.error();
        if (versionOnly_) return error_;
        unusable_.check(m_, packsUsable_);
        if (!error_) error_ = repeatedPath(m_);
        return error_;
    }

private:
    void top() {
        c_.beginObject();
        while (c_.nextMember(name_)) {
            if (equalFold(name_, "version")) text("version", m_.version);
            else if (versionOnly_) c_.skipValue();
            else if (equalFold(name_, "exe")) text("exe", m_.exe);
            else if (equalFold(name_, "files")) files();
            else if (equalFold(name_, "total")) integer("total", m_.total);
            else if (equalFold(name_, "serial")) integer("serial", m_.serial);
            else if (equalFold(name_, "expires")) text("expires", m_.expires);
            else if (equalFold(name_, "mirrorsSha256")) text("mirrorsSha256", m_.mirrorsSha256);
            else if (equalFold(name_, "channel")) text("channel", m_.channel);
            else if (equalFold(name_, "launchers")) launchers();
            else if (equalFold(name_, "packs")) packs();
            else c_.skipValue();
        }
    }

    // {"PLATFORM": {"version", "path", "size", "sha256"}, ...}
    void launchers() {
        const Kind k = c_.peek();
        if (k != Kind::Object) return other(k, "launchers", "an object of launcher builds");
        c_.beginObject();
        m_.launchers.clear();
        std::string platform;
        while (c_.nextMember(platform)) {
            const Kind e = c_.peek();
            if (e != Kind::Object) {
                other(e, "launchers", "an object of launcher builds");
                continue;
            }
            LauncherBuild& b = m_.launchers.emplace_back();
            b.platform = platform;
            c_.beginObject();
            while (c_.nextMember(name_)) {
                if (equalFold(name_, "version")) text("version", b.version);
                else if (equalFold(name_, "path")) text("path", b.path);
                else if (equalFold(name_, "size")) integer("size", b.size);
                else if (equalFold(name_, "sha256")) text("sha256", b.sha256);
                else c_.skipValue();
            }
        }
    }

    void files() {
        const Kind k = c_.peek();
        if (k != Kind::Array) return other(k, "files", "a list of files");
        c_.beginArray();
        m_.files.clear();  // a later "files" replaces an earlier one
        // An entry with its 64-digit digest takes at least ~98 bytes of text: a
        // list of 100,000 is placed without being moved as it grows. Pages the
        // entries never reach are never touched.
        m_.files.reserve(textSize_ / 96);
        adviseLargePages(m_.files.data(), m_.files.capacity() * sizeof(ManifestFile));
        while (c_.nextElement()) {
            ManifestFile& f = m_.files.emplace_back();  // null is an empty entry; anything else also an error
            const Kind e = c_.peek();
            if (e == Kind::Object) file(f);
            else if (e != Kind::None) notAnObject(e);
        }
    }

    void file(ManifestFile& f) {
        c_.beginObject();
        while (c_.nextMember(name_)) {
            if (equalFold(name_, "path")) text("path", f.path);
            else if (equalFold(name_, "size")) integer("size", f.size);
            else if (equalFold(name_, "sha256")) text("sha256", f.sha256);
            else if (equalFold(name_, "index")) text("index", f.index);
            else if (equalFold(name_, "indexSha256")) text("indexSha256", f.indexSha256);
            else if (equalFold(name_, "chunks")) text("chunks", f.chunks);
            else if (equalFold(name_, "chunksSha256")) text("chunksSha256", f.chunksSha256);
            else if (equalFold(name_, "pack")) packedSpot(f);
            else c_.skipValue();
        }
    }

    // ["pack SHA-256", ...]: a list with one unusable name is no list at all,
    // since the entries count in it.
    void packs() {
        const Kind k = c_.peek();
        if (k == Kind::Null) {
            c_.skipValue();
            return;
        }
        m_.packs.clear();
        packsUsable_ = k == Kind::Array;
        if (!packsUsable_) {
            c_.skipValue();
            return;
        }
        c_.beginArray();
        std::string hex;
        while (c_.nextElement()) {
            if (c_.peek() != Kind::String) {
                packsUsable_ = false;
                c_.skipValue();
                continue;
            }
            if (!c_.readString(hex)) return;
            if (!sha256FromHex(hex, m_.packs.emplace_back())) packsUsable_ = false;
        }
        if (!packsUsable_) m_.packs.clear();
    }

    // [pack number, offset in the pack, stored length, coding]. What does not
    // have that form leaves the file unpacked; the rest is checked against
    // the packs and the size once the whole manifest is read.
    void packedSpot(ManifestFile& f) {
        if (c_.peek() == Kind::Null) {
            c_.skipValue();
            return;
        }
        f.pack = {};
        if (c_.peek() != Kind::Array) {
            c_.skipValue();
            return unusable_.note(f, m_.files, "not a list");
        }
        c_.beginArray();
        std::array<std::int64_t, 4> v{};
        size_t n = 0;
        bool whole = true;
        while (c_.nextElement()) {
            std::optional<std::int64_t> x;
            if (c_.peek() != Kind::Number) {
                whole = false;
                c_.skipValue();
            } else if (!c_.readInteger(x)) {
                return;
            } else if (!x || n == v.size()) {
                whole = false;
            } else {
                v[n++] = *x;
            }
        }
        if (!whole || n != v.size()) return unusable_.note(f, m_.files, "not four whole numbers");
        const auto [pack, at, stored, coding] = v;
        if (pack < 0 || pack > UINT32_MAX || at < 0 || at > kMaxPackAt || stored <= 0 || stored > kChunkMax ||
            (coding != 0 && coding != 1))
            return unusable_.note(f, m_.files, "a number out of range");
        f.pack = {at, static_cast<std::uint32_t>(pack), static_cast<std::uint32_t>(stored), coding == 1};
    }

    void text(const char* member, std::string& to) {
        const Kind k = c_.peek();
        if (k == Kind::String) c_.readString(to);
        else other(k, member, "a text");
    }

    void integer(const char* member, std::int64_t& to) {
        const Kind k = c_.peek();
        if (k != Kind::Number) return other(k, member, "a 64-bit whole number");
        std::optional<std::int64_t> v;
        if (!c_.readInteger(v)) return;
        if (v) to = *v;
        else typeError(member, "a 64-bit whole number");
    }

    // A value that is not what the member wants: null leaves it alone.
    void other(Kind k, const char* member, const char* want) {
        if (k == Kind::None) return;
        if (k != Kind::Null) typeError(member, want);
        c_.skipValue();
    }

    void notAnObject(Kind k) {
        if (k != Kind::Null)
            report(Error(ErrorKind::Decode, std::string("json: cannot decode ") + kindName(k) + " into an object"));
        c_.skipValue();
    }
    void typeError(const char* member, const char* want) {
        report(Error(ErrorKind::Decode, std::string("json: member \"") + member + "\" is not " + want));
    }
    void report(Error e) {
        if (!error_) error_ = std::move(e);
    }

    JsonCursor c_;
    Manifest& m_;
    bool versionOnly_;
    size_t textSize_;
    std::string name_;
    Status error_;
    bool packsUsable_ = true;
    UnusableSpots unusable_;
};

}  // namespace

Status decodeManifest(std::string_view text, Manifest& out, bool versionOnly) {
    return ManifestDecoder(text, out, versionOnly).decode();
}

Status checkManifestEntries(Manifest& m) {
    UnusableSpots unusable;
    unusable.check(m, true);
    return repeatedPath(m);
}

}  // namespace vesk
