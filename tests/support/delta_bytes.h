#pragma once
// Chunks of bytes in memory and the plan's byte check against them, for tests
// that build delta plans without files.
#include <string>
#include <vector>

#include "update/assemble/delta.h"

namespace vesk::testing {

inline std::vector<ContentChunk> chunksOf(const std::string& s) {
    return chunkBytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// `old` must outlive the check.
inline SameBytesAt sameBytesIn(const std::string& old) {
    return [&old](std::int64_t from, const ContentChunk& c) {
        if (from < 0 || from + c.length > static_cast<std::int64_t>(old.size())) return false;
        return sha256Of(reinterpret_cast<const unsigned char*>(old.data()) + from, c.length) == c.sha256;
    };
}

}  // namespace vesk::testing
