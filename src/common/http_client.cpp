// The parts of the HTTP client that are the same on every system.
#include "common/http_client.h"

#include "common/text.h"

namespace vesk {

std::optional<std::string> HttpHead::header(std::string_view name) const {
    auto it = headers.find(toLower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Result<HttpReply> HttpClient::fetch(const HttpRequest& request, size_t limit, const Cancel& cancel) {
    HttpReply reply;
    bool gotHead = false;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        reply.head = head;
        gotHead = true;
        return true;
    };
    stream.onBody = [&](std::string_view piece) {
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
