/*
 * Gathers what a patch run needs to judge and fetch files: JSON over HTTP, the digest cache as
 * text, the mirrors that serve the wanted version, and whether a local file is current. getJSON
 * carries both the mirror list and the probes that sources starts. readCache turns the cache file
 * into a map, current consults such a map and hands new digests back through `learnt`, and
 * writeCache stores the run's entries if their text has changed.
 */
#include "update/manifest.h"

#include <array>
#include <cctype>
#include <thread>

#include "common/fs.h"
#include "platform/sha256.h"
#include "update/file_hasher.h"
#include "update/updater.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Most keys and digests need no escaping; they skip the general encoder.
void appendQuoted(std::string& out, const std::string& s) {
    // Built once, on first use. Printable ASCII passes except the quote, the backslash, <, > and
    // &; one other byte, such as part of a UTF-8 name, sends the whole string to quoteJSON.
    static const auto plain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x7f; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
        return t;
    }();
    for (unsigned char c : s)
        if (!plain[c]) {
            out += quoteJSON(s);
            return;
        }
    out += '"';
    out += s;
    out += '"';
}

}  // namespace

HttpClientOptions patchClientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds headers) {
    HttpClientOptions o;
    o.connectTimeout = connect;
    o.headerTimeout = headers;
    o.tcpKeepAlive = 30s;
    o.maxIdleConnectionAge = 60s;
    o.maxConnectionsPerPool = 4;
    o.acceptGzip = false;
    o.receiveBufferSize = 256 * 1024;
    return o;
}

// One timeout spans head and body together. A failed send is reported before the status is looked
// at, since `status` stays 0 until a head arrives, and `decode` sees nothing but the body of a
// 200.
Status getJSON(const Cancel& ctx, HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
               const std::function<Status(std::string_view body)>& decode) {
    auto scope = ctx->withTimeout(timeout);
    CancelOnExit release{scope};

    HttpRequest req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    long status = 0;
    std::string body;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        status = head.status;
        if (status == 200) body.reserve(head.announcedLength(kJSONLimit));  // one allocation for megabytes
        return status == 200;
    };
    stream.onBody = [&](std::string_view piece) {
        // With 10 bytes of room left, a 16-byte piece adds 10 and the false return ends the
        // reading. The body never grows past the limit, so the subtraction cannot wrap.
        body.append(piece.substr(0, kJSONLimit - body.size()));
        return body.size() < kJSONLimit;
    };
    auto sent = client.send(req, stream, scope);
    if (!sent) return sent.error();
    if (status != 200) return Error("HTTP " + std::to_string(status));
    return decode(body);
}

std::string localPath(const std::string& gameDir, std::string_view path) { return joinPath(gameDir, path); }

std::string readCacheText(const std::string& gameDir) {
    auto text = readFile(joinPath(gameDir, kCacheFile));
    return text ? std::move(*text) : std::string();
}

std::map<std::string, CacheEntry> readCache(const std::string& gameDir) { return decodeCache(readCacheText(gameDir)); }

// Equal maps must give equal text, because writeCache compares the result with what was read from
// disk; the map's key order and the fixed layout ensure that.
std::string encodeCache(const std::map<std::string, CacheEntry>& entries) {
    std::string out;
    // A starting size, not a limit: digest and fixed text take about 100 of the 128 bytes, and
    // long paths make the string grow.
    out.reserve(entries.size() * 128 + 2);
    out += '{';
    bool first = true;
    for (const auto& [path, e] : entries) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, path);
        out += ":{\"size\":";
        out += std::to_string(e.size);
        out += ",\"mtime\":";
        out += std::to_string(e.mtime);
        out += ",\"sha256\":";
        appendQuoted(out, e.sha256);
        out += '}';
    }
    out += '}';
    return out;
}

// The lock covers the encoding alone, so workers that need the entries do not wait for the disk.
// `onDisk` is left as it was after a write.
void writeCache(const std::string& gameDir, DigestCache& cache) {
    std::string text;
    {
        std::lock_guard lock(cache.mu);
        text = encodeCache(cache.entries);
    }
    // A run that learnt nothing new leaves the file as it is: same bytes, no disk flush.
    if (text == cache.onDisk) return;
    // The cache vouches for files by size and time alone: their bytes must be on
    // disk first, or after a power cut it would trust zero-filled blocks for
    // good. One flush for the whole run is the cheapest sound way; when it
    // fails, the files are hashed again next time rather than trusted.
    if (syncFileSystem(gameDir)) return;
    (void)replaceFile(joinPath(gameDir, kCacheFile), text);
}

