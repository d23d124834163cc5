#pragma once
// The patch tree: every regular file under a client folder with its size and
// SHA-256, and the manifest.json that describes it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "devserver/launcher_builds.h"
#include "update/manifest/manifest.h"
#include "update/manifest/manifest_shard.h"

namespace vesk::devserver {

// A file of the tree: its manifest entry.
using TreeFile = ManifestFile;

// Publishing files as compressed chunks (see chunk_store.h).
inline constexpr int kDefaultZstdLevel = 9;
struct ChunkOptions {
    bool on = false;
    int zstdLevel = kDefaultZstdLevel;
};

struct PatchTree {
    std::string root;  // the client folder
    std::string version;
    std::string exe;
    std::vector<TreeFile> files;  // ascending byte order of path
    std::int64_t total = 0;
    // Members of a signed publication; left out of the manifest while unset.
    std::int64_t serial = 0;
    std::string expires;
    std::string mirrorsSha256;
    std::string channel;                                      // left out while empty: the default channel
    std::string manifestJSON;                                 // the served document
    std::string manifestSignature;                            // its detached signature; empty when not signed
    std::map<std::string, size_t, std::less<>> byPath;        // path -> index into files
    std::map<std::string, std::string, std::less<>> indexes;  // index and shard path -> its bytes
    std::set<std::string, std::less<>> packs;                 // pack paths the chunk indexes and entries name
    std::vector<Digest> entryPacks;                           // the manifest's "packs": of small files' chunks
    std::vector<PublishedLauncher> launchers;                 // builds of the launcher itself
    // The same release as a signed document and shards (devserver/release_shards.h),
    // when published; the shards are in `indexes`, under their paths.
    bool sharded = false;
    std::vector<ShardRef> shards;
    std::string releaseJSON;
    std::string releaseSignature;

    const TreeFile* find(std::string_view path) const;
    // The local file of a launcher build by its path under the base; nullptr when none.
    const PublishedLauncher* findLauncher(std::string_view path) const;
};

// Names the server itself answers at the root of the tree; files of these names
// in the client folder are not part of the client.
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kMirrorsName = "mirrors.json";
inline constexpr const char* kSignatureName = "manifest.json.sig";

// Walks `dir` (links are not followed; only regular files count), hashes every
// file and builds the manifest. Fails on a path the launcher would refuse
// (".." anywhere), and on a missing or unusable `exe` or `version`. With
// `withIndex`, every large file also gets a delta index, named in its entry;
// with `chunks.on`, every file of 64 KiB or more is stored as chunks in packs
// under dir/.vesk-chunks/ (written there) and its chunk index named in its entry,
// and every smaller non-empty file as one chunk there, located in its entry;
// `launchers` go in the manifest's "launchers" member.
Result<PatchTree> buildPatchTree(const std::string& dir, const std::string& version, const std::string& exe,
                                 bool withIndex = false, const ChunkOptions& chunks = {},
                                 std::vector<PublishedLauncher> launchers = {});

// Names the channel the tree's manifest is for (empty: the default one) and
// encodes the manifest again.
void setChannel(PatchTree& tree, std::string channel);

// How a manifest is signed: by every key file, with a serial and an expiry.
struct Signing {
    std::vector<std::string> keyFiles;  // PEM private keys; none: not signed
    std::int64_t serial = 0;            // 0: the next after the folder's current manifest's (first: 1)
    std::string expires;                // RFC 3339 UTC; empty: 30 days from now
    // Public key file launchers carry (root 1): the served manifest's serial
    // also counts when a manifest key of the folder's verified chain signed it.
    std::string launcherKey;
};

// Sets the tree's serial, expiry and mirror list digest (`mirrorsJSON`: the
// list served beside it; empty: none), encodes its manifest again and signs it
// with every key file, signatures back to back.
Status signManifest(PatchTree& tree, const Signing& signing, std::string_view mirrorsJSON);

// Builds the tree of `dir` and writes its manifest to dir/manifest.json
// (replaced atomically), for operators who serve the folder with any web server;
// with `withIndex` also the delta indexes under dir/.vesk-index/, with
// `chunks.on` the packs and chunk indexes under dir/.vesk-chunks/, and with key
// files its signatures to dir/manifest.json.sig, covering dir/mirrors.json;
// launcher builds ("PLATFORM=FILE") are copied under dir/.vesk-launcher/ first;
// with `shards` the same release also goes out as shards and a release
// document (and its signatures) under dir/.vesk-meta/. Files named by their
// digest are written only when not there yet.
// A signed manifest's serial must rise above the one of the manifest it
// replaces as far as that one verifies (see devserver/manifest_serial.h).
// Returns the serial signed (0: not signed).
Result<std::int64_t> writeManifest(const std::string& dir, const std::string& version, const std::string& exe,
                                   bool withIndex = false, const Signing& signing = {}, const ChunkOptions& chunks = {},
                                   const std::vector<std::string>& launcherSpecs = {}, const std::string& channel = "",
                                   bool shards = false);

}  // namespace vesk::devserver
