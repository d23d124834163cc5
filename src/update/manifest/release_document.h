#pragma once
// The signed release document: the small, signed half of a sharded release.
// It is JSON and carries everything the top level of manifest.json carries
// (version, exe, total, launchers, serial, expires, mirrorsSha256, channel,
// packs) and, in place of the file list, the shards that hold the entries in
// the manifest's order (update/manifest/manifest_shard.h):
//   "shards": [{"sha256": "<64 hex digits>", "size": <stored bytes>, "files": <entries>}, ...]
// It is published as .vesk-meta/release.json above the shards, while
// manifest.json stays as it is for older launchers, and signed by the same
// keys with the same serial and expiry (release.json.sig beside it, the form
// of manifest.json.sig). Only it changes
// from one release to the next; shards are content-addressed, so an update
// that touches a few paths changes a few shards.
#include <string_view>
#include <vector>

#include "common/error.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_shard.h"

namespace vesk {

// Its path under a patch base, and its signatures'.
inline constexpr const char* kReleaseName = ".vesk-meta/release.json";
inline constexpr const char* kReleaseSignatureName = ".vesk-meta/release.json.sig";

struct ReleaseDocument {
    Manifest top;  // `files` stays empty until the shards are read
    std::vector<ShardRef> shards;
};

// The document by the manifest's decoding rules; "shards" must be a list of
// whole shard references (a release cannot be read without every one), and a
// "files" member is refused: the entries are the shards'.
Status decodeReleaseDocument(std::string_view text, ReleaseDocument& out);

// The release as one manifest: the document's top level and the entries of
// `stored` (the stored shards, in the document's order), each checked by
// decodeShard, then by the manifest's own rules (checkManifestEntries).
Status assembleRelease(const ReleaseDocument& document, const std::vector<std::string_view>& stored, Manifest& out);

}  // namespace vesk
