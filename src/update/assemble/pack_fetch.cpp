// Pack ranges on the wire: each chunk decompressed, checked and written as
// its stored bytes complete, the files it completes put in place.
#include <set>

#include <fmt/format.h>

#include "common/http_client.h"
#include "platform/sha256.h"
#include "update/chunks/chunk_unpack.h"
#include "update/chunks/delta_index.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/download.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/packed.h"
#include "update/run/patch_run.h"
#include "update/assemble/resume_record.h"

namespace vesk {

Result<std::int64_t> PackedDownload::place(const WantedChunk& w, const unsigned char* bytes, SmallBatch* batch) {
    const std::uint32_t length = w.stored.raw.length;  // what `bytes` holds, verified
    std::int64_t ready = 0;
    for (const auto& t : w.to) {
        // One digest listed at two lengths: the bytes verified cannot be the other one's.
        if (const auto wants = t.small ? t.small->f->size : t.file->index.chunks[t.chunk].raw.length; wants != length)
            return fail(ErrorKind::Decode,
                        fmt::format("{}: its chunk of {} bytes has the digest of one of {} bytes; the files on the "
                                    "server disagree, ask the operator to publish them again",
                                    t.small ? t.small->f->path : t.file->f.path, wants, length));
        if (t.small) {
            // One range at a time places a wanted chunk: no other thread writes this file.
            if (t.small->done.load()) continue;
            auto written = writeSmall(*t.small->f, {reinterpret_cast<const char*>(bytes), length});
            if (!written) return fail(written.error());
            if (batch) {
                batch->files.push_back({t.small->f, std::move(*written)});
            } else {
                SmallBatch one;
                one.files.push_back({t.small->f, std::move(*written)});
                if (auto err = settle(one)) return fail(*err);
            }
            t.small->done = true;
            ready += t.small->f->size;
            continue;
        }
        PackedFile& file = *t.file;
        if (file.done[t.chunk].load()) continue;
        const auto& c = file.index.chunks[t.chunk].raw;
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
    if (auto err = flushData(file.file, file.part)) return err;
    file.file.reset();
    // rename replaces the old file in one step: there is never a moment without one.
    if (auto err = renameFile(file.part, file.local)) return err;
    dropRecords(file.part);
    std::vector<ContentChunk> chunks;
    chunks.reserve(file.index.chunks.size());
    for (const auto& c : file.index.chunks) chunks.push_back(c.raw);
    keepIndex(encodeDeltaIndex(file.f.size, chunks), file.keptIndex, file.replacedIndex);
    // The signed index and the verified chunks vouch for the manifest's digest.
    if (auto info = statPath(file.local))
        cache_.record(file.f.path, CacheEntry{info->size, info->mtimeNs, file.f.sha256});
    run_.report([](Progress& p) { ++p.filesOk; });
    run_.track(file.f.path, file.act, false);
    return std::nullopt;
}

Status PatchRun::runRange(const Cancel& ctx, HttpClient& client, SourcePool& pool, PackedDownload& packed,
                          PackRange& range) {
    const std::string what = packPath(packed.packName(range.pack));
    return withRetries(ctx, pool, what, [&](const Source& s) { return fetchRange(ctx, client, s, packed, range); });
}

Status PatchRun::fetchRange(const Cancel& ctx, HttpClient& client, const Source& source, PackedDownload& packed,
                            PackRange& range) {
    auto attempt = ctx->child();
    CancelOnExit release{attempt};
    HttpRequest req;
    req.url = source.base + packPath(packed.packName(range.pack));
    const std::int64_t start = range.start(), end = range.end();
    req.headers.emplace_back("Range", fmt::format("bytes={}-{}", start, end - 1));

    // Files this attempt wrote to: put on record every interval, and at once
    // when the attempt fails or is stopped.
    std::set<PackedFile*> touched;
    auto recordTouched = [&](std::chrono::milliseconds every) -> Status {
        Status first;
        for (PackedFile* f : touched)
            if (auto err = f->record(every); err && !first) first = err;
        return first;
    };
    // A target written already (copied from an old copy) may be of a file in place.
    for (size_t i = range.next; i < range.chunks.size(); ++i)
        for (const auto& t : range.chunks[i]->to)
            if (!t.small && !t.done() && touched.insert(t.file).second) track(t.file->f.path, t.file->act, true);

    ChunkUnpacker unpacker;
    SmallBatch small;     // small files written, put in place a batch at a time
    std::string pending;  // stored bytes of the chunk being received
    std::int64_t received = start;
    auto lastRecord = std::chrono::steady_clock::now();
    Status failure;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        if (head.status == 206) return !(failure = pace(attempt, 0));
        failure = head.status == 200 ? Error(ErrorKind::Io, "the server sent the whole pack, not the range asked for")
                                     : Error::fromHttpStatus(head.status);
        return false;
    };
    stream.onBody = [&](std::string_view piece) {
        piece = piece.substr(
            0, static_cast<size_t>(std::min<std::int64_t>(end - received, static_cast<std::int64_t>(piece.size()))));
        if (piece.empty()) return false;  // beyond the range: dropped with the rest of the body
        if ((failure = pace(attempt, static_cast<std::int64_t>(piece.size())))) return false;
        received += static_cast<std::int64_t>(piece.size());
        wire_ += static_cast<std::int64_t>(piece.size());
        while (!piece.empty()) {
            const WantedChunk& w = *range.chunks[range.next];
            const size_t take = std::min(piece.size(), w.stored.stored - pending.size());
            pending.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (pending.size() < w.stored.stored) break;
            auto raw = unpacker.unpack(w.stored, pending);
            if (!raw) {
                failure = wrap(fmt::format("chunk at {} of {} from {}", w.stored.at,
                                           packPath(packed.packName(range.pack)), source.base),
                               raw.error());
                return false;
            }
            auto ready = packed.place(w, raw->data(), &small);
            if (!ready) {
                failure = ready.error();
                return false;
            }
            if (small.files.size() >= kSmallBatch && (failure = packed.settle(small))) return false;
            countReady(*ready);
            pending.clear();
            ++range.next;
        }
        if (std::chrono::steady_clock::now() - lastRecord >= settings_.recordEvery.time) {
            lastRecord = std::chrono::steady_clock::now();
            if ((failure = recordTouched(settings_.recordEvery.time))) return false;
        }
        return true;
    };
    auto sent = client.send(req, stream, attempt);
    if (!failure && !sent) failure = sent.error();
    // Written small files are verified: in place whatever ended the attempt.
    if (auto err = packed.settle(small); err && !failure) failure = err;
    if (!failure && range.next < range.chunks.size()) failure = Error(ErrorKind::UnexpectedEof, "unexpected EOF");
    // Verified chunks stay verified whatever ended the attempt.
    const auto every = failure ? std::chrono::milliseconds{} : settings_.recordEvery.time;
    if (auto err = recordTouched(every); err && !failure) failure = err;
    return failure;
}

}  // namespace vesk
