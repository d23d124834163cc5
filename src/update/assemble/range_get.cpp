// The GET of a byte range: the status of its head decides whether the body
// is the range asked for, the player's cap paces it, the idle timer stops a
// peer that sends nothing, and a body that ends short of the range fails.
#include "update/assemble/range_get.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/http_client.h"
#include "update/assemble/executor.h"

namespace vesk {
namespace {

// Why a reply with `status` cannot be the body of a range of `of`; none when it can.
Status refusal(int status, RangeOf of) {
    if (status == 206 || (status == 200 && of == RangeOf::WholeFile)) return std::nullopt;
    if (status == 200 && of == RangeOf::Pack)
        return Error(ErrorKind::Io, "the server sent the whole pack, not the range asked for");
    return Error::fromHttpStatus(status);
}

}  // namespace

Status Executor::pace(const Cancel& attempt, std::int64_t n) {
    using Clock = CancelScope::Clock;
    const auto idle = timings_.idle;
    // Holding back for the player's cap is not the peer being idle.
    if (auto err =
            bandwidth_.take(n, attempt, [&](Clock::duration wait) { attempt->setTimer(Clock::now() + wait + idle); }))
        return err;
    attempt->setTimer(Clock::now() + idle);
    return std::nullopt;
}

Status Executor::getRange(const Cancel& ctx, HttpClient& client, const RangeRequest& request, RangeSink& sink) {
    auto attempt = ctx->child();
    CancelOnExit release{attempt};

    HttpRequest req;
    req.url = request.url;
    // The whole of a file from its start is asked for plainly.
    if (request.start > 0 || request.of != RangeOf::WholeFile)
        req.headers.emplace_back("Range", fmt::format("bytes={}-{}", request.start, request.end - 1));

    std::int64_t at = request.start;
    Status failure;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        if ((failure = refusal(head.status, request.of))) return false;
        const bool fromStart = head.status == 200;
        if (fromStart) at = 0;
        if ((failure = sink.open(fromStart))) return false;
        return !(failure = pace(attempt, 0));
    };
    stream.onBody = [&](std::string_view piece) {
        const auto n =
            static_cast<size_t>(std::min<std::int64_t>(request.end - at, static_cast<std::int64_t>(piece.size())));
        if (n == 0) return false;  // beyond the range: dropped with the rest of the body
        if ((failure = pace(attempt, static_cast<std::int64_t>(n)))) return false;
        if ((failure = sink.take(piece.substr(0, n)))) return false;
        at += static_cast<std::int64_t>(n);
        return n == piece.size();
    };
    auto sent = client.send(req, stream, attempt);
    if (!failure && !sent) failure = sent.error();
    if (!failure && at < request.end) failure = Error(ErrorKind::UnexpectedEof, "unexpected EOF");
    return sink.close(std::move(failure));
}

}  // namespace vesk
