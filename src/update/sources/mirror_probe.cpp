#include "update/sources/mirror_probe.h"

#include "common/http_client.h"
#include "common/json_cursor.h"
#include "common/text.h"
#include "update/sources/patch_http.h"

namespace vesk {
namespace {

using Kind = JsonCursor::Kind;
using Found = Result<std::optional<std::string>>;

// The transport names the request in its errors; the caller names the mirror.
Error withoutRequest(const Error& e, const std::string& url) {
    return e.context() == "GET " + url && e.cause() ? *e.cause() : e;
}

// One GET of the manifest, as a range of its first bytes or whole. A reply of
// the whole document is read only until those first bytes decide; nullopt when
// a range reply left the version undecided.
Found readVersion(const Cancel& scope, HttpClient& client, const std::string& url, bool ranged) {
    HttpRequest req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    if (ranged) req.headers.emplace_back("Range", "bytes=0-" + std::to_string(kProbePrefix - 1));
    long status = 0;
    bool taken = false;
    std::string body;
    std::optional<Found> atStart;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        status = head.status;
        taken = status == 200 || (ranged && status == 206);
        return taken;
    };
    stream.onBody = [&](std::string_view piece) {
        const size_t limit = status == 206 ? kProbePrefix : kJSONLimit;
        body.append(piece.substr(0, limit - std::min(limit, body.size())));
        if (!atStart && body.size() >= kProbePrefix) atStart = versionAtStart(body.substr(0, kProbePrefix), false);
        const bool decided = atStart && (!*atStart || **atStart);
        return !decided && body.size() < limit;
    };
    auto sent = client.send(req, stream, scope);
    if (!sent) return fail(withoutRequest(sent.error(), url));
    if (!taken) return fail(Error::fromHttpStatus(status));
    if (!atStart) atStart = versionAtStart(body, false);
    if (!*atStart || **atStart || status == 206) return *atStart;
    return versionAtStart(body, true);
}

}  // namespace

Found versionAtStart(std::string_view text, bool whole) {
    JsonCursor c(text);
    auto stopped = [&]() -> Found {
        if (!whole && c.error()->kind() == ErrorKind::UnexpectedEof) return std::nullopt;
        return fail(wrap("unreadable manifest", *c.error()));
    };
    const Kind top = c.peek();
    if (c.failed()) return stopped();
    if (top != Kind::Object) return fail(ErrorKind::Decode, "unreadable manifest: not a JSON object");
    c.beginObject();
    std::string name;
    while (c.nextMember(name)) {
        if (!equalFold(name, "version")) {
            c.skipValue();
            continue;
        }
        const Kind k = c.peek();
        if (k == Kind::String) {
            std::string v;
            if (c.readString(v)) return v;
        } else if (k == Kind::Null) {
            c.skipValue();  // as in the manifest: null leaves the version unset
            continue;
        } else if (k != Kind::None) {
            return fail(ErrorKind::Decode, "unreadable manifest: its version is not a text");
        }
        break;
    }
    if (c.failed()) return stopped();
    return std::string();
}

Result<std::string> mirrorVersion(const Cancel& ctx, HttpClient& client, const std::string& url,
                                  std::chrono::milliseconds timeout) {
    auto scope = ctx->withTimeout(timeout);
    CancelOnExit release{scope};
    auto first = readVersion(scope, client, url, true);
    if (!first) return fail(first.error());
    if (*first) return std::move(**first);
    // A manifest from another tool: its version comes later in the document.
    auto whole = readVersion(scope, client, url, false);
    if (!whole) return fail(whole.error());
    return std::move(*whole).value_or(std::string());
}

}  // namespace vesk
