// One download attempt: a single GET for a whole file (resuming its partial
// file), one chunk or one byte range of a chunk, streamed to disk with an idle
// time-out.
#include <fmt/format.h>

#include "common/fs.h"
#include "common/http_client.h"
#include "update/assemble/chunk_recorder.h"
#include "update/assemble/file_job.h"
#include "update/run/patch_run.h"

namespace vesk {
namespace {

// A whole file is hashed behind its stream in steps of this many bytes.
constexpr std::int64_t kHashStep = 1 << 20;

}  // namespace

Status PatchRun::pace(const Cancel& attempt, std::int64_t n) {
    using Clock = CancelScope::Clock;
    const auto idle = settings_.timings.idle;
    // Holding back for the player's cap is not the peer being idle.
    if (auto err =
            bandwidth_.take(n, attempt, [&](Clock::duration wait) { attempt->setTimer(Clock::now() + wait + idle); }))
        return err;
    attempt->setTimer(Clock::now() + idle);
    return std::nullopt;
}

Status PatchRun::fetch(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk) {
    if (chunk >= 0 && job.delta) return fetchDelta(ctx, client, url, job, chunk);
    return transfer(ctx, client, url, job, chunk, {});
}

Status PatchRun::transfer(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk,
                          std::optional<std::pair<std::int64_t, std::int64_t>> range) {
    using Clock = CancelScope::Clock;
    const bool whole = chunk == kWholeFile;
    std::int64_t start = 0, end = job.f.size, counted = 0, chunkStart = 0;
    if (whole) {
        if (auto info = statPath(job.part, false); info && info->isRegular && info->size < job.f.size)
            start = info->size;
        counted = start;
    } else if (range) {
        // The caller keeps the record of a range: all of it goes back on failure.
        std::tie(start, end) = *range;
        chunkStart = start;
    } else {
        chunkStart = static_cast<std::int64_t>(chunk) * kChunkSize;
        end = chunkStart + std::min(job.f.size - chunkStart, kChunkSize);
        // A chunk goes on after what an earlier attempt or run put on record.
        counted = job.receivedOf(chunk);
        start = chunkStart + counted;
    }

    auto attempt = ctx->child();
    CancelOnExit release{attempt};

    HttpRequest req;
    req.url = url;
    if (start > 0 || !whole) req.headers.emplace_back("Range", fmt::format("bytes={}-{}", start, end - 1));

    const auto idle = settings_.timings.idle;
    UniqueFd file;
    std::optional<ChunkRecorder> recorder;
    Status failure;
    // A chunk cut short keeps what it received on record; only bytes the
    // record could not vouch for are fetched again, so only they go back.
    auto keepReceived = [&] {
        if (whole) return;
        // A whole chunk whose flag could not be written is not an offset: the
        // retry goes on from the last record. Otherwise the attempt fails with
        // its own error whatever the record does.
        if (recorder && start < end) (void)recorder->keep(start - chunkStart);
        const std::int64_t unrecorded = start - chunkStart - (range ? 0 : job.receivedOf(chunk));
        got_ -= unrecorded;
        job.act->done -= unrecorded;
    };

    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        Result<UniqueFd> opened;
        if (head.status == 206) {
            opened = whole ? openForWrite(job.part, WriteMode::Keep) : job.openChunked();
        } else if (head.status == 200 && whole) {
            // The whole file comes: what the partial file held is rewritten.
            opened = openForWrite(job.part, WriteMode::Truncate);
            if (opened) {
                job.hasher.restart();
                got_ -= counted;
                job.act->done -= counted;
                start = 0;
            }
        } else {
            failure = Error::fromHttpStatus(head.status);
            return false;
        }
        if (!opened) {
            failure = opened.error();
            return false;
        }
        file = std::move(*opened);
        if (!whole && !range) recorder.emplace(job, chunk, file, settings_.recordEvery);
        attempt->setTimer(Clock::now() + idle);
        return true;
    };
    stream.onBody = [&](std::string_view piece) {
        const auto n =
            static_cast<size_t>(std::min<std::int64_t>(end - start, static_cast<std::int64_t>(piece.size())));
        if (n == 0) return false;  // beyond the range: dropped with the rest of the body
        if (auto err = pace(attempt, static_cast<std::int64_t>(n))) {
            failure = err;
            return false;
        }
        if (auto err = writeAt(file, piece.substr(0, n), start, job.part)) {
            failure = err;
            return false;
        }
        got_ += static_cast<std::int64_t>(n);
        fetched_ += static_cast<std::int64_t>(n);
        job.act->done += static_cast<std::int64_t>(n);
        start += static_cast<std::int64_t>(n);
        if (recorder && start < end) {
            if (auto err = recorder->advance(start - chunkStart)) {
                failure = err;
                return false;
            }
        }
        if (whole) {
            // Appended bytes are never written again: hashed as they stream.
            job.hasher.settle(start);
            if (job.hasher.lag() >= kHashStep) job.hasher.advance(job.part);
        }
        return n == piece.size();
    };

    auto sent = client.send(req, stream, attempt);
    if (!failure && !sent) failure = sent.error();
    if (!failure && start < end) failure = Error(ErrorKind::UnexpectedEof, "unexpected EOF");
    if (!failure && recorder) failure = recorder->complete();
    if (failure) keepReceived();
    return failure;
}

}  // namespace vesk
