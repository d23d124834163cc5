#include "update/assemble/file_job.h"

#include "common/fs.h"
#include "update/game_folder/kept_index.h"
#include "update/assemble/resume_record.h"
#include "update/assemble/segment.h"

namespace vesk {

std::string encodeChunkState(const ChunkState& s) {
    OrderedJson j = OrderedJson::object();
    j["size"] = s.size;
    j["sha256"] = s.sha256;
    j["chunks"] = OrderedJson::array();
    for (bool c : s.chunks) j["chunks"].push_back(c);
    if (std::any_of(s.received.begin(), s.received.end(), [](std::int64_t n) { return n > 0; }))
        j["received"] = s.received;
    return encodeJSON(j);
}

Result<ChunkState> decodeChunkState(std::string_view text) {
    auto value = decodeWholeText(text);
    if (!value) return fail(value.error());
    ChunkState s;
    ObjectReader r(*value);
    r.i64("size", s.size).text("sha256", s.sha256);
    r.value("chunks", [&](const OrderedJson& v) -> Status {
        if (!v.is_array()) return Error(ErrorKind::Decode, "json: member \"chunks\" is not a list of booleans");
        s.chunks.clear();
        for (const auto& c : v) {
            if (!c.is_boolean()) return Error(ErrorKind::Decode, "json: member \"chunks\" is not a list of booleans");
            s.chunks.push_back(c.get<bool>());
        }
        return std::nullopt;
    });
    // Optional and only a hint: a malformed list is ignored, never fatal.
    r.value("received", [&](const OrderedJson& v) -> Status {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::int64_t> list;
        for (const auto& n : v) {
            auto bytes = jsonI64(n);
            if (!bytes) return std::nullopt;
            list.push_back(*bytes);
        }
        s.received = std::move(list);
        return std::nullopt;
    });
    if (r.error()) return fail(*r.error());
    return s;
}

Result<ChunkState> readChunkState(const std::string& path, std::int64_t size) {
    // Per chunk at most `false,` and a 20-digit count with its comma; the
    // size, digest and member names fit in the rest.
    const auto limit = static_cast<size_t>(256 + 32 * chunkCount(std::max<std::int64_t>(size, 0)));
    auto text = readFile(path, limit);
    if (!text) return fail(text.error());
    return decodeChunkState(*text);
}

Result<UniqueFd> FileJob::openChunked() {
    std::lock_guard lock(mu);
    if (auto err = makeFolders(folderOf(part))) return fail(*err);
    auto fd = openForWrite(part, WriteMode::Keep);
    if (!fd) return fd;
    if (auto err = resizeFile(*fd, f.size, part)) return fail(*err);
    return fd;
}

Status FileJob::writeState() {
    ChunkState s{f.size, f.sha256, *chunks, received};
    for (size_t i = 0; i < s.chunks.size(); ++i)
        if (s.chunks[i]) s.received[i] = 0;
    return replaceFile(statePath(), encodeChunkState(s));
}

Status FileJob::markChunk(std::int64_t i) {
    std::lock_guard lock(mu);
    (*chunks)[static_cast<size_t>(i)] = true;
    if (auto err = writeState()) {
        // Not on record, so fetched again from its last record: not settled.
        (*chunks)[static_cast<size_t>(i)] = false;
        return err;
    }
    settleChunks();
    return std::nullopt;
}

Status FileJob::recordReceived(std::int64_t i, std::int64_t bytes) {
    std::lock_guard lock(mu);
    received[static_cast<size_t>(i)] = bytes;
    settleChunks();
    return writeState();
}

void FileJob::settleChunks() {
    // A retry goes on after a chunk's record, so recorded bytes are never
    // written again; a failed state write changes nothing of that.
    std::int64_t end = 0;
    for (size_t i = 0; i < chunks->size() && end < f.size; ++i) {
        if (!(*chunks)[i]) {
            end += received[i];
            break;
        }
        end += chunkLength(f.size, static_cast<std::int64_t>(i));
    }
    hasher.settle(end);
}

std::int64_t FileJob::receivedOf(std::int64_t i) {
    std::lock_guard lock(mu);
    return received[static_cast<size_t>(i)];
}

namespace {

// What of each incomplete chunk the state says is received, where the partial
// file really holds it: a claim beyond the written data (a state that outran
// its bytes) is cut back to the first hole.
std::vector<std::int64_t> trustedReceived(const ChunkState& state, const std::vector<bool>& complete,
                                          const std::string& part) {
    const std::int64_t n = static_cast<std::int64_t>(complete.size());
    std::vector<std::int64_t> received(complete.size(), 0);
    if (static_cast<std::int64_t>(state.received.size()) != n) return received;
    auto file = openForRead(part);
    if (!file) return received;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto claim = state.received[static_cast<size_t>(i)];
        if (complete[static_cast<size_t>(i)] || claim <= 0 || claim >= chunkLength(state.size, i)) continue;
        const std::int64_t at = i * kChunkSize;
        received[static_cast<size_t>(i)] = std::min(claim, writtenUpTo(*file, at) - at);
    }
    return received;
}

// Whether the partial file, opened as the chunks will be written, is still
// the one its state describes.
bool keptPartial(const std::string& part, std::int64_t size) {
    auto opened = openPartial(part, size, true);
    return opened && opened->kept;
}

}  // namespace

