#include "update/chunks/delta_index.h"

#include <cstring>

#include "platform/sha256.h"
#include "update/chunks/little_endian.h"

namespace vesk {
namespace {

constexpr std::string_view kMagic = "VQINDEX1";
constexpr std::size_t kHeader = 8 + 8 + 3 * 4 + 8;
constexpr std::size_t kEntry = 8 + 4 + 32;

}  // namespace

std::string encodeDeltaIndex(std::int64_t size, const std::vector<ContentChunk>& chunks) {
    std::string out(kMagic);
    out.reserve(kHeader + chunks.size() * kEntry);
    putLittleEndian<std::uint64_t>(out, size);
    putLittleEndian<std::uint32_t>(out, kChunkMin);
    putLittleEndian<std::uint32_t>(out, kChunkAvg);
    putLittleEndian<std::uint32_t>(out, kChunkMax);
    putLittleEndian<std::uint64_t>(out, chunks.size());
    for (const auto& c : chunks) {
        putLittleEndian<std::uint64_t>(out, c.offset);
        putLittleEndian<std::uint32_t>(out, c.length);
        out.append(reinterpret_cast<const char*>(c.sha256.data()), c.sha256.size());
    }
    return out;
}

std::int64_t maxDeltaIndexBytes(std::int64_t size) {
    return static_cast<std::int64_t>(kHeader + kEntry) + size / kChunkMin * static_cast<std::int64_t>(kEntry);
}

Result<DeltaIndex> decodeDeltaIndex(std::string_view bytes, std::int64_t size) {
    if (bytes.size() < kHeader || bytes.substr(0, kMagic.size()) != kMagic)
        return fail(ErrorKind::Decode, "delta index: not an index");
    const char* p = bytes.data() + kMagic.size();
    if (takeLittleEndian<std::int64_t>(p) != size)
        return fail(ErrorKind::Decode, "delta index: describes a file of " +
                                           std::to_string(takeLittleEndian<std::int64_t>(p)) + " bytes, not " +
                                           std::to_string(size));
    if (takeLittleEndian<std::uint32_t>(p + 8) != kChunkMin || takeLittleEndian<std::uint32_t>(p + 12) != kChunkAvg ||
        takeLittleEndian<std::uint32_t>(p + 16) != kChunkMax)
        return fail(ErrorKind::Decode, "delta index: made with other chunk sizes than this launcher uses");
    const auto count = takeLittleEndian<std::uint64_t>(p + 20);
    if (count > (bytes.size() - kHeader) / kEntry || bytes.size() != kHeader + count * kEntry)
        return fail(ErrorKind::Decode,
                    "delta index: its length does not match its " + std::to_string(count) + " chunks");

    DeltaIndex index;
    index.size = size;
    index.chunks.resize(count);
    std::int64_t next = 0;
    p = bytes.data() + kHeader;
    for (std::size_t i = 0; i < count; ++i, p += kEntry) {
        auto& c = index.chunks[i];
        c.offset = takeLittleEndian<std::int64_t>(p);
        c.length = takeLittleEndian<std::uint32_t>(p + 8);
        std::memcpy(c.sha256.data(), p + 12, c.sha256.size());
        const bool last = i + 1 == count;
        if (c.offset != next || c.length == 0 || c.length > kChunkMax || (!last && c.length < kChunkMin) ||
            c.length > size - next)
            return fail(ErrorKind::Decode,
                        "delta index: chunk " + std::to_string(i) + " does not follow the one before it");
        next += c.length;
    }
    if (next != size) return fail(ErrorKind::Decode, "delta index: its chunks do not cover the file");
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
