#include "update/assemble/resume_record.h"

namespace vesk {

std::string recordPath(const std::string& part, ResumeKind kind) {
    switch (kind) {
        case ResumeKind::Length: return "";
        case ResumeKind::ChunkState: return part + ".json";
        case ResumeKind::PackState: return part + ".chunks";
    }
    return "";
}

bool foreignRecord(const std::string& part, ResumeKind own) {
    for (ResumeKind kind : {ResumeKind::ChunkState, ResumeKind::PackState})
        if (kind != own && statPath(recordPath(part, kind), false)) return true;
    return false;
}

void dropRecords(const std::string& part) {
    // Every commit comes here: no folder listing for a kill's temporaries,
    // which the next load of a record of that kind removes.
    for (ResumeKind kind : {ResumeKind::ChunkState, ResumeKind::PackState}) (void)removeFile(recordPath(part, kind));
}

void startAfresh(const std::string& part) {
    (void)removeFile(part);
    dropRecords(part);
}

Result<OpenedPartial> openPartial(const std::string& part, std::int64_t size, bool trusted) {
    auto opened = openForWrite(part, WriteMode::Keep);
    if (!opened) return fail(opened.error());
    OpenedPartial out{std::move(*opened), false};
    if (trusted) {
        // The descriptor's file, not whatever the name pointed to when the record was read.
        auto held = fileSize(out.file, part);
        out.kept = held && *held == size;
    }
    if (!out.kept) {
        // Records go before the bytes: a kill between the two leaves a file
        // that no record vouches for.
        dropRecords(part);
        if (auto err = resizeFile(out.file, 0, part)) return fail(*err);
    }
    if (auto err = resizeFile(out.file, size, part)) return fail(*err);
    return out;
}

}  // namespace vesk
