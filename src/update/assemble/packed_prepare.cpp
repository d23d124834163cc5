// A packed download before its ranges run: the chunk indexes, what partial
// files have on record, the chunks the old copies hold, and the ranges.
#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "platform/sha256.h"
#include "update/game_folder/digest_cache.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/local_chunks.h"
#include "update/assemble/packed.h"
#include "update/assemble/executor.h"
#include "update/assemble/resume_record.h"

namespace vesk {
namespace {

// Turns the files of a run into a list of missing chunks and then into pack ranges. add and
// addSmall collect files first. plan then merges their missing chunks by digest, lets
// copyLocalChunks fill what the game folder holds, and groups the rest into ranges. The done flags
// of a larger file carry its progress throughout: readState's bits seed them, and
// PackedFile::record writes them back out. Small files have no such state and join only at the
// plan.
constexpr std::string_view kStateMagic = "VQCHUNKS";

// The state names the chunk index it counts in, so a partial file of another
// version is never mistaken for this one's.
std::string encodeState(const PackedFile& file) {
    std::string out(kStateMagic);
    out += file.f.chunksSha256;
    // One bit per chunk, rounded up to whole bytes, lowest bit first: 10 chunks take 2 bytes, and
    // chunk 9 is bit 1 of the second.
    std::string bits((file.done.size() + 7) / 8, '\0');
    for (size_t i = 0; i < file.done.size(); ++i)
        if (file.done[i].load()) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    return out + bits;
}

// The state on record for `file`'s partial file, when it counts in this
// file's chunk index and no other way of fetching wrote there since.
std::optional<std::string> readState(const PackedFile& file) {
    removeTemporaries(file.statePath());
    const size_t head = kStateMagic.size() + file.f.chunksSha256.size();
    auto text = readFile(file.statePath(), head + (file.done.size() + 7) / 8);
    // The exact length is required because add reads a bit for every chunk without a bounds check.
    if (!text || text->size() != head + (file.done.size() + 7) / 8 || !text->starts_with(kStateMagic) ||
        text->substr(kStateMagic.size(), file.f.chunksSha256.size()) != file.f.chunksSha256 ||
        foreignRecord(file.part, ResumeKind::PackState))
        return std::nullopt;
    return text->substr(head);
}

}  // namespace

// The flag is cleared last in the test, so a call that is not yet due leaves it set. It is cleared
// before the list is built: a chunk finished meanwhile raises it again and is caught by the next
// record.
Status PackedFile::record(bool whenDue) {
    std::lock_guard lock(recordMu);
    if (!file || (whenDue && !cadence.due(0)) || !unrecorded.exchange(false)) return std::nullopt;
    // The list is taken before the flush: every chunk it marks was written
    // before, so the flush makes it durable.
    const std::string state = encodeState(*this);
    auto err = cadence.record(file, part, [&] { return replaceFile(statePath(), state); });
    // Raised again so that a later call retries the write.
    if (err) unrecorded = true;
    return err;
}

// On false nothing was added to files_, and planDownload tries the file another way.
bool PackedDownload::add(const ManifestFile& f, Result<std::string> indexBytes) {
    auto index = indexBytes ? decodeChunkIndex(*indexBytes, f.size) : fail(indexBytes.error());
    if (!index) {
        logLine(f.path + ": no chunks (" + index.error().text() + "); fetching the whole file");
        return false;
    }
    auto file = std::make_unique<PackedFile>();
    file->f = f;
    file->local = localPath(gameDir_, f.path);
    file->part = file->local + ".part";
    file->done = std::vector<std::atomic<bool>>(index->chunks.size());
    file->index = std::move(*index);
    file->act = std::make_shared<ActiveFile>();
    file->cadence = RecordCadence(ex_.recordEvery());
    file->keptIndex = keptIndexPath(gameDir_, f.sha256);
    file->replacedIndex = replacedIndexPath(gameDir_, f.path, cache_);
    if (auto err = makeFolders(folderOf(file->part))) {
        logLine(f.path + ": " + err->text() + "; fetching the whole file");
        return false;
    }
    // Read before the partial file is opened, since having a state decides whether openPartial may
    // keep its contents.
    const auto bits = readState(*file);
    auto opened = openPartial(file->part, f.size, bits.has_value());
    if (!opened) {
        logLine(f.path + ": " + opened.error().text() + "; fetching the whole file");
        return false;
    }
    if (opened->kept)
        for (size_t i = 0; i < file->done.size(); ++i)
            if ((static_cast<unsigned char>((*bits)[i / 8]) >> (i % 8)) & 1) file->done[i] = true;
    file->file = std::move(opened->file);
    files_.push_back(std::move(file));
    return true;
}

// Only the addresses of `f` and `packs` are stored. The pack number is checked here because plan
// indexes `packs` with it unchecked. small_ is a deque, so the pointers that targets hold to its
// entries stay valid.
bool PackedDownload::addSmall(const ManifestFile& f, const std::vector<Digest>& packs) {
    Digest digest;
    if (f.pack.pack >= packs.size() || !sha256FromHex(f.sha256, digest)) return false;
    smallPacks_ = &packs;
    small_.emplace_back().f = &f;
    return true;
}

Result<PackedDownload::Planned> PackedDownload::plan(const Cancel& ctx) {
    // One wanted chunk per digest, whichever files and offsets hold it.
    WantedByDigest byDigest;
    std::map<Digest, size_t> packNumber;
    // The first place seen for a digest is the one fetched; later ones only add a target. Each
    // index numbers packs its own way, so they are renumbered by digest into packs_: pack 0 of one
    // file and pack 3 of another become one number if their digests match.
    auto want = [&](const StoredChunk& c, const Digest& pack, ChunkTarget to) {
        auto [it, added] = byDigest.try_emplace(c.raw.sha256, nullptr);
        if (added) {
            auto w = std::make_unique<WantedChunk>();
            w->stored = c;
            auto [n, fresh] = packNumber.try_emplace(pack, packs_.size());
            if (fresh) packs_.push_back(pack);
            w->stored.pack = static_cast<std::uint32_t>(n->second);
            it->second = w.get();
            wanted_.push_back(std::move(w));
        }
        it->second->to.push_back(to);
    };
    for (auto& file : files_) {
        for (size_t i = 0; i < file->index.chunks.size(); ++i) {
            if (file->done[i]) continue;
            // Counted up from zero before any copying, because place counts it down as chunks are
            // written.
            ++file->left;
            const auto c = file->index.stored(i);
            want(c, file->index.packs[c.pack], {file.get(), i});
        }
    }
    for (auto& small : small_) {
        const ManifestFile& f = *small.f;
        StoredChunk c;
        c.raw.length = static_cast<std::uint32_t>(f.size);
        (void)sha256FromHex(f.sha256, c.raw.sha256);  // checked when it was added
        c.at = f.pack.at;
        c.stored = f.pack.stored;
        c.coding = f.pack.zstd ? ChunkCoding::Zstd : ChunkCoding::Raw;
        want(c, (*smallPacks_)[f.pack.pack], {nullptr, 0, &small});
    }
    Planned planned;
    planning_ = true;
    // Only the map is given away; wanted_ still owns the chunks it points to.
    auto fromOthers = copyLocalChunks(ctx, ex_, *this, files_, std::move(byDigest), gameDir_, cache_);
    planning_ = false;
    if (!fromOthers) return fail(fromOthers.error());
    for (auto& file : files_) {
        std::int64_t ready = 0;
        for (size_t i = 0; i < file->index.chunks.size(); ++i)
            if (file->done[i]) ready += file->index.chunks[i].length;
        // What remains to be got: a file of 10 MiB with 4 MiB ready shows 6 MiB. While planning,
        // place leaves act->done alone, so copied bytes are not counted twice.
        file->act->size = file->f.size - ready;
        planned.present += ready;
        // Copied chunks go on record before any range runs.
        if (auto err = file->record()) return fail(*err);
    }
    for (const auto& small : small_)
        if (small.done) planned.present += small.f->size;

    // Still wanted, in pack order; neighbours in a pack share a request.
    std::vector<WantedChunk*> order;
    for (auto& w : wanted_)
        if (std::ranges::any_of(w->to, [](const ChunkTarget& t) { return !t.done(); })) order.push_back(w.get());
    std::ranges::sort(order, [](const WantedChunk* a, const WantedChunk* b) {
        return std::pair{a->stored.pack, a->stored.at} < std::pair{b->stored.pack, b->stored.at};
    });
    for (WantedChunk* w : order) {
        planned.travel += w->stored.stored;
        const auto& s = w->stored;
        if (!ranges_.empty()) {
            auto& r = *ranges_.back();
            // A range must have no gaps, as PackSink cuts the stream by stored lengths alone. With
            // 3 MiB gathered, an adjacent chunk of 1 MiB still joins, and one byte more starts a
            // new range. A chunk above the cap gets a range of its own.
            if (r.pack == s.pack && r.end() == s.at && r.end() + s.stored - r.start() <= kPackRangeCap) {
                r.chunks.push_back(w);
                continue;
            }
        }
        auto r = std::make_shared<PackRange>();
        r->pack = s.pack;
        r->chunks.push_back(w);
        ranges_.push_back(std::move(r));
    }
    if (!empty())
        logLine(
            fmt::format("chunks: {} files ({} small), {} bytes in place ({} from other files), {} stored bytes "
                        "to fetch in {} requests",
                        files_.size() + small_.size(), small_.size(), planned.present, *fromOthers, planned.travel,
                        ranges_.size()));
    return planned;
}

}  // namespace vesk
