#pragma once
// The patcher's state as the page sees it: the record behind /api/progress.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vesk {

// Where the patcher is. None before the first run; a run goes Manifest, Check,
// Download (when something is missing) and ends Done, Error or Paused.
enum class Phase { None, Manifest, Check, Download, Paused, Done, Error };

// The phase as the page reads it: "", "manifest", "check", "download",
// "paused", "done", "error". The one place that spells them.
std::string_view phaseName(Phase phase);
std::ostream& operator<<(std::ostream& out, Phase phase);

struct Progress {
    Phase phase = Phase::None;
    std::string file;
    std::int64_t fileDone = 0;
    std::int64_t fileSize = 0;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t fetched = 0;
    std::int64_t need = 0;
    std::int64_t got = 0;
    std::int64_t files = 0;
    std::int64_t filesOk = 0;
    std::int64_t speed = 0;
    std::int64_t eta = 0;
    std::int64_t sources = 0;
    std::string version;
    std::string error;
    // Set only when a run was refused for want of disk space: the bytes it
    // would have written and the bytes free. Reported after the sixteen
    // members, and only then.
    std::int64_t diskNeed = 0;
    std::int64_t diskFree = 0;
    // Bytes that crossed the network for files that travel as compressed
    // chunks (`fetched` counts their raw bytes). Reported only when non-zero.
    std::int64_t wire = 0;

    // The sixteen members in record order, then the disk figures and the
    // bytes on the wire when set.
    OrderedJson toJSON() const;
};

}  // namespace vesk
