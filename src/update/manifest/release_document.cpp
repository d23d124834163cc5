/*
 * Turns the text of a release document and its stored shards into one Manifest, in two steps.
 * Decoding reads the text twice: decodeManifest fills the top level and skips "shards" as an
 * unknown member, then shardRefs walks the same text for that list alone. The caller then gets the
 * stored shards and passes them to assembleRelease in the order of that list, which is also the
 * order of the joined entries.
 */
#include "update/manifest/release_document.h"

#include "common/json_cursor.h"
#include "common/text.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;

Error badDocument(const std::string& why) { return Error(ErrorKind::Decode, "release document: " + why); }

// One shard reference: {"sha256", "size", "files"}, all three whole.
Status shardRef(JsonCursor& c, ShardRef& ref, const std::string& which) {
    if (c.peek() != Kind::Object) return badDocument(which + " is not an object");
    c.beginObject();
    std::string name, hex;
    // A number that is not a 64-bit whole one leaves its optional empty, so it is refused below
    // just like a missing member.
    std::optional<std::int64_t> size, files;
    bool digest = false;
    while (c.nextMember(name)) {
        const Kind k = c.peek();
        if (equalFold(name, "sha256") && k == Kind::String) {
            if (!c.readString(hex)) break;
            digest = sha256FromHex(hex, ref.sha256);
        } else if (equalFold(name, "size") && k == Kind::Number) {
            if (!c.readInteger(size)) break;
        } else if (equalFold(name, "files") && k == Kind::Number) {
            if (!c.readInteger(files)) break;
        } else {
            c.skipValue();
        }
    }
    if (c.failed()) return c.error();
    // The upper bound keeps the cast below exact: 4,294,967,296 files would otherwise become 0.
    if (!digest || !size || *size <= 0 || !files || *files <= 0 || *files > UINT32_MAX)
        return badDocument(which + " lacks its SHA-256, its size or its number of files");
    ref.size = *size;
    ref.files = static_cast<std::uint32_t>(*files);
    return std::nullopt;
}

Status shardRefs(std::string_view text, std::vector<ShardRef>& out) {
    JsonCursor c(text);
    if (c.peek() != Kind::Object) return badDocument("not an object");
    c.beginObject();
    std::string name;
    bool found = false;
    while (c.nextMember(name)) {
        // A null counts as absent, so a document with nothing but "shards": null ends at the error
        // below, while an empty list is accepted.
        if (!equalFold(name, "shards") || c.peek() == Kind::Null) {
            c.skipValue();
            continue;
        }
        if (c.peek() != Kind::Array) return badDocument("\"shards\" is not a list");
        found = true;  // a later spelling wins, as in the manifest
        out.clear();
        c.beginArray();
        while (c.nextElement())
            if (auto err = shardRef(c, out.emplace_back(), "shard " + std::to_string(out.size() - 1))) return err;
    }
    if (c.failed()) return c.error();
    if (!found) return badDocument("no \"shards\"");
    return std::nullopt;
}

}  // namespace

Status decodeReleaseDocument(std::string_view text, ReleaseDocument& out) {
    if (auto err = decodeManifest(text, out.top)) return wrap("release document", *err);
    if (!out.top.files.empty()) return badDocument("lists files; its shards hold them");
    return shardRefs(text, out.shards);
}

Status assembleRelease(const ReleaseDocument& document, const std::vector<std::string_view>& stored, Manifest& out) {
    if (stored.size() != document.shards.size())
        return badDocument(std::to_string(stored.size()) + " shards given for " +
                           std::to_string(document.shards.size()));
    // Works on a copy, so a shard that fails leaves `out` as it was.
    Manifest m = document.top;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (auto err = decodeShard(stored[i], document.shards[i], m.files)) return err;
    // The document itself lists no files, so the entries can be checked against each other only
    // once all shards are joined.
    if (auto err = checkManifestEntries(m)) return wrap("release", *err);
    out = std::move(m);
    return std::nullopt;
}

}  // namespace vesk
