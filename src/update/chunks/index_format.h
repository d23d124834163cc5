#pragma once
// What the two index formats share, for their codecs: the header (magic, the
// size of the file described, the chunker's parameters), the checks of the
// chunk list, and the words for what is wrong.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "update/chunks/file_index.h"

namespace vesk::index_format {

struct Format {
    std::string_view magic;  // 8 bytes
    std::string_view name;   // what errors call it
    std::size_t fixed;       // bytes of an index of no chunks and no packs
};

// The header's bytes: magic, u64 file size, u32 × 3 chunker parameters.
inline constexpr std::size_t kHeader = 8 + 8 + 3 * 4;

Error bad(const Format& format, const std::string& why);

void putHeader(std::string& out, const Format& format, std::int64_t size);
// The file size the header of `bytes` gives when they start as an index of
// `format` made with this chunker's parameters; it must be `size` when that
// is given.
Result<std::int64_t> takeHeader(std::string_view bytes, const Format& format, std::optional<std::int64_t> size);
// Whether the `rest` bytes hold exactly `count` entries of `entry` bytes.
Status checkCount(const Format& format, std::uint64_t count, std::size_t rest, std::size_t entry);
// Each chunk starts where the one before it ended, has a length the chunker
// makes and ends within the file; together they are the whole file.
Status checkChunks(const Format& format, const FileIndex& index);

}  // namespace vesk::index_format
