/*
 * Converts between the chunk list of a FileIndex and the bytes of a delta index, taking the header
 * and the consistency checks from index_format. Decoding goes from header to count to entries,
 * each step relying on the lengths the one before established, and checks the chunk list once it
 * is read whole.
 */
#include "update/chunks/delta_index.h"

#include <cstring>

#include "platform/sha256.h"
#include "update/chunks/index_format.h"
#include "update/chunks/little_endian.h"

namespace vesk {
namespace {

constexpr std::size_t kDeltaChunkCount = 8;
constexpr index_format::Format kDeltaFormat{"VQINDEX1", "delta index", index_format::kHeader + kDeltaChunkCount};
constexpr std::size_t kDeltaEntry = 8 + 4 + 32;

}  // namespace

std::string encodeDeltaIndex(const FileIndex& index) {
    std::string out;
    out.reserve(kDeltaFormat.fixed + index.chunks.size() * kDeltaEntry);
    index_format::putHeader(out, kDeltaFormat, index.size);
    putLittleEndian<std::uint64_t>(out, index.chunks.size());
    for (const auto& c : index.chunks) {
        putLittleEndian<std::uint64_t>(out, c.offset);
        putLittleEndian<std::uint32_t>(out, c.length);
        out.append(reinterpret_cast<const char*>(c.sha256.data()), c.sha256.size());
    }
    return out;
}

std::int64_t maxDeltaIndexBytes(std::int64_t size) {
    // Every chunk but the last has at least kChunkMin bytes, so a file has at most size /
    // kChunkMin + 1 of them. For 50331648 bytes that is 6145 entries of 44 bytes plus 36 fixed
    // bytes: 270416.
    return static_cast<std::int64_t>(kDeltaFormat.fixed + kDeltaEntry) +
           size / kChunkMin * static_cast<std::int64_t>(kDeltaEntry);
}

Result<FileIndex> decodeDeltaIndex(std::string_view bytes, std::int64_t size) {
    auto described = index_format::takeHeader(bytes, kDeltaFormat, size);
    if (!described) return fail(described.error());
    // takeHeader accepted at least 36 bytes, so the 8 bytes of the count at offset 28 are present.
    const auto count = takeLittleEndian<std::uint64_t>(bytes.data() + index_format::kHeader);
    // Has to precede the resize: a count the bytes cannot hold is refused before memory is asked
    // for it.
    if (auto err = index_format::checkCount(kDeltaFormat, count, bytes.size() - kDeltaFormat.fixed, kDeltaEntry))
        return fail(*err);

    FileIndex index;
    index.size = *described;
    index.chunks.resize(count);
    const char* p = bytes.data() + kDeltaFormat.fixed;
    for (auto& c : index.chunks) {
        // A stored offset above the signed range turns negative here, which checkChunks then
        // refuses.
        c.offset = takeLittleEndian<std::int64_t>(p);
        c.length = takeLittleEndian<std::uint32_t>(p + 8);
        std::memcpy(c.sha256.data(), p + 12, c.sha256.size());
        p += kDeltaEntry;
    }
    if (auto err = index_format::checkChunks(kDeltaFormat, index)) return fail(*err);
    return index;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex();
}

std::string deltaIndexPath(const std::string& indexSha256) {
    return std::string(kIndexFolder) + "/" + indexSha256 + ".vqi";
}

}  // namespace vesk
