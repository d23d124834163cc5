#pragma once
// What a file's partial file leaves beside it between runs. A file has one
// record at a time, of the kind its way of travelling keeps: the partial
// file's own length (a whole file), `.part.json` (16 MiB chunks) or
// `.part.chunks` (chunks of packs). A record of another kind beside it means
// another way, or an older launcher, wrote the partial file last: then none
// of it is trusted, and the file starts afresh.
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/fs.h"

namespace vesk {

enum class ResumeKind {
    Length,      // a whole file appended to its partial file
    ChunkState,  // `.part.json`: 16 MiB chunks complete and received
    PackState,   // `.part.chunks`: chunks of packs verified and written
};

// Where a record of `kind` for the partial file `part` lives ("" for Length).
std::string recordPath(const std::string& part, ResumeKind kind);

// Whether a record of a kind other than `own` lies beside `part`.
bool foreignRecord(const std::string& part, ResumeKind own);

// Removes every record beside `part`.
void dropRecords(const std::string& part);
// Removes `part` and every record beside it.
void startAfresh(const std::string& part);

// The partial file `part` opened for writing at `size` bytes. `kept`: its
// record (read before, `trusted`) still vouches for it, which needs the file
// actually opened to have that size already: a link or a second name of
// another file found there is replaced by a new, empty file, which holds
// nothing. Otherwise every record goes and the file starts empty.
struct OpenedPartial {
    UniqueFd file;
    bool kept = false;
};
Result<OpenedPartial> openPartial(const std::string& part, std::int64_t size, bool trusted);

}  // namespace vesk
