#include "update/chunks/chunker.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/fs.h"
#include "platform/sha256.h"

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
    Sha256 sha;
    sha.update(reinterpret_cast<const char*>(data), n);
    return sha.digest();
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

namespace {

using Chunks = std::vector<ContentChunk>;

// Chunks of `file` from `start`, a chunk start, up to the end of the file or
// the first chunk whose end `stop` accepts. Progress counts at most `report`
// bytes: a run over bytes another run reports says nothing.
Result<Chunks> chunkSpan(const UniqueFd& file, const std::string& name, const Cancel& ctx,
                         const ChunkProgress& progress, const ChunkSink& sink, std::int64_t start, std::int64_t report,
                         const std::function<bool(std::int64_t)>& stop) {
    // Many chunks per read and always one whole maximum chunk, yet small enough
    // to stay in the CPU cache from the read through the cut, digests and writes.
    constexpr std::size_t kBuffer = 1u << 20;
    std::vector<unsigned char> buf(kBuffer);
    Chunks out;
    std::size_t have = 0;       // bytes in buf not yet cut
    std::int64_t base = start;  // file offset of buf[0]
    std::int64_t pos = start;
    bool eof = false;
    while (!eof || have > 0) {
        if (ctx)
            if (auto err = ctx->err()) return fail(*err);
        while (!eof && have < buf.size()) {
            auto got = readAt(file, reinterpret_cast<char*>(buf.data()) + have, buf.size() - have, pos, name);
            if (!got) return fail(got.error());
            const auto n = static_cast<std::int64_t>(*got);
            if (n == 0) eof = true;
            have += *got;
            pos += n;
            if (const auto told = std::min<std::int64_t>(n, report); told > 0 && progress) progress(told);
            report -= n;
        }
        std::size_t at = 0;
        while (at < have && (eof || have - at >= kChunkMax)) {
            const std::size_t len = cutPoint(buf.data() + at, have - at);
            out.push_back({base + static_cast<std::int64_t>(at), static_cast<std::uint32_t>(len),
                           sha256Of(buf.data() + at, len)});
            if (sink)
                if (auto err = sink(out.back(), buf.data() + at)) return fail(*err);
            at += len;
            if (stop && stop(base + static_cast<std::int64_t>(at))) return out;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
        base += static_cast<std::int64_t>(at);
    }
    return out;
}

std::int64_t endOf(const Chunks& c) { return c.empty() ? 0 : c.back().offset + c.back().length; }

// Appends `next`, cut from a later start, to `out`: the cut of `out` goes on
// until it ends where a chunk of `next` starts (from there both cut alike),
// or past the end of `next`, which then had no cut in common with it.
Status splice(const UniqueFd& file, const std::string& name, const Cancel& ctx, const ChunkSink& sink, Chunks& out,
              const Chunks& next) {
    if (endOf(out) >= endOf(next)) return std::nullopt;  // cut past it while meeting the one before
    auto startsAt = [&](std::int64_t at) { return std::ranges::lower_bound(next, at, {}, &ContentChunk::offset); };
    if (startsAt(endOf(out)) == next.end() || startsAt(endOf(out))->offset != endOf(out)) {
        const std::int64_t last = endOf(next);
        auto more = chunkSpan(file, name, ctx, nullptr, sink, endOf(out), 0, [&](std::int64_t end) {
            auto it = startsAt(end);
            return end >= last || (it != next.end() && it->offset == end);
        });
        if (!more) return more.error();
        out.insert(out.end(), more->begin(), more->end());
    }
    out.insert(out.end(), startsAt(endOf(out)), next.end());
    return std::nullopt;
}

}  // namespace

Result<std::vector<ContentChunk>> chunkFile(const UniqueFd& file, const std::string& name, const Cancel& ctx,
                                            const ChunkProgress& progress, int threads, const ChunkSink& sink) {
    auto length = fileSize(file, name);
    if (!length) return fail(length.error());
    constexpr std::int64_t kMinSegment = 4 << 20;
    const std::int64_t size = *length;
    const auto n = static_cast<size_t>(std::clamp<std::int64_t>(size / kMinSegment, 1, std::max(threads, 1)));
    // Each segment is cut on its own thread as if a chunk started there; the
    // cut of the segment before runs on until it meets a cut of this one.
    std::vector<std::int64_t> starts(n + 1);
    for (size_t k = 0; k <= n; ++k) starts[k] = size * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(n);
    std::vector<Result<Chunks>> parts(n, Chunks{});
    auto cut = [&](size_t k) {
        const std::int64_t until = starts[k + 1];
        parts[k] = chunkSpan(file, name, ctx, progress, sink, starts[k], until - starts[k],
                             [&](std::int64_t end) { return k + 1 < n && end >= until; });
    };
    {
        std::vector<std::jthread> helpers;
        for (size_t k = 1; k < n; ++k) helpers.emplace_back(cut, k);
        cut(0);
    }
    for (auto& p : parts)
        if (!p) return fail(p.error());
    Chunks out = std::move(*parts[0]);
    for (size_t k = 1; k < n; ++k)
        if (auto err = splice(file, name, ctx, sink, out, *parts[k])) return fail(*err);
    return out;
}

}  // namespace vesk
