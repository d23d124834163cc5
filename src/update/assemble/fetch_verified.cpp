// Small files named by their digest (indexes): the first source whose copy
// checks out wins.
#include <atomic>
#include <thread>

#include "update/chunks/delta_index.h"
#include "update/assemble/download.h"
#include "update/assemble/packed.h"

namespace vesk {

// Sources are tried one after another in list order, and a failure only moves on to the next. Each
// gets the full `timeout`, so three sources at 10 s each can take about 30 s.
Result<std::string> fetchVerified(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::string& path,
                                  const std::string& sha256, size_t limit, std::chrono::milliseconds timeout) {
    if (badManifestPath(path)) return fail(ErrorKind::RefusedPath, "bad index path " + path);
    Error last;
    for (const auto& s : pool.list) {
        auto scope = ctx->withTimeout(timeout);
        CancelOnExit release{scope};
        HttpRequest req;
        req.url = s->base + path;
        // One byte over the limit is let in, so that a body that is too long shows as such below
        // instead of passing for one of exactly `limit` bytes.
        auto reply = client.fetch(req, limit + 1, scope);
        // Asked of `ctx`, not `scope`: a cancelled run ends here, while one source running out of
        // time still leaves the others their turn.
        if (auto err = ctx->err()) return fail(*err);
        if (!reply) last = reply.error();
        else if (reply->head.status != 200) last = Error::fromHttpStatus(reply->head.status);
        else if (reply->bodyError) last = *reply->bodyError;
        else if (reply->body.size() > limit) last = Error("index larger than the file allows");
        else if (sha256Hex(reply->body) != sha256) last = Error("index digest mismatch");
        else return std::move(reply->body);
    }
    // Holds the failure of the last source tried, or a default Error when the pool is empty.
    return fail(last);
}

std::vector<Result<std::string>> fetchChunkIndexes(const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                                   std::span<const ManifestFile> files,
                                                   std::chrono::milliseconds timeout) {
    // Results stay parallel to `files`; one that names no index keeps this error.
    std::vector<Result<std::string>> out(files.size(), fail("no chunk index"));
    std::vector<size_t> named;
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i].chunks.empty()) named.push_back(i);
    std::atomic<size_t> next{0};
    {
        // Leaving this block joins the threads, so `out` is complete before it is returned.
        std::vector<std::jthread> threads(static_cast<size_t>(workerCount(pool.list.size(), named.size())));
        for (auto& t : threads)
            t = std::jthread([&] {
                // Each number is handed out once, so no two threads write the same element and
                // `out` needs no lock. With files 1 and 3 named, n = 0 fills out[1] and n = 1
                // fills out[3].
                for (size_t n; (n = next++) < named.size();) {
                    const ManifestFile& f = files[named[n]];
                    out[named[n]] = fetchVerified(ctx, client, pool, f.chunks, f.chunksSha256,
                                                  static_cast<size_t>(maxChunkIndexBytes(f.size)), timeout);
                }
            });
    }
    return out;
}

}  // namespace vesk
