#pragma once
// Delta updates of a large file: its cells (update/assemble/segment.h) are
// copies of what an old copy, the seed, already has and the byte ranges that
// are missing, fetched from the sources. The cells are those of any chunked
// download, so the chunk state file records progress unchanged and a partial
// file can be resumed by either kind of run.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/http_client.h"
#include "update/assemble/segment.h"
#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"
#include "update/manifest/manifest.h"

namespace vesk {

struct FileJob;
struct SourcePool;
class Executor;

// Whether the old copy holds the bytes of `chunk` at offset `from` (false
// where that range is not inside the old copy).
using SameBytesAt = std::function<bool(std::int64_t from, const ContentChunk& chunk)>;

// Matches the chunks of `wanted` against those of the old copy by digest:
// matched chunks are copied, the rest fetched, neighbours merged, everything
// cut at the `grid` boundaries of the new file. Next to an edit the two files
// are cut differently for a chunk or two although their bytes agree, so a
// chunk beside a matched one is also looked for where that neighbour puts it.
CellPlan planDelta(const FileIndex& wanted, const std::vector<ContentChunk>& old, const SameBytesAt& sameBytes,
                   std::int64_t grid);

// The old copy of a manifest file worth building from: the file itself, or a
// partial file of an earlier version (moved aside to `local`.part.spare, as
// the new download starts a partial file of its own). Empty when none.
std::string deltaOldCopy(const std::string& local, const ManifestFile& f);

// The index of `f` as served by the first source whose copy has the
// manifest's digest.
Result<std::string> fetchDeltaIndex(const Cancel& ctx, HttpClient& client, SourcePool& pool, const ManifestFile& f,
                                    std::chrono::milliseconds timeout);

// The cells of `job` as a delta update when `f` has an index that the sources serve and
// that checks out, and `old` is at hand. The old copy's chunks are `oldChunks`
// when its index is kept (the download copies them, each checked); else the
// old copy is chunked meanwhile (shown as checking that file) and what the new
// file has of it is written to the partial file, leaving the fetched ranges to
// the download. Says in the log why not when it cannot.
std::shared_ptr<CellPlan> prepareDelta(Executor& ex, const Cancel& ctx, HttpClient& client, SourcePool& pool,
                                       FileJob& job, const ManifestFile& f, const std::string& old,
                                       std::optional<std::vector<ContentChunk>> oldChunks);

}  // namespace vesk
