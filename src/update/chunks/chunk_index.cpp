#include "update/chunks/chunk_index.h"

#include <cstring>

#include "platform/sha256.h"
#include "update/chunks/little_endian.h"

namespace vesk {
namespace {

constexpr std::string_view kMagic = "VQCHUNK1";
constexpr std::size_t kPackEntry = 32;
constexpr std::size_t kChunkEntry = 4 + 32 + 4 + 8 + 4 + 1;
// Magic, file size, chunker parameters, pack count; the chunk count follows the packs.
constexpr std::size_t kHead = 8 + 8 + 3 * 4 + 4;
constexpr std::size_t kCount = 8;
// No pack offset comes near this: stored ends never overflow.
constexpr std::int64_t kMaxPackOffset = std::int64_t{1} << 56;

Error bad(const std::string& why) { return Error(ErrorKind::Decode, "chunk index: " + why); }

}  // namespace

std::string encodeChunkIndex(const ChunkIndex& index) {
    std::string out(kMagic);
    out.reserve(kHead + index.packs.size() * kPackEntry + kCount + index.chunks.size() * kChunkEntry);
    putLittleEndian<std::uint64_t>(out, index.size);
    putLittleEndian<std::uint32_t>(out, kChunkMin);
    putLittleEndian<std::uint32_t>(out, kChunkAvg);
    putLittleEndian<std::uint32_t>(out, kChunkMax);
    putLittleEndian<std::uint32_t>(out, index.packs.size());
    for (const auto& p : index.packs) out.append(reinterpret_cast<const char*>(p.data()), p.size());
    putLittleEndian<std::uint64_t>(out, index.chunks.size());
    for (const auto& c : index.chunks) {
        putLittleEndian<std::uint32_t>(out, c.raw.length);
        out.append(reinterpret_cast<const char*>(c.raw.sha256.data()), c.raw.sha256.size());
        putLittleEndian<std::uint32_t>(out, c.pack);
        putLittleEndian<std::uint64_t>(out, c.at);
        putLittleEndian<std::uint32_t>(out, c.stored);
        out += static_cast<char>(c.coding);
    }
    return out;
}

std::int64_t maxChunkIndexBytes(std::int64_t size) {
    // At most one pack per chunk.
    const std::int64_t chunks = size / kChunkMin + 1;
    return static_cast<std::int64_t>(kHead + kCount) + chunks * static_cast<std::int64_t>(kPackEntry + kChunkEntry);
}

Result<ChunkIndex> decodeChunkIndex(std::string_view bytes) {
    if (bytes.size() < kHead + kCount || bytes.substr(0, kMagic.size()) != kMagic) return fail(bad("not an index"));
    const char* p = bytes.data() + kMagic.size();
    ChunkIndex index;
    index.size = takeLittleEndian<std::int64_t>(p);
    if (index.size < 0) return fail(bad("describes a file of negative size"));
    if (takeLittleEndian<std::uint32_t>(p + 8) != kChunkMin || takeLittleEndian<std::uint32_t>(p + 12) != kChunkAvg ||
        takeLittleEndian<std::uint32_t>(p + 16) != kChunkMax)
        return fail(bad("made with other chunk sizes than this launcher uses"));
    const std::uint64_t packs = takeLittleEndian<std::uint32_t>(p + 20);
    if (packs > (bytes.size() - kHead - kCount) / kPackEntry) return fail(bad("shorter than its list of packs"));
    p = bytes.data() + kHead;
    index.packs.resize(packs);
    for (auto& d : index.packs) {
        std::memcpy(d.data(), p, d.size());
        p += kPackEntry;
    }
    const auto count = takeLittleEndian<std::uint64_t>(p);
    p += kCount;
    const std::size_t rest = bytes.size() - static_cast<std::size_t>(p - bytes.data());
    if (count > rest / kChunkEntry || rest != count * kChunkEntry)
        return fail(bad("its length does not match its " + std::to_string(count) + " chunks"));

    index.chunks.resize(count);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < count; ++i, p += kChunkEntry) {
        auto& c = index.chunks[i];
        c.raw.offset = next;
        c.raw.length = takeLittleEndian<std::uint32_t>(p);
        std::memcpy(c.raw.sha256.data(), p + 4, c.raw.sha256.size());
        c.pack = takeLittleEndian<std::uint32_t>(p + 36);
        c.at = takeLittleEndian<std::int64_t>(p + 40);
        c.stored = takeLittleEndian<std::uint32_t>(p + 48);
        const auto coding = static_cast<unsigned char>(p[52]);
        c.coding = static_cast<ChunkCoding>(coding);
        const std::string which = "chunk " + std::to_string(i);
        const bool last = i + 1 == count;
        if (c.raw.length == 0 || c.raw.length > kChunkMax || (!last && c.raw.length < kChunkMin) ||
            c.raw.length > index.size - next)
            return fail(bad(which + " has a length the chunker does not make"));
        if (c.pack >= packs || c.at < 0 || c.at > kMaxPackOffset) return fail(bad(which + " lies outside its packs"));
        const bool fits =
            (coding == 0 && c.stored == c.raw.length) || (coding == 1 && c.stored > 0 && c.stored < c.raw.length);
        if (!fits) return fail(bad(which + " has a stored length its coding cannot have"));
        next += c.raw.length;
    }
    if (next != index.size) return fail(bad("its chunks do not add up to the file"));
    return index;
}

std::string packPath(const Digest& pack) {
    return std::string(kChunkFolder) + "/" + hexDigits(pack.data(), pack.size()) + ".vqp";
}

std::string chunkIndexPath(const std::string& indexSha256) {
    return std::string(kChunkFolder) + "/" + indexSha256 + ".vqc";
}

}  // namespace vesk
