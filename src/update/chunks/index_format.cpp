/*
 * Writes and reads the header both index formats begin with, and checks the chunk count and chunk
 * list a decoder takes from the bytes after it. The Format passed in supplies the magic, the
 * smallest valid length and the name that starts each error. A decoder calls takeHeader first,
 * checkCount before it reads entries and checkChunks on the filled index.
 */
#include "update/chunks/index_format.h"

#include "update/chunks/little_endian.h"

namespace vesk::index_format {

Error bad(const Format& format, const std::string& why) {
    return Error(ErrorKind::Decode, std::string(format.name) + ": " + why);
}

void putHeader(std::string& out, const Format& format, std::int64_t size) {
    out.append(format.magic);
    putLittleEndian<std::uint64_t>(out, size);
    putLittleEndian<std::uint32_t>(out, kChunkMin);
    putLittleEndian<std::uint32_t>(out, kChunkAvg);
    putLittleEndian<std::uint32_t>(out, kChunkMax);
}

Result<std::int64_t> takeHeader(std::string_view bytes, const Format& format, std::optional<std::int64_t> size) {
    // The length test also covers the reads below, since fixed includes the whole header.
    if (bytes.size() < format.fixed || bytes.substr(0, format.magic.size()) != format.magic)
        return fail(bad(format, "not an index"));
    const char* p = bytes.data() + format.magic.size();
    const auto described = takeLittleEndian<std::int64_t>(p);
    if (described < 0) return fail(bad(format, "describes a file of negative size"));
    if (size && described != *size)
        return fail(
            bad(format, "describes a file of " + std::to_string(described) + " bytes, not " + std::to_string(*size)));
    // Other parameters put the boundaries elsewhere, so chunks cut here would rarely match those
    // listed.
    if (takeLittleEndian<std::uint32_t>(p + 8) != kChunkMin || takeLittleEndian<std::uint32_t>(p + 12) != kChunkAvg ||
        takeLittleEndian<std::uint32_t>(p + 16) != kChunkMax)
        return fail(bad(format, "made with other chunk sizes than this launcher uses"));
    return described;
}

Status checkCount(const Format& format, std::uint64_t count, std::size_t rest, std::size_t entry) {
    // The division comes first so that count * entry cannot overflow. With 44-byte entries and 90
    // bytes left, a count of 3 fails it, while 2 passes and then fails the product, 88.
    if (count > rest / entry || rest != count * entry)
        return bad(format, "its length does not match its " + std::to_string(count) + " chunks");
    return std::nullopt;
}

Status checkChunks(const Format& format, const FileIndex& index) {
    std::int64_t next = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const auto& c = index.chunks[i];
        const std::string which = "chunk " + std::to_string(i);
        if (c.offset != next) return bad(format, which + " does not follow the one before it");
        const bool last = i + 1 == index.chunks.size();
        // Only the last chunk may be shorter than kChunkMin, as the file can end anywhere.
        if (c.length == 0 || c.length > kChunkMax || (!last && c.length < kChunkMin))
            return bad(format, which + " has a length the chunker does not make");
        // next never exceeds index.size here, so the subtraction cannot go negative.
        if (c.length > index.size - next) return bad(format, which + " ends past the end of the file");
        next += c.length;
    }
    // Catches a list that stops early; an empty list passes only for an empty file.
    if (next != index.size) return bad(format, "its chunks do not add up to the file");
    return std::nullopt;
}

}  // namespace vesk::index_format
