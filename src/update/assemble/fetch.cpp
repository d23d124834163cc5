// The GET of plain bytes of a file: the rest of a whole file (resuming its
// partial file), or a range of one cell of a chunked file, its bytes written
// in place and put on record as they come.
#include <algorithm>
#include <optional>
#include <tuple>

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

// Where the bytes of a cell's range go: the attempt's handle of the partial
// file and the cell's record.
struct CellTarget {
    int cell;
    const UniqueFd& file;
    ChunkRecorder& recorder;
};

// Plain bytes of a file: written at their offset in the partial file, hashed
// behind a whole file, and of a cell put on record as they come.
class PlainSink : public RangeSink {
public:
    // The rest of the whole file.
    PlainSink(Executor& ex, FileJob& job) : ex_(ex), job_(job) {
        if (auto info = statPath(job.part, false); info && info->isRegular && info->size < job.f.size) at_ = info->size;
        counted_ = at_;
    }
    // Bytes [start, end) of a cell.
    PlainSink(Executor& ex, FileJob& job, std::pair<std::int64_t, std::int64_t> range, CellTarget cell)
        : ex_(ex), job_(job), cell_(cell) {
        std::tie(at_, end_) = range;
        start_ = at_;
        cellStart_ = static_cast<std::int64_t>(cell.cell) * kChunkSize;
        cellEnd_ = cellStart_ + chunkLength(job.f.size, cell.cell);
    }

    RangeRequest request(const std::string& url) const {
        return {url, at_, end_, cell_ ? RangeOf::FilePart : RangeOf::WholeFile};
    }

    Status open(bool fromStart) override {
        if (cell_) return std::nullopt;  // the cell's attempt holds the file open
        auto opened = openForWrite(job_.part, fromStart ? WriteMode::Truncate : WriteMode::Keep);
        if (!opened) return opened.error();
        if (fromStart) {
            // The whole file comes: what the partial file held is rewritten.
            job_.hasher.restart();
            ex_.uncount(counted_);
            job_.act->done -= counted_;
            at_ = 0;
        }
        file_ = std::move(*opened);
        return std::nullopt;
    }

    Status take(std::string_view bytes) override {
        if (auto err = writeAt(cell_ ? cell_->file : file_, bytes, at_, job_.part)) return err;
        const auto n = static_cast<std::int64_t>(bytes.size());
        ex_.countFetched(n);
        job_.act->done += n;
        at_ += n;
        if (cell_) {
            if (at_ < cellEnd_)
                if (auto err = cell_->recorder.advance(at_ - cellStart_)) return err;
        } else {
            // Appended bytes are never written again: hashed as they stream.
            job_.hasher.settle(at_);
            if (job_.hasher.lag() >= kHashStep) job_.hasher.advance(job_.part);
        }
        return std::nullopt;
    }

    Status close(Status outcome) override {
        if (!outcome && cell_ && at_ == cellEnd_) outcome = cell_->recorder.complete();
        if (outcome) keepReceived();
        return outcome;
    }

private:
    // A cell cut short keeps what it received on record; only bytes the
    // record could not vouch for are fetched again, so only they go back.
    void keepReceived() {
        if (!cell_) return;
        // A whole cell whose flag could not be written is not an offset: the
        // retry goes on from the last record. Otherwise the attempt fails with
        // its own error whatever the record does.
        if (at_ < cellEnd_) (void)cell_->recorder.keep(at_ - cellStart_);
        const std::int64_t unrecorded = at_ - std::max(start_, cellStart_ + job_.receivedOf(cell_->cell));
        ex_.uncount(unrecorded);
        job_.act->done -= unrecorded;
    }

    Executor& ex_;
    FileJob& job_;
    const std::optional<CellTarget> cell_;
    std::int64_t at_ = 0, end_ = job_.f.size, counted_ = 0, start_ = 0, cellStart_ = 0, cellEnd_ = 0;
    UniqueFd file_;  // a whole file's
};

}  // namespace

Status Executor::fetch(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int chunk) {
    if (chunk >= 0) return buildCell(ctx, client, url, job, chunk);
    PlainSink sink(*this, job);
    return getRange(ctx, client, sink.request(url), sink);
}

Status Executor::transfer(const Cancel& ctx, HttpClient& client, const std::string& url, FileJob& job, int cell,
                          std::pair<std::int64_t, std::int64_t> range, const UniqueFd& part, ChunkRecorder& recorder) {
    PlainSink sink(*this, job, range, {cell, part, recorder});
    return getRange(ctx, client, sink.request(url), sink);
}

}  // namespace vesk
