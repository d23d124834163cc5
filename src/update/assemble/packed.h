#pragma once
// Files that travel as compressed chunks of packs. Every chunk a run needs is
// wanted once, whichever files hold it: a chunk the game folder already has
// (the old copy of a file, another file of the client) is copied, the rest are
// fetched as ranges of packs with adjacent chunks coalesced, spread over the
// sources like whole files.
// Each chunk is decompressed and its digest checked as it arrives, then
// written at its offsets; a partial file's `.chunks` state lists its verified
// chunks, so a later run fetches only the others. The chunk index, whose
// digest the manifest gives, and the verified chunks vouch for the file: it is
// never read back. A small file is one chunk located in its manifest entry:
// it joins the same plan, and is written, flushed and renamed in place when
// its chunk arrives, with no partial file held open and no state between runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "common/fs.h"
#include "common/http_client.h"
#include "update/chunks/chunk_index.h"
#include "update/assemble/commit.h"
#include "update/manifest/manifest.h"
#include "update/assemble/record_cadence.h"
#include "update/interface/run_observer.h"

namespace vesk {

class DigestCache;
class Executor;
struct Source;
struct SourcePool;

// A pack range request covers at most this many stored bytes, so that the
// work spreads over the sources and a retry repeats little.
inline constexpr std::int64_t kPackRangeCap = 4 << 20;

struct PackedFile {
    ManifestFile f;
    std::string local;
    std::string part;
    FileIndex index;
    std::vector<std::atomic<bool>> done;  // per chunk: verified and written
    std::atomic<std::int64_t> left{0};    // chunks not done
    std::atomic<bool> unrecorded{false};  // chunks done since the state was last written
    RecordCadence cadence;                // under recordMu
    std::shared_ptr<ActiveFile> act;
    UniqueFd file;              // the partial file, open for the whole run
    std::mutex recordMu;        // one state write at a time
    std::string keptIndex;      // where its chunk list is kept once in place
    std::string replacedIndex;  // the kept index of the file it replaces

    std::string statePath() const { return part + ".chunks"; }
    // Flushes the partial file, then writes the list of verified chunks;
    // nothing once the file is in place or when no chunk was done since the
    // last time. `whenDue`: only when its cadence says a record is due
    // (several ranges may fill one file).
    Status record(bool whenDue = false);
};

// A small file of the run: tens of thousands of them, so no more than this.
struct SmallPackedFile {
    const ManifestFile* f = nullptr;  // the download's list outlives the run
    std::atomic<bool> done{false};    // in place
};

// Small files an attempt wrote and has not yet put in place; at most this
// many, so that few descriptors are open at a time.
inline constexpr size_t kSmallBatch = 32;
struct SmallBatch {
    std::vector<Completed> files;
};

// Where one wanted chunk goes: chunk `chunk` of `file`, or the whole of `small`.
struct ChunkTarget {
    PackedFile* file = nullptr;
    size_t chunk = 0;
    SmallPackedFile* small = nullptr;
    bool done() const { return small ? small->done.load() : file->done[chunk].load(); }
};

struct WantedChunk {
    StoredChunk stored;  // its `pack` indexes PackedDownload::packs
    std::vector<ChunkTarget> to;
};

// Adjacent chunks of one pack, fetched with one request; `next` is the first
// not yet written.
struct PackRange {
    size_t pack = 0;
    std::vector<WantedChunk*> chunks;
    size_t next = 0;
    std::int64_t start() const { return chunks[next]->stored.at; }
    std::int64_t end() const { return chunks.back()->stored.at + chunks.back()->stored.stored; }
};

class PackedDownload {
public:
    PackedDownload(Executor& ex, std::string gameDir, DigestCache& cache)
        : ex_(ex), gameDir_(std::move(gameDir)), cache_(cache) {}

    // Takes `f` when its chunk index (`indexBytes`, from fetchChunkIndexes)
    // came and describes the file; false otherwise (the log says why, and the
    // file is fetched whole).
    bool add(const ManifestFile& f, Result<std::string> indexBytes);
    // Takes a small file whose entry locates its chunk in one of `packs` (the
    // manifest's); `f` must outlive the download.
    bool addSmall(const ManifestFile& f, const std::vector<Digest>& packs);
    bool empty() const { return files_.empty() && small_.empty(); }

    // Copies what the game folder has of the wanted chunks (update/assemble/local_chunks.h)
    // and plans the ranges that fetch the rest. Returns the client bytes
    // already in place and the bytes that travel.
    struct Planned {
        std::int64_t present = 0;
        std::int64_t travel = 0;
    };
    Result<Planned> plan(const Cancel& ctx);
    std::vector<std::shared_ptr<PackRange>>& ranges() { return ranges_; }
    // One attempt at `range` from `source`, from its first chunk not yet written.
    Status fetchRange(const Cancel& ctx, HttpClient& client, const Source& source, PackRange& range);

    // Writes the verified raw bytes of `w` to every target not yet written,
    // putting in place a file whose last chunk that was (a small file written
    // goes to `batch`, or in place at once, even while planning). Safe from
    // several threads.
    // Returns the bytes written to targets that lacked them.
    // Small files written go to `batch` when given, else in place at once.
    Result<std::int64_t> place(const WantedChunk& w, const unsigned char* bytes, SmallBatch* batch = nullptr);
    // Flushes the batch's files, puts them in place and empties it.
    Status settle(SmallBatch& batch);
    // Puts in place every file whose chunks are all written (before any range runs).
    Status finishComplete();
    // Puts every partial file's verified chunks on record (when the run ends
    // short: a range that ended well may have left some unrecorded).
    Status recordAll();

    const Digest& packName(size_t pack) const { return packs_[pack]; }

private:
    Status finishFile(PackedFile& file);
    // A small file's bytes in its partial file, not yet flushed.
    Result<UniqueFd> writeSmall(const ManifestFile& f, std::string_view bytes);
    // Thousands of small files share a few folders: each is made once a run.
    Status makeFolderOnce(const std::string& folder);

    Executor& ex_;
    const std::string gameDir_;
    DigestCache& cache_;
    std::vector<std::unique_ptr<PackedFile>> files_;
    std::deque<SmallPackedFile> small_;
    const std::vector<Digest>* smallPacks_ = nullptr;  // the manifest's packs
    std::mutex foldersMu_;
    std::unordered_set<std::string> folders_;  // made for small files this run
    std::vector<Digest> packs_;
    std::vector<std::unique_ptr<WantedChunk>> wanted_;
    std::vector<std::shared_ptr<PackRange>> ranges_;
    // While old copies are read, a complete file waits for finishComplete():
    // it may be the very file being read.
    bool planning_ = false;
};

// The file at `path` under the first source that serves it with SHA-256
// `sha256` in at most `limit` bytes.
Result<std::string> fetchVerified(const Cancel& ctx, HttpClient& client, SourcePool& pool, const std::string& path,
                                  const std::string& sha256, size_t limit, std::chrono::milliseconds timeout);
// The chunk index of each of `files` that names one, several requests at a
// time (a client has thousands); an error for the others.
std::vector<Result<std::string>> fetchChunkIndexes(const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                                   std::span<const ManifestFile> files,
                                                   std::chrono::milliseconds timeout);

}  // namespace vesk
