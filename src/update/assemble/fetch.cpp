// One download attempt at a plain file: the rest of a whole file (resuming
// its partial file), of one chunk, or one byte range of a chunk, its bytes
// written in place as they come.
#include "common/fs.h"
#include "common/http_client.h"
#include "update/assemble/chunk_recorder.h"
#include "update/assemble/executor.h"
#include "update/assemble/file_job.h"
#include "update/assemble/range_get.h"

namespace vesk {
namespace {

// A whole file is hashed behind its stream in steps of this many bytes.
constexpr std::int64_t kHashStep = 1 << 20;

// Plain bytes of a file: written at their offset in the partial file, hashed
// behind a whole file, and of a chunk put on record as they come.
class PlainSink : public RangeSink {
public:
    PlainSink(Executor& ex, FileJob& job, int chunk, std::optional<std::pair<std::int64_t, std::int64_t>> range)
        : ex_(ex), job_(job), chunk_(chunk), range_(range) {
        if (whole()) {
            if (auto info = statPath(job.part, false); info && info->isRegular && info->size < job.f.size)
                at_ = info->size;
            counted_ = at_;
        } else if (range) {
            // The caller keeps the record of a range: all of it goes back on failure.
            std::tie(at_, end_) = *range;
            chunkStart_ = at_;
        } else {
            chunkStart_ = static_cast<std::int64_t>(chunk) * kChunkSize;
            end_ = chunkStart_ + chunkLength(job.f.size, chunk);
            // A chunk goes on after what an earlier attempt or run put on record.
            counted_ = job.receivedOf(chunk);
            at_ = chunkStart_ + counted_;
        }
    }

    RangeRequest request(const std::string& url) const {
        return {url, at_, end_, whole() ? RangeOf::WholeFile : RangeOf::FilePart};
    }

    Status open(bool fromStart) override {
        auto opened =
            whole() ? openForWrite(job_.part, fromStart ? WriteMode::Truncate : WriteMode::Keep) : job_.openChunked();
        if (!opened) return opened.error();
        if (fromStart) {
            // The whole file comes: what the partial file held is rewritten.
            job_.hasher.restart();
            ex_.uncount(counted_);
            job_.act->done -= counted_;
            at_ = 0;
        }
        file_ = std::move(*opened);
        if (!whole() && !range_) recorder_.emplace(job_, chunk_, file_, ex_.recordEvery());
        return std::nullopt;
    }

    Status take(std::string_view bytes) override {
        if (auto err = writeAt(file_, bytes, at_, job_.part)) return err;
        const auto n = static_cast<std::int64_t>(bytes.size());
        ex_.countFetched(n);
        job_.act->done += n;
        at_ += n;
        if (recorder_ && at_ < end_)
            if (auto err = recorder_->advance(at_ - chunkStart_)) return err;
        if (whole()) {
            // Appended bytes are never written again: hashed as they stream.
            job_.hasher.settle(at_);
            if (job_.hasher.lag() >= kHashStep) job_.hasher.advance(job_.part);
        }
        return std::nullopt;
    }

    Status close(Status outcome) override {
        if (!outcome && recorder_) outcome = recorder_->complete();
        if (outcome) keepReceived();
        return outcome;
    }

private:
    bool whole() const { return chunk_ == kWholeFile; }

    // A chunk cut short keeps what it received on record; only bytes the
    // record could not vouch for are fetched again, so only they go back.
    void keepReceived() {
        if (whole()) return;
        // A whole chunk whose flag could not be written is not an offset: the
        // retry goes on from the last record. Otherwise the attempt fails with
        // its own error whatever the record does.
        if (recorder_ && at_ < end_) (void)recorder_->keep(at_ - chunkStart_);
        const std::int64_t unrecorded = at_ - chunkStart_ - (range_ ? 0 : job_.receivedOf(chunk_));
        ex_.uncount(unrecorded);
        job_.act->done -= unrecorded;
    }

    Executor& ex_;
    FileJob& job_;
    const int chunk_;
    const std::optional<std::pair<std::int64_t, std::int64_t>> range_;
    std::int64_t at_ = 0, end_ = job_.f.size, counted_ = 0, chunkStart_ = 0;
    UniqueFd file_;
    std::optional<ChunkRecorder> recorder_;
};

}  // namespace

Status Executor::fetch(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk) {
    if (chunk >= 0 && job.delta) return fetchDelta(ctx, client, url, job, chunk);
    return transfer(ctx, client, url, job, chunk, {});
}

Status Executor::transfer(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk,
                          std::optional<std::pair<std::int64_t, std::int64_t>> range) {
    PlainSink sink(*this, job, chunk, range);
    return getRange(ctx, client, sink.request(url), sink);
}

}  // namespace vesk