// The base goes in without a probe and stays the only source when the list fails or names no
// mirrors. Each mirror is probed on its own thread and the call waits for them all, so three
// mirrors that time out after 6 s cost about 6 s, not 18.
std::vector<std::shared_ptr<Source>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                             const std::string& version, std::chrono::milliseconds listTimeout,
                                             std::chrono::milliseconds probeTimeout) {
    std::vector<std::shared_ptr<Source>> list{std::make_shared<Source>(base)};
    std::optional<std::vector<std::string>> mirrors;
    auto listed = getJSON(ctx, client, base + "mirrors.json", listTimeout, [&](std::string_view body) -> Status {
        auto doc = decodeFirstValue(body);
        if (!doc) return doc.error();
        return ObjectReader(*doc).textList("mirrors", mirrors).error();
    });
    if (listed || !mirrors) return list;

    std::mutex listMu;
    std::vector<std::thread> probes;
    for (std::string m : *mirrors) {
        if (!m.starts_with("http://") && !m.starts_with("https://")) continue;
        // File names are appended directly to a base, so "host/patch" has to become "host/patch/"
        // first.
        if (!m.ends_with('/')) m += '/';
        // `m` is copied because the loop variable ends with its iteration, possibly before the
        // thread reads it; what is captured by reference outlives the threads, which are joined
        // below.
        probes.emplace_back([&, m] {
            std::string v;
            // Only the version is read; the rest of the document is not kept.
            auto err = getJSON(ctx, client, m + "manifest.json", probeTimeout, [&](std::string_view body) -> Status {
                Manifest probe;
                auto e = decodeManifest(body, probe, true);
                v = std::move(probe.version);
                return e;
            });
            // A mirror that is behind or ahead is dropped just like one that fails to answer, so
            // every source listed reported the same version.
            if (err || v != version) return;
            std::lock_guard lock(listMu);
            list.push_back(std::make_shared<Source>(m));
        });
    }
    // Needed before returning: the threads still use `list` and `listMu`, and destroying a
    // joinable std::thread terminates the program.
    for (auto& t : probes) t.join();
    return list;
}

Result<std::string> hashFile(const std::string& path) { return FileHasher().digest(path); }

// Cancellation is checked before each read, so a cancelled check finishes at most the piece in
// hand, 32 KiB with the buffer in current().
Result<size_t> CountingReader::read(char* buf, size_t len) {
    if (auto err = ctx->err()) return fail(*err);
    auto n = readSome(*r, buf, len, name);
    if (n && *n > 0) add(static_cast<std::int64_t>(*n));
    return n;
}

Result<bool> current(const Cancel& ctx, const std::string& local, const std::map<std::string, CacheEntry>& cache,
                     const ManifestFile& f, const std::function<void(std::int64_t)>& add,
                     std::optional<CacheEntry>& learnt) {
    auto info = statPath(local);
    if (!info || info->size != f.size) return false;
    // A matching entry settles the answer both ways: an unchanged file whose cached digest differs
    // from the manifest's is reported as not current without being read.
    if (auto it = cache.find(f.path);
        it != cache.end() && it->second.size == info->size && it->second.mtime == info->mtimeNs)
        return it->second.sha256 == f.sha256;

    auto file = openForRead(local);
    if (!file) return false;
    adviseSequential(*file);
    CountingReader c{&*file, local, ctx, add};
    Sha256 sha;
    char buf[32 * 1024];
    for (;;) {
        auto n = c.read(buf, sizeof buf);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        sha.update(buf, *n);
    }
    // Set only after the whole file was read; a read error or a cancellation returns earlier and
    // leaves `learnt` untouched, so no digest of a partial read gets out.
    learnt = CacheEntry{info->size, info->mtimeNs, sha.hex()};
    return learnt->sha256 == f.sha256;
}

}  // namespace vesk
