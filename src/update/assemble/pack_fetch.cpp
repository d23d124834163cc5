// Pack ranges on the wire: each chunk decompressed, checked and written as
// its stored bytes complete, the files it completes put in place.
#include <set>

#include <fmt/format.h>

#include "common/http_client.h"
#include "update/chunks/chunk_unpack.h"
#include "update/chunks/delta_index.h"
#include "update/assemble/packed.h"
#include "update/assemble/range_get.h"
#include "update/assemble/executor.h"

namespace vesk {

Result<std::int64_t> PackedDownload::place(const WantedChunk& w, const unsigned char* bytes, SmallBatch* batch) {
    const std::uint32_t length = w.stored.raw.length;  // what `bytes` holds, verified
    std::int64_t ready = 0;
    for (const auto& t : w.to) {
        // One digest listed at two lengths: the bytes verified cannot be the other one's.
        if (const auto wants = t.small ? t.small->f->size : t.file->index.chunks[t.chunk].length; wants != length)
            return fail(ErrorKind::Decode,
                        fmt::format("{}: its chunk of {} bytes has the digest of one of {} bytes; the files on the "
                                    "server disagree, ask the operator to publish them again",
                                    t.small ? t.small->f->path : t.file->f.path, wants, length));
        if (t.small) {
            // One range at a time places a wanted chunk: no other thread writes this file.
            if (t.small->done.load()) continue;
            auto written = writeSmall(*t.small->f, {reinterpret_cast<const char*>(bytes), length});
            if (!written) return fail(written.error());
            Completed done{
                .f = t.small->f, .local = localPath(gameDir_, t.small->f->path), .file = std::move(*written)};
            if (batch) {
                batch->files.push_back(std::move(done));
            } else if (auto err = commitFiles(ex_, cache_, {&done, 1})) {
                return fail(*err);
            }
            t.small->done = true;
            ready += t.small->f->size;
            continue;
        }
        PackedFile& file = *t.file;
        if (file.done[t.chunk].load()) continue;
        const auto& c = file.index.chunks[t.chunk];
        if (auto err = writeAt(file.file, {reinterpret_cast<const char*>(bytes), length}, c.offset, file.part))
            return fail(*err);
        // Written twice only when an old copy holds the chunk twice: same bytes.
        if (file.done[t.chunk].exchange(true)) continue;
        file.unrecorded = true;
        ready += c.length;
        if (!planning_) file.act->done += c.length;
        if (--file.left == 0 && !planning_)
            if (auto err = finishFile(file)) return fail(*err);
    }
    return ready;
}

Status PackedDownload::recordAll() {
    Status first;
    for (auto& file : files_)
        if (auto err = file->record(); err && !first) first = err;
    return first;
}

Status PackedDownload::finishComplete() {
    for (auto& file : files_)
        if (file->left.load() == 0)
            if (auto err = finishFile(*file)) return err;
    return std::nullopt;
}

Status PackedDownload::finishFile(PackedFile& file) {
    std::lock_guard lock(file.recordMu);
    if (!file.file) return std::nullopt;  // in place already
    // The signed index and the verified chunks vouch for the manifest's digest.
    Completed done{.f = &file.f,
                   .local = file.local,
                   .file = std::move(file.file),
                   .index = encodeDeltaIndex(file.index),
                   .keptIndex = file.keptIndex,
                   .replacedIndex = file.replacedIndex,
                   .act = file.act};
    return commitFiles(ex_, cache_, {&done, 1});
}

namespace {

// Stored chunks of a pack: each collected whole, unpacked, verified and placed
// into its targets; the files it completes go in place.
class PackSink : public RangeSink {
public:
    PackSink(Executor& ex, PackedDownload& packed, PackRange& range, const Source& source)
        : ex_(ex), packed_(packed), range_(range), source_(source) {
        // A target written already (copied from an old copy) may be of a file in place.
        for (size_t i = range.next; i < range.chunks.size(); ++i)
            for (const auto& t : range.chunks[i]->to)
                if (!t.small && !t.done() && touched_.insert(t.file).second)
                    ex.track(t.file->f.path, t.file->act, true);
    }

    Status open(bool) override { return std::nullopt; }

    Status take(std::string_view piece) override {
        ex_.countWire(static_cast<std::int64_t>(piece.size()));
        while (!piece.empty()) {
            const WantedChunk& w = *range_.chunks[range_.next];
            const size_t take = std::min(piece.size(), w.stored.stored - pending_.size());
            pending_.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (pending_.size() < w.stored.stored) break;
            if (auto err = place(w)) return err;
            pending_.clear();
            ++range_.next;
        }
        if (std::chrono::steady_clock::now() - lastRecord_ >= ex_.recordEvery().time) {
            lastRecord_ = std::chrono::steady_clock::now();
            return recordTouched(true);
        }
        return std::nullopt;
    }

    Status close(Status outcome) override {
        // Written small files are verified: in place whatever ended the attempt.
        if (auto err = packed_.settle(small_); err && !outcome) outcome = err;
        // Verified chunks stay verified whatever ended the attempt.
        if (auto err = recordTouched(!outcome); err && !outcome) outcome = err;
        return outcome;
    }

private:
    // The chunk `w` whose stored bytes are all in.
    Status place(const WantedChunk& w) {
        auto raw = unpacker_.unpack(w.stored, pending_);
        if (!raw)
            return wrap(fmt::format("chunk at {} of {} from {}", w.stored.at, packPath(packed_.packName(range_.pack)),
                                    source_.base),
                        raw.error());
        auto ready = packed_.place(w, raw->data(), &small_);
        if (!ready) return ready.error();
        if (small_.files.size() >= kSmallBatch)
            if (auto err = packed_.settle(small_)) return err;
        ex_.countFetched(*ready);
        return std::nullopt;
    }

    // Puts the files this attempt wrote to on record; `whenDue`: each when its cadence says so.
    Status recordTouched(bool whenDue) {
        Status first;
        for (PackedFile* f : touched_)
            if (auto err = f->record(whenDue); err && !first) first = err;
        return first;
    }

    Executor& ex_;
    PackedDownload& packed_;
    PackRange& range_;
    const Source& source_;
    // Files this attempt writes to: put on record every interval, and at once
    // when the attempt fails or is stopped.
    std::set<PackedFile*> touched_;
    ChunkUnpacker unpacker_;
    SmallBatch small_;     // small files written, put in place a batch at a time
    std::string pending_;  // stored bytes of the chunk being received
    std::chrono::steady_clock::time_point lastRecord_ = std::chrono::steady_clock::now();
};

}  // namespace

Status PackedDownload::fetchRange(const Cancel& ctx, HttpClient& client, const Source& source, PackRange& range) {
    PackSink sink(ex_, *this, range, source);
    return ex_.getRange(
        ctx, client, {source.base + packPath(packName(range.pack)), range.start(), range.end(), RangeOf::Pack}, sink);
}

}  // namespace vesk
