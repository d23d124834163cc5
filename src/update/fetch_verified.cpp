// Small files named by their digest (indexes): the first source whose copy
// checks out wins.
#include "update/delta_index.h"
#include "update/download.h"
#include "update/packed.h"

namespace vesk {

// Tries the pool's sources in order, each with its own timeout; when none succeeds, the caller
// gets the last source's error.
Result<std::string> fetchVerified(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::string& path,
                                  const std::string& sha256, size_t limit, std::chrono::milliseconds timeout) {
    if (badManifestPath(path)) return fail(ErrorKind::RefusedPath, "bad index path " + path);
    Error last;
    for (const auto& s : pool.list) {
        auto scope = ctx->withTimeout(timeout);
        CancelOnExit release{scope};
        HttpRequest req;
        req.url = s->base + path;
        // Asks for one byte over the limit, so that an oversized body shows as too large instead
        // of passing for a complete one.
        auto reply = client.fetch(req, limit + 1, scope);
        // Looks at the caller's `ctx`, not `scope`: cancellation ends the loop, while one source's
        // timeout moves on to the next.
        if (auto err = ctx->err()) return fail(*err);
        if (!reply) last = reply.error();
        else if (reply->head.status != 200) last = Error::fromHttpStatus(reply->head.status);
        else if (reply->bodyError) last = *reply->bodyError;
        else if (reply->body.size() > limit) last = Error("index larger than the file allows");
        else if (sha256Hex(reply->body) != sha256) last = Error("index digest mismatch");
        else return std::move(reply->body);
    }
    return fail(last);
}

}  // namespace vesk