std::optional<std::int64_t> keptWholePart(const std::string& part, std::int64_t size) {
    // A partial file of the full size (a run ended while verifying it) is
    // verified again rather than fetched again. Anything but a file of our
    // own (a link planted there) is removed, never what it points to.
    // A partial file beside another way's record is not an appended prefix.
    auto info = statPath(part, false);
    const bool foreign = foreignRecord(part, ResumeKind::Length);
    if (info && info->isRegular && info->size <= size && !foreign) return info->size;
    if (info || foreign) startAfresh(part);
    return std::nullopt;
}

std::pair<std::shared_ptr<FileJob>, std::int64_t> newFileJob(const std::string& gameDir, const std::string& path,
                                                             std::int64_t size, const std::string& digest) {
    auto job = std::make_shared<FileJob>();
    job->f = ManifestFile{path, size, digest};
    job->local = localPath(gameDir, path);
    job->part = job->local + ".part";
    job->act = std::make_shared<ActiveFile>();
    job->act->size = size;
    // A failure shows up again, with its cause, when the partial file is opened.
    (void)makeFolders(folderOf(job->local));

    std::int64_t present = 0;
    if (size < kChunkedThreshold) {
        const auto kept = keptWholePart(job->part, size);
        present = kept.value_or(0);
        job->left = kept == size ? 0 : 1;
    } else {
        const std::int64_t n = chunkCount(size);
        removeTemporaries(job->statePath());
        std::optional<std::vector<bool>> trusted;
        std::vector<std::int64_t> received(static_cast<size_t>(n), 0);
        if (auto state = readChunkState(job->statePath(), size)) {
            auto info = statPath(job->part, false);
            if (state->size == size && state->sha256 == digest &&
                static_cast<std::int64_t>(state->chunks.size()) == n && info && info->isRegular && info->size == size &&
                !foreignRecord(job->part, ResumeKind::ChunkState) && keptPartial(job->part, size)) {
                received = trustedReceived(*state, state->chunks, job->part);
                trusted = std::move(state->chunks);
            }
        }
        if (!trusted) {
            // Every stale record goes too: left beside the fresh full-size
            // partial file, a crash before the first chunk completes would make
            // the next run trust its flags for chunks that hold only zeros.
            trusted = std::vector<bool>(static_cast<size_t>(n), false);
            startAfresh(job->part);
        }
        std::int32_t missing = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if ((*trusted)[static_cast<size_t>(i)]) present += chunkLength(size, i);
            else ++missing;
            present += received[static_cast<size_t>(i)];
        }
        job->chunks = std::move(trusted);
        job->received = std::move(received);
        job->left = missing;
        job->cells = std::make_shared<CellPlan>(plainCells(size, kChunkSize));
    }
    job->act->done = present;
    return {job, present};
}

std::shared_ptr<FileJob> wholeFileJob(const std::string& gameDir, const ManifestFile& f, const DigestCache& cache) {
    auto job = newFileJob(gameDir, f.path, f.size, f.sha256).first;
    job->replacedIndex = replacedIndexPath(gameDir, f.path, cache);
    return job;
}

}  // namespace vesk
