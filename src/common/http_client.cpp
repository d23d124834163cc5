// The parts of the HTTP client that are the same on every system.
#include "common/http_client.h"

#include "common/text.h"

#include <algorithm>
#include <charconv>

namespace vesk {

std::optional<std::string> HttpHead::header(std::string_view name) const {
    auto it = headers.find(toLower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

size_t HttpHead::announcedLength(size_t limit) const {
    auto value = header("content-length");
    if (!value) return 0;
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    auto [at, ec] = std::from_chars(value->data(), end, n);
    // A value with anything after its digits, such as "12, 12", or one beyond 64 bits counts as no
    // announcement.
    if (ec != std::errc() || at != end) return 0;
    // Compared in 64 bits first, so narrowing to size_t cannot cut a large length.
    return static_cast<size_t>(std::min<std::uint64_t>(n, limit));
}

Result<HttpReply> HttpClient::fetch(const HttpRequest& request, size_t limit, const Cancel& cancel) {
    HttpReply reply;
    bool gotHead = false;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        // Copied here because a send() that fails later returns just its error.
        reply.head = head;
        gotHead = true;
        reply.body.reserve(head.announcedLength(limit));
        return true;
    };
    stream.onBody = [&](std::string_view piece) {
        // The body never outgrows the limit, so this cannot wrap: with limit 10 and 8 bytes held,
        // a piece of 5 adds 2, and the false below ends the reading.
        size_t room = limit - reply.body.size();
        reply.body.append(piece.substr(0, room));
        return reply.body.size() < limit;
    };
    auto sent = send(request, stream, cancel);
    if (!sent) {
        if (!gotHead) return fail(sent.error());
        reply.bodyError = sent.error();
    }
    return reply;
}

}  // namespace vesk
