#include "update/chunker.h"

#include <unistd.h>

#include <cstring>

#include <openssl/evp.h>

#include "common/fs.h"

namespace vesk {
namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed). Changing them
// changes every boundary: it would be a new index format.
constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> t{};
    std::uint64_t x = 0x5645534b51554f52ull;  // "VESKQUOR"
    for (auto& v : t) {
        x += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        v = z ^ (z >> 31);
    }
    return t;
}
constexpr auto kGear = makeGear();

// The hash shifts left once per byte, so its top bits cover the last 64 bytes.
// Before the average size a boundary needs 17 zero bits, after it 13: chunk
// sizes cluster around the average (normalised chunking).
constexpr std::uint64_t topBits(int n) { return ~std::uint64_t{0} << (64 - n); }
constexpr std::uint64_t kMaskHard = topBits(17);
constexpr std::uint64_t kMaskEasy = topBits(13);

}  // namespace

Digest sha256Of(const unsigned char* data, std::size_t n) {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Digest d{};
    EVP_Digest(data, n, d.data(), nullptr, md, nullptr);
    return d;
}

std::size_t cutPoint(const unsigned char* data, std::size_t n) {
    if (n <= kChunkMin) return n;
    if (n > kChunkMax) n = kChunkMax;
    const std::size_t normal = std::min<std::size_t>(n, kChunkAvg);
    std::uint64_t h = 0;
    std::size_t i = kChunkMin;
    for (; i < normal; ++i) {
        h = (h << 1) + kGear[data[i]];
        if (!(h & kMaskHard)) return i + 1;
    }
    for (; i < n; ++i) {
        h = (h << 1) + kGear[data[i]];
        if (!(h & kMaskEasy)) return i + 1;
    }
    return n;
}

std::vector<ContentChunk> chunkBytes(const unsigned char* data, std::size_t n) {
    std::vector<ContentChunk> out;
    for (std::size_t at = 0; at < n;) {
        const std::size_t len = cutPoint(data + at, n - at);
        out.push_back({static_cast<std::int64_t>(at), static_cast<std::uint32_t>(len), sha256Of(data + at, len)});
        at += len;
    }
    return out;
}

Result<std::vector<ContentChunk>> chunkFile(int fd, const std::string& name, const Cancel& ctx,
                                            const std::function<void(std::int64_t)>& progress) {
    constexpr std::size_t kBuffer = 8u << 20;  // many chunks per read, and always one whole maximum chunk
    std::vector<unsigned char> buf(kBuffer);
    std::vector<ContentChunk> out;
    std::size_t have = 0;  // bytes in buf not yet cut
    std::int64_t base = 0;  // file offset of buf[0]
    std::int64_t pos = 0;
    bool eof = false;
    while (!eof || have > 0) {
        if (ctx)
            if (auto err = ctx->err()) return fail(*err);
        while (!eof && have < buf.size()) {
            ssize_t n = ::pread(fd, buf.data() + have, buf.size() - have, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(systemError("read", name, errno));
            if (n == 0) eof = true;
            have += static_cast<std::size_t>(n);
            pos += n;
            if (n > 0 && progress) progress(n);
        }
        std::size_t at = 0;
        while (at < have && (eof || have - at >= kChunkMax)) {
            const std::size_t len = cutPoint(buf.data() + at, have - at);
            out.push_back({base + static_cast<std::int64_t>(at), static_cast<std::uint32_t>(len),
                           sha256Of(buf.data() + at, len)});
            at += len;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
        base += static_cast<std::int64_t>(at);
    }
    return out;
}

}  // namespace vesk
