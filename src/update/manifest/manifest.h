#pragma once
// The manifest of the patch server: its records, the reader of its text, its
// fetch (signed when a key is configured), and where its paths live locally.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/manifest_path.h"
#include "platform/sha256.h"
#include "update/manifest/launcher_build.h"

namespace vesk {

class HttpClient;
struct ManifestTrust;

// Where a small file lies whole as one stored chunk: `stored` bytes at `at`
// in pack number `pack` of the manifest's packs, zstd-compressed or raw (the
// same rule as a chunk index's). `stored` 0: the file is not packed.
struct PackedSpot {
    std::int64_t at = 0;
    std::uint32_t pack = 0;
    std::uint32_t stored = 0;
    bool zstd = false;
    explicit operator bool() const { return stored > 0; }
    bool operator==(const PackedSpot&) const = default;
};

struct ManifestFile {
    std::string path;  // relative, forward slashes; also the URL under every base
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    // Optional delta index of a large file: its path under every base and its
    // SHA-256. Both empty when the server publishes none.
    std::string index;
    std::string indexSha256;
    // Optional chunk index: the file travels as compressed chunks of packs.
    // Both empty when the server publishes none.
    std::string chunks;
    std::string chunksSha256;
    // Optional for a small non-empty file: its bytes as one chunk of a pack.
    PackedSpot pack;
    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::string version;
    std::string exe;
    std::vector<ManifestFile> files;
    std::int64_t total = 0;
    // Signed publications: raised at each one, the time after which it is not
    // believed (RFC 3339 UTC), and the SHA-256 of the mirror list it goes
    // with. Older manifests have none of them.
    std::int64_t serial = 0;
    std::string expires;
    std::string mirrorsSha256;
    // The channel (realm, test server, region) it is published for; empty:
    // the default one. Launchers of another channel refuse it.
    std::string channel;
    std::vector<LauncherBuild> launchers;  // builds of the launcher itself, by platform
    // SHA-256 of the packs the entries' `pack` members point into.
    std::vector<Digest> packs;
};

// The manifest from its JSON text by the system's decoding rules. Streamed: a
// client of 100,000 files never becomes a document tree. `versionOnly` reads
// nothing but `version` (a mirror probe). A `pack` member that cannot be
// used (wrong form, a pack not listed, a size one chunk cannot have) is
// logged and dropped: that file is fetched whole.
Status decodeManifest(std::string_view text, Manifest& out, bool versionOnly = false);
// What decodeManifest checks of a whole file list, for entries read another
// way (shards): a packed spot that cannot be used is dropped and logged, a
// path listed twice refused.
Status checkManifestEntries(Manifest& m);

// Fetches base + "manifest.json" into `out`. With a key (see
// update/trust/manifest_trust.h), the root chain is walked first, then the detached
// signatures base + "manifest.json.sig" are fetched and must verify over the
// manifest's exact bytes before anything is decoded, its serial and expiry
// must pass, and the trust state is saved; without one, nothing but the
// manifest is asked for. Errors read "manifest: %w", "manifest signature: %w",
// "root N: %w" or "trust state: %w".
Status fetchManifest(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                     const ManifestTrust& trust, Manifest& out);

// Where a manifest path lives under the game folder.
inline std::string localPath(const std::string& gameDir, std::string_view path) { return joinPath(gameDir, path); }

}  // namespace vesk
