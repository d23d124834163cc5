// The root chain, walked from the root the launcher knows to the newest the
// patch server publishes, so that keys can be replaced without reinstalling.
#include "common/http_client.h"
#include "update/trust/manifest_trust.h"

namespace vesk {
namespace {

// A small document of the chain; nothing when the server has none (404).
Result<std::optional<std::string>> fetchCapped(const Cancel& ctx, HttpClient& client, const std::string& url,
                                               std::chrono::milliseconds timeout) {
    // The time limit is set anew for each document, not once for the whole walk.
    auto scope = ctx->withTimeout(timeout);
    CancelOnExit release{scope};
    HttpRequest req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    // One byte more than the limit is requested, so a body of exactly 65536 bytes passes while a
    // longer one can be told apart from it.
    auto reply = client.fetch(req, kRootDocumentLimit + 1, scope);
    // Asks `ctx`, not `scope`: the end of the run is reported as such, while a timeout of this
    // request comes through the reply's error.
    if (auto err = ctx->err()) return fail(*err);
    if (!reply) return fail(reply.error());
    if (reply->head.status == 404) return std::nullopt;
    if (reply->head.status != 200) return fail(Error::fromHttpStatus(reply->head.status));
    if (reply->bodyError) return fail(*reply->bodyError);
    if (reply->body.size() > kRootDocumentLimit)
        return fail(ErrorKind::Decode, "larger than " + std::to_string(kRootDocumentLimit >> 10) + " KiB");
    return std::move(reply->body);
}

}  // namespace

Status walkRoots(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                 const std::string& channel, TrustRoot& root, std::string& rootText) {
    // The walk advances copies and hands both back together after the loop, so a failure at the
    // third step discards the first two as well.
    TrustRoot at = root;
    std::string atText = rootText;
    for (int step = 0;; ++step) {
        const std::string name = "root " + std::to_string(at.version + 1);
        const std::string url = base + kRootFolder + "/" + std::to_string(at.version + 1) + ".json";
        auto text = fetchCapped(ctx, client, url, timeout);
        if (!text) return wrap(name, text.error());
        if (!*text) break;
        // Tested only once a further document was found, so a chain of exactly 16 new versions is
        // accepted. From version 1, roots 2 to 17 pass and an existing root 18 is refused.
        if (step == kRootStepsLimit)
            return Error("root chain: more than " + std::to_string(kRootStepsLimit) +
                         " new versions at once; install the launcher again");
        auto signatures = fetchCapped(ctx, client, url + ".sig", timeout);
        if (!signatures) return wrap(name + " signature", signatures.error());
        // A missing root ends the walk normally, but a root without its signature file is an
        // error.
        if (!*signatures) return wrap(name + " signature", Error::fromHttpStatus(404));
        auto next = nextRoot(ctx, at, **text, **signatures);
        if (!next) return wrap(name, next.error());
        if (auto err = checkRootChannel(*next, channel)) return wrap(name, *err);
        // The new root becomes the reference for the next step only after its signatures and
        // channel have passed. nextRoot() has made sure its version is one higher, so the names
        // built above move on by one.
        at = std::move(*next);
        atText = std::move(**text);
    }
    root = std::move(at);
    rootText = std::move(atText);
    return std::nullopt;
}

}  // namespace vesk
