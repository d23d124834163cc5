#pragma once
// What a patch run knows about the client: the manifest of the patch server,
// the download sources (patch server and mirrors of the same version), the
// digest cache of the game folder, and SHA-256 of local files.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.h"
#include "common/fs.h"
#include "common/error.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/manifest_path.h"

namespace vesk {

// Name of the digest cache inside the game folder.
inline constexpr const char* kCacheFile = ".vesk-cache.json";
// A JSON document of the patcher is cut here, so a runaway one fails to decode.
inline constexpr size_t kJSONLimit = 64u << 20;

struct ManifestFile {
    std::string path;  // relative, forward slashes; also the URL under every base
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    // Optional delta index of a large file: its path under every base and its
    // SHA-256. Both empty when the server publishes none.
    std::string index;
    std::string indexSha256;
};

struct Manifest {
    std::string version;
    std::string exe;
    std::vector<ManifestFile> files;
    std::int64_t total = 0;
};

// One download base ("http://host/patch/" or a mirror's), always ending in "/".
struct Source {
    explicit Source(std::string b) : base(std::move(b)) {}
    std::string base;
    std::atomic<std::int32_t> fails{0};  // failed attempts since the last success
    std::atomic<std::int32_t> busy{0};   // attempts now running against it
};

struct CacheEntry {
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
    std::string sha256;
};

// The cache map of one run. During the check only the run's task uses it; the
// download workers and the final write take `mu`.
struct DigestCache {
    std::mutex mu;
    std::map<std::string, CacheEntry> entries;  // std::map: written in byte order of the keys
    std::string onDisk;                         // the file as read at the start of the run
    bool trusted = true;                        // false: every file is hashed again (a repair)
};

// The run's HTTP client: 10 s to connect, 20 s to the response headers, 30 s
// keep-alive, bodies exactly as sent.
HttpClientOptions patchClientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds headers);

// GET `url` (Cache-Control: no-cache) within `timeout`; a status other than 200
// is "HTTP %d"; the body is read up to 64 MiB and handed to `decode`, which
// decodes one JSON value from it into its target.
Status getJSON(const Cancel& ctx, HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
               const std::function<Status(std::string_view body)>& decode);

// The manifest from its JSON text by the system's decoding rules. Streamed: a
// client of 100,000 files never becomes a document tree. `versionOnly` reads
// nothing but `version` (a mirror probe).
Status decodeManifest(std::string_view text, Manifest& out, bool versionOnly = false);

// Fetches base + "manifest.json" into `out`. With a public key (PEM), the
// detached signature base + "manifest.json.sig" is fetched first and must
// verify over the manifest's exact bytes before anything is decoded; without
// one, nothing but the manifest is asked for. Errors read "manifest: %w" or
// "manifest signature: %w".
Status fetchManifest(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                     const std::string& publicKey, Manifest& out);

// Where a manifest path lives under the game folder.
std::string localPath(const std::string& gameDir, std::string_view path);

// Reads the cache file of the game folder; anything unusable is an empty cache.
std::map<std::string, CacheEntry> readCache(const std::string& gameDir);
std::string readCacheText(const std::string& gameDir);  // empty when missing or unreadable
std::map<std::string, CacheEntry> decodeCache(std::string_view text);
// The cache file's text: compact, keys in byte order, members size, mtime, sha256.
std::string encodeCache(const std::map<std::string, CacheEntry>& entries);
// Writes the cache under its lock's protection, replacing the file atomically.
// A failure is ignored: the next run simply hashes more.
void writeCache(const std::string& gameDir, DigestCache& cache);

// The patch server first, then every mirror of the same version, in the order
// their probes answered. Problems with mirrors are never errors.
std::vector<std::shared_ptr<Source>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                             const std::string& version, std::chrono::milliseconds listTimeout,
                                             std::chrono::milliseconds probeTimeout);

// Whether the file at `local` is the manifest's file `f`: trusted from `cache`
// when its size and modification time are unchanged, else hashed, reporting
// every piece read to `add`; a digest taken goes to `learnt`, matching or not.
// A missing, unopenable or wrongly sized file is simply not current.
Result<bool> current(const Cancel& ctx, const std::string& local, const std::map<std::string, CacheEntry>& cache,
                     const ManifestFile& f, const std::function<void(std::int64_t)>& add,
                     std::optional<CacheEntry>& learnt);

// SHA-256 of a whole file as 64 lower-case hex digits.
Result<std::string> hashFile(const std::string& path);

// The reader that feeds the digest during the check: stops on cancellation and
// reports every piece read.
struct CountingReader {
    const UniqueFd* r = nullptr;
    std::string name;  // for error texts
    Cancel ctx;
    std::function<void(std::int64_t)> add;
    // Bytes read (0 at the end), or the cancellation's or the read's error.
    Result<size_t> read(char* buf, size_t len);
};

}  // namespace vesk
