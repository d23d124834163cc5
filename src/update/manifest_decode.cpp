// The manifest read straight from its text into its records: it may list
// 100,000 files, and the check cannot start before it is read.
#include "common/json_cursor.h"
#include "common/text.h"
#include "platform/memory.h"
#include "update/manifest.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;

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
        if (!error_ && !versionOnly_) error_ = repeatedPath();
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
            else if (equalFold(name_, "launchers")) launchers();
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
            else c_.skipValue();
        }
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

    // Two entries for one file would share its partial file and undo each
    // other on every run: the manifest is refused, naming the second one.
    Status repeatedPath() const {
        ManifestPathSet paths;
        paths.reserve(m_.files.size());
        for (const auto& f : m_.files)
            if (!paths.add(f.path)) return Error(ErrorKind::Decode, "path listed twice: " + f.path);
        return std::nullopt;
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
};

}  // namespace

Status decodeManifest(std::string_view text, Manifest& out, bool versionOnly) {
    return ManifestDecoder(text, out, versionOnly).decode();
}

}  // namespace vesk
