/*
 * Packs manifest entries into compact binary shards and reads them back. Writing goes through
 * encodeShardEntries and then compressShard; reading goes through decodeShard, which checks size
 * and digest, unpacks, and hands the content to decodeShardEntries. Numbers are little-endian, and
 * encoder and decoder must agree on the order of the fields. Index paths are not stored: both
 * sides derive them from the digest.
 */
#include "update/manifest/manifest_shard.h"

#include <zstd.h>

#include <cstring>

#include "update/chunks/chunk_index.h"
#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"
#include "update/chunks/little_endian.h"

namespace vesk {
namespace {

constexpr std::string_view kMagic = "VQSHARD1";
// The magic's 8 bytes, then a 32-bit count of entries.
constexpr std::size_t kHeader = 8 + 4;
// Bits of the members byte, telling which optional groups follow an entry: index and pack together
// give 5.
constexpr std::uint8_t kHasIndex = 1, kHasChunks = 2, kHasPack = 4;
// Path length, size, SHA-256 and members byte: 43 bytes besides the path itself.
constexpr std::size_t kPlainEntry = 2 + 8 + 32 + 1;
// Pack number, offset, stored length and coding: 17 bytes.
constexpr std::size_t kPackedSpot = 4 + 8 + 4 + 1;
// 43 + 65535 for the longest path + two digests + 17 = 65659 bytes; decodeShard bounds the
// unpacked size with it. A new field must be counted here too.
constexpr std::size_t kLongestEntry = kPlainEntry + 0xffff + 32 + 32 + kPackedSpot;
// Shards are small and written once: the strongest level costs the tool
// little and every launcher less.
constexpr int kShardLevel = 19;
// A larger content is refused before it is unpacked.
constexpr std::size_t kMaxShardContent = 64 << 20;

Error bad(const std::string& why) { return Error(ErrorKind::Decode, why); }

void putDigest(std::string& out, const Digest& d) { out.append(reinterpret_cast<const char*>(d.data()), d.size()); }

// Reads the content front to back; every take checks that the bytes are there.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    // The takes below rely on an earlier call of this that covers their bytes, since remove_prefix
    // past the end is undefined.
    bool has(std::size_t n) const { return rest_.size() >= n; }
    bool empty() const { return rest_.empty(); }
    template <class T>
    T number() {
        T v = takeLittleEndian<T>(rest_.data());
        rest_.remove_prefix(sizeof(T));
        return v;
    }
    std::string_view bytes(std::size_t n) {
        auto v = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return v;
    }
    Digest digest() {
        Digest d;
        std::memcpy(d.data(), rest_.data(), d.size());
        rest_.remove_prefix(d.size());
        return d;
    }

private:
    std::string_view rest_;
};

// The digest of a derived path, or why the format cannot hold it.
Result<Digest> digestAt(const std::string& path, const std::string& sha256, std::string (*pathOf)(const std::string&),
                        const ManifestFile& f) {
    Digest d;
    // Only the digest is written and the decoder rebuilds the path from it, so an index lying
    // elsewhere would come back with another path.
    if (!sha256FromHex(sha256, d) || pathOf(sha256) != path)
        return fail(f.path + ": an index at " + path + ", not at the path its digest gives, cannot be sharded");
    return d;
}

std::string digestHex(const Digest& d) { return hexDigits(d.data(), d.size()); }

}  // namespace

std::string shardPath(const Digest& shard) { return std::string(kMetaFolder) + "/shards/" + digestHex(shard) + ".vqs"; }

Result<std::string> encodeShardEntries(std::span<const ManifestFile> files) {
    std::string out(kMagic);
    putLittleEndian(out, static_cast<std::uint32_t>(files.size()));
    for (const auto& f : files) {
        Digest sha;
        // The path length is written in 16 bits, and the decoder refuses a length of 0.
        if (f.path.empty() || f.path.size() > 0xffff || !sha256FromHex(f.sha256, sha))
            return fail("manifest entry " + f.path + ": cannot be sharded (empty or overlong path, or a bad digest)");
        putLittleEndian(out, static_cast<std::uint16_t>(f.path.size()));
        out += f.path;
        putLittleEndian(out, static_cast<std::uint64_t>(f.size));
        putDigest(out, sha);
        // `f.pack` counts as set when its stored length is above 0, so an unpacked file costs only
        // a clear bit.
        const std::uint8_t members =
            (f.index.empty() ? 0 : kHasIndex) | (f.chunks.empty() ? 0 : kHasChunks) | (f.pack ? kHasPack : 0);
        out += static_cast<char>(members);
        if (members & kHasIndex) {
            auto d = digestAt(f.index, f.indexSha256, deltaIndexPath, f);
            if (!d) return fail(d.error());
            putDigest(out, *d);
        }
        if (members & kHasChunks) {
            auto d = digestAt(f.chunks, f.chunksSha256, chunkIndexPath, f);
            if (!d) return fail(d.error());
            putDigest(out, *d);
        }
        if (members & kHasPack) {
            putLittleEndian(out, f.pack.pack);
            putLittleEndian(out, static_cast<std::uint64_t>(f.pack.at));
            putLittleEndian(out, f.pack.stored);
            out += static_cast<char>(f.pack.zstd ? 1 : 0);
        }
    }
    return out;
}

