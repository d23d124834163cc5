#pragma once
// Delta updates of a large file: the new file is built in its partial file
// from the chunks an old copy already has plus the byte ranges that are
// missing, fetched from the sources. Work is cut along the same 16 MiB chunks
// as a chunked download, so the chunk state file records progress unchanged
// and a partial file can be resumed by either kind of run.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/http_client.h"
#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"
#include "update/manifest/manifest.h"

namespace vesk {

struct FileJob;
struct SourcePool;
class Executor;

// Bytes [at, at + length) of the new file: those of offset `from` of the old
// copy, or fetched when `from` is negative.
struct DeltaOp {
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t from = -1;
    bool fetched() const { return from < 0; }
};

struct DeltaPlan {
    std::string oldPath;        // the old copy the matched chunks come from
    bool oldIsSpare = false;    // the old copy is a moved-aside partial file, removed once the file is in place
    bool copiesPlaced = false;  // the copied ranges were written while the old copy was chunked
    std::vector<std::vector<DeltaOp>> chunks;  // per 16 MiB chunk of the new file
    std::vector<std::int64_t> travel;          // bytes fetched per chunk
    std::vector<ContentChunk> built;           // the new file's chunks: every copied one is checked against them

    std::int64_t travelTotal() const;
    // Bytes [from, to) of copy op `op` of chunk `chunk` are fetched instead:
    // the op is split around them. Returns the index of the fetched op.
    size_t fetchInstead(size_t chunk, size_t op, std::int64_t from, std::int64_t to);
    // Travel already in the partial file: all of the chunks marked complete,
    // and of the others what lies in the bytes `received` from their start.
    std::int64_t travelDone(const std::vector<bool>& complete, const std::vector<std::int64_t>& received) const;
};

// Whether the old copy holds the bytes of `chunk` at offset `from` (false
// where that range is not inside the old copy).
using SameBytesAt = std::function<bool(std::int64_t from, const ContentChunk& chunk)>;

// Matches the chunks of `wanted` against those of the old copy by digest:
// matched chunks are copied, the rest fetched, neighbours merged, everything
// cut at the `grid` boundaries of the new file. Next to an edit the two files
// are cut differently for a chunk or two although their bytes agree, so a
// chunk beside a matched one is also looked for where that neighbour puts it.
DeltaPlan planDelta(const FileIndex& wanted, const std::vector<ContentChunk>& old, const SameBytesAt& sameBytes,
                    std::int64_t grid);

// The old copy of a manifest file worth building from: the file itself, or a
// partial file of an earlier version (moved aside to `local`.part.spare, as
// the new download starts a partial file of its own). Empty when none.
std::string deltaOldCopy(const std::string& local, const ManifestFile& f);

// The index of `f` as served by the first source whose copy has the
// manifest's digest.
Result<std::string> fetchDeltaIndex(const Cancel& ctx, HttpClient& client, SourcePool& pool, const ManifestFile& f,
                                    std::chrono::milliseconds timeout);

// Makes `job` a delta job when `f` has an index that the sources serve and
// that checks out, and `old` is at hand. The old copy's chunks are `oldChunks`
// when its index is kept (the download copies them, each checked); else the
// old copy is chunked meanwhile (shown as checking that file) and what the new
// file has of it is written to the partial file, leaving the fetched ranges to
// the download. Says in the log why not when it cannot.
std::shared_ptr<DeltaPlan> prepareDelta(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                        FileJob& job, const ManifestFile& f, const std::string& old,
                                        std::optional<std::vector<ContentChunk>> oldChunks);

}  // namespace vesk
