#pragma once
// Where every kind of download ends: a file whose bytes are all in its
// partial file, and vouched for, goes in place in one step.
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "common/fs.h"
#include "update/manifest/manifest.h"
#include "update/interface/run_observer.h"

namespace vesk {

class DigestCache;
class Executor;

// A file ready to go in place: its partial file `local`.part holds the bytes
// the manifest's digest names, checked as a whole or chunk by chunk.
struct Completed {
    const ManifestFile* f = nullptr;
    std::string local;
    UniqueFd file;  // the partial file, when still open: flushed first
    // Its chunk list, kept at `keptIndex` once it is in place; the one kept
    // for the file it replaces (`replacedIndex`) goes.
    std::string index;
    std::string keptIndex;
    std::string replacedIndex;
    std::string spare;                // an old copy that goes once the file is in place
    std::shared_ptr<ActiveFile> act;  // the file's counters, when it is tracked
};

// Flushes the partial files still open (a batch on a few threads at once:
// the file system commits concurrent flushes together), renames each in
// place, drops its records, keeps its index, records it in `cache` and counts
// it done. A file that fails is left as it is while the others go on; the
// first failure is returned. Every file's tracking ends.
Status commitFiles(Executor& ex, DigestCache& cache, std::span<Completed> files);

}  // namespace vesk
