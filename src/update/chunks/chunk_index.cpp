/*
 * Turns a file's chunk index into bytes and back. Encoding writes the header, the list of packs
 * and one fixed-size entry per chunk; decoding walks the same layout with one moving pointer,
 * checking each count against the bytes left before it sizes a list by it. The values themselves
 * are checked only once all entries are read, so a caller gets either an index that passed or an
 * error.
 */
#include "update/chunks/chunk_index.h"

#include <cstring>

#include "platform/sha256.h"
#include "update/chunks/index_format.h"
#include "update/chunks/little_endian.h"

namespace vesk {
namespace {

// The header, then the pack count; the chunk count follows the packs.
constexpr std::size_t kPackCount = 4;
constexpr std::size_t kCount = 8;
constexpr index_format::Format kFormat{"VQCHUNK1", "chunk index", index_format::kHeader + kPackCount + kCount};
constexpr std::size_t kPackEntry = 32;
// Length, digest, pack number, offset in the pack, stored length, coding: 53 bytes. The encoder's
// order and the decoder's fixed offsets must change together with this sum.
constexpr std::size_t kChunkEntry = 4 + 32 + 4 + 8 + 4 + 1;
// No pack offset comes near this: stored ends never overflow.
constexpr std::int64_t kMaxPackOffset = std::int64_t{1} << 56;

// Each spot lies in a listed pack and has a stored length its coding can have.
Status checkSpots(const FileIndex& index) {
    for (std::size_t i = 0; i < index.spots.size(); ++i) {
        const auto& s = index.spots[i];
        const std::string which = "chunk " + std::to_string(i);
        if (s.pack >= index.packs.size() || s.at < 0 || s.at > kMaxPackOffset)
            return index_format::bad(kFormat, which + " lies outside its packs");
        const std::uint32_t raw = index.chunks[i].length;
        // For a chunk of 1000 bytes, Raw must store exactly 1000 and Zstd 1 to 999. An unknown
        // coding byte matches neither case and is refused here too.
        const bool fits = (s.coding == ChunkCoding::Raw && s.stored == raw) ||
                          (s.coding == ChunkCoding::Zstd && s.stored > 0 && s.stored < raw);
        if (!fits) return index_format::bad(kFormat, which + " has a stored length its coding cannot have");
    }
    return std::nullopt;
}

}  // namespace

std::string encodeChunkIndex(const FileIndex& index) {
    std::string out;
    out.reserve(kFormat.fixed + index.packs.size() * kPackEntry + index.chunks.size() * kChunkEntry);
    index_format::putHeader(out, kFormat, index.size);
    putLittleEndian<std::uint32_t>(out, index.packs.size());
    for (const auto& p : index.packs) out.append(reinterpret_cast<const char*>(p.data()), p.size());
    putLittleEndian<std::uint64_t>(out, index.chunks.size());
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        // Chunks and spots are parallel lists: `spots` must have an entry for every chunk. The
        // chunk's offset is not written, as the lengths before it give it.
        const auto& c = index.chunks[i];
        const auto& s = index.spots[i];
        putLittleEndian<std::uint32_t>(out, c.length);
        out.append(reinterpret_cast<const char*>(c.sha256.data()), c.sha256.size());
        putLittleEndian<std::uint32_t>(out, s.pack);
        putLittleEndian<std::uint64_t>(out, s.at);
        putLittleEndian<std::uint32_t>(out, s.stored);
        out += static_cast<char>(s.coding);
    }
    return out;
}

std::int64_t maxChunkIndexBytes(std::int64_t size) {
    // At most one pack per chunk.
    const std::int64_t chunks = size / kChunkMin + 1;
    // The extra chunk covers a last one shorter than kChunkMin. Each chunk is allowed 85 bytes:
    // its own entry and a pack's.
    return static_cast<std::int64_t>(kFormat.fixed) + chunks * static_cast<std::int64_t>(kPackEntry + kChunkEntry);
}

Result<FileIndex> decodeChunkIndex(std::string_view bytes, std::optional<std::int64_t> size) {
    auto described = index_format::takeHeader(bytes, kFormat, size);
    if (!described) return fail(described.error());
    FileIndex index;
    index.size = *described;
    const char* p = bytes.data() + index_format::kHeader;
    const std::uint64_t packs = takeLittleEndian<std::uint32_t>(p);
    p += kPackCount;
    // Dividing the space left, rather than multiplying the count read, cannot overflow. The
    // subtraction needs at least kFormat.fixed bytes to be there.
    if (packs > (bytes.size() - kFormat.fixed) / kPackEntry)
        return fail(index_format::bad(kFormat, "shorter than its list of packs"));
    index.packs.resize(packs);
    for (auto& d : index.packs) {
        std::memcpy(d.data(), p, d.size());
        p += kPackEntry;
    }
    const auto count = takeLittleEndian<std::uint64_t>(p);
    p += kCount;
    const std::size_t rest = bytes.size() - static_cast<std::size_t>(p - bytes.data());
    if (auto err = index_format::checkCount(kFormat, count, rest, kChunkEntry)) return fail(*err);

    index.chunks.resize(count);
    index.spots.resize(count);
    // Offsets are rebuilt as a running sum: lengths 300 and 500 put the chunks at 0 and 300, and
    // leave 800 here.
    std::int64_t next = 0;
    for (std::size_t i = 0; i < count; ++i, p += kChunkEntry) {
        auto& c = index.chunks[i];
        auto& s = index.spots[i];
        c.offset = next;
        c.length = takeLittleEndian<std::uint32_t>(p);
        std::memcpy(c.sha256.data(), p + 4, c.sha256.size());
        s.pack = takeLittleEndian<std::uint32_t>(p + 36);
        // Written unsigned but read signed: a value with the top bit set turns negative, which
        // checkSpots refuses.
        s.at = takeLittleEndian<std::int64_t>(p + 40);
        s.stored = takeLittleEndian<std::uint32_t>(p + 48);
        s.coding = static_cast<ChunkCoding>(static_cast<unsigned char>(p[52]));
        next += c.length;
    }
    if (auto err = index_format::checkChunks(kFormat, index)) return fail(*err);
    if (auto err = checkSpots(index)) return fail(*err);
    return index;
}

std::string packPath(const Digest& pack) {
    return std::string(kChunkFolder) + "/" + hexDigits(pack.data(), pack.size()) + ".vqp";
}

// Takes its digest as ready text and uses it unchanged, whereas packPath makes the hex digits from
// raw bytes.
std::string chunkIndexPath(const std::string& indexSha256) {
    return std::string(kChunkFolder) + "/" + indexSha256 + ".vqc";
}

}  // namespace vesk