// Appends to `out` entry by entry, so after an error the entries read before it are still there;
// decodeShard takes them away again.
Status decodeShardEntries(std::string_view content, std::vector<ManifestFile>& out) {
    Reader r(content);
    if (!r.has(kHeader) || r.bytes(kMagic.size()) != kMagic) return bad("not a shard");
    const auto count = r.number<std::uint32_t>();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i);
        if (!r.has(2)) return bad(which + " is cut short");
        const auto length = r.number<std::uint16_t>();
        // The 2 length bytes are already taken, so 41 fixed bytes must follow the path: a path of
        // 10 needs 51. This one test covers the takes up to the members byte.
        if (length == 0 || !r.has(length + kPlainEntry - 2)) return bad(which + " is cut short or has no path");
        ManifestFile f;
        f.path = r.bytes(length);
        const auto size = r.number<std::uint64_t>();
        // A larger value would turn negative in the signed field.
        if (size > static_cast<std::uint64_t>(INT64_MAX)) return bad(which + " has a size out of range");
        f.size = static_cast<std::int64_t>(size);
        f.sha256 = digestHex(r.digest());
        const auto members = r.number<std::uint8_t>();
        // An unknown bit may bring bytes of unknown length, after which the next entry could not
        // be found.
        if (members & ~(kHasIndex | kHasChunks | kHasPack)) return bad(which + " has members this launcher lacks");
        // One test for all the optional groups: members 5 needs 32 + 17 = 49 bytes.
        const std::size_t rest = ((members & kHasIndex) ? 32 : 0) + ((members & kHasChunks) ? 32 : 0) +
                                 ((members & kHasPack) ? kPackedSpot : 0);
        if (!r.has(rest)) return bad(which + " is cut short");
        if (members & kHasIndex) {
            f.indexSha256 = digestHex(r.digest());
            f.index = deltaIndexPath(f.indexSha256);
        }
        if (members & kHasChunks) {
            f.chunksSha256 = digestHex(r.digest());
            f.chunks = chunkIndexPath(f.chunksSha256);
        }
        if (members & kHasPack) {
            f.pack.pack = r.number<std::uint32_t>();
            const auto at = r.number<std::uint64_t>();
            f.pack.stored = r.number<std::uint32_t>();
            const auto coding = r.number<std::uint8_t>();
            // A stored length of 0 would read as "not packed" although the bit says otherwise.
            if (at > static_cast<std::uint64_t>(INT64_MAX) || f.pack.stored == 0 || coding > 1)
                return bad(which + " has a packed spot out of range");
            f.pack.at = static_cast<std::int64_t>(at);
            f.pack.zstd = coding == 1;
        }
        out.push_back(std::move(f));
    }
    if (!r.empty()) return bad("bytes after its last entry");
    return std::nullopt;
}

std::string compressShard(std::string_view content) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    // ZSTD_compress writes the content size into the frame header, and decodeShard refuses a frame
    // without it.
    const auto n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), kShardLevel);
    out.resize(ZSTD_isError(n) ? 0 : n);  // cannot fail with a bound-sized buffer
    return out;
}

Status decodeShard(std::string_view stored, const ShardRef& ref, std::vector<ManifestFile>& out) {
    const std::string name = "manifest shard " + digestHex(ref.sha256);
    // Length and digest are compared before zstd sees the bytes, so a damaged download is refused
    // without being unpacked.
    if (static_cast<std::int64_t>(stored.size()) != ref.size)
        return Error(ErrorKind::Decode, name + ": " + std::to_string(stored.size()) + " bytes, not " +
                                            std::to_string(ref.size) + " as the release document says");
    if (sha256Of(reinterpret_cast<const unsigned char*>(stored.data()), stored.size()) != ref.sha256)
        return Error(ErrorKind::Decode, name + ": does not match its digest");
    const auto size = ZSTD_getFrameContentSize(stored.data(), stored.size());
    // The buffer is sized from the frame's own claim, so that claim is bounded first. One file
    // allows 12 + 65659 = 65671 bytes; from 1023 files on the 64 MiB cap is the lower limit.
    const std::size_t most = std::min(kMaxShardContent, kHeader + std::size_t{ref.files} * kLongestEntry);
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > most)
        return Error(ErrorKind::Decode, name + ": not one zstd frame of a size its entries can have");
    std::string content(size, '\0');
    const auto n = ZSTD_decompress(content.data(), content.size(), stored.data(), stored.size());
    if (ZSTD_isError(n) || n != size) return Error(ErrorKind::Decode, name + ": does not unpack");
    // `out` may already hold entries of other shards, so only those added here are counted and, on
    // failure, removed.
    const std::size_t before = out.size();
    Status err = decodeShardEntries(content, out);
    if (!err && out.size() - before != ref.files)
        err = Error(ErrorKind::Decode, "holds another number of entries than the release document says");
    if (!err) return std::nullopt;
    out.resize(before);
    return wrap(name, *err);
}

}  // namespace vesk
