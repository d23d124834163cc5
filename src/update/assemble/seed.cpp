#include "update/assemble/seed.h"

#include <algorithm>

namespace vesk {
namespace {

// A copied range is read a run of whole chunks of about this many bytes at a
// time: few system calls, and a buffer that stays small.
constexpr std::int64_t kSeedRun = 1 << 20;

}  // namespace

Result<std::span<const unsigned char>> Seed::read(std::int64_t from, std::size_t n) {
    if (!fd_ && !gone_) {
        if (auto opened = openForRead(path_)) fd_ = std::move(*opened);
        else gone_ = true;  // gone since its index was made: it gives nothing
    }
    if (gone_ || from < 0) return std::span<const unsigned char>{};
    if (buf_.size() < n) buf_.resize(n);
    std::size_t got = 0;
    while (got < n) {
        auto r = readAt(*fd_, reinterpret_cast<char*>(buf_.data() + got), n - got,
                        from + static_cast<std::int64_t>(got), path_);
        if (!r) return fail(r.error());
        if (*r == 0) break;
        got += *r;
    }
    return std::span<const unsigned char>(buf_.data(), got);
}

Result<const unsigned char*> Seed::chunk(std::int64_t from, const ContentChunk& c) {
    auto bytes = read(from, c.length);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != c.length || sha256Of(bytes->data(), c.length) != c.sha256) return nullptr;
    return bytes->data();
}

Result<SeedCopy> copyFromSeed(Seed& seed, std::span<const ContentChunk> chunks, std::int64_t at, std::int64_t end,
                              std::int64_t from, const UniqueFd& out, const std::string& outPath) {
    const std::int64_t shift = from - at;  // the seed's offset of a byte, less the built file's
    auto endOf = [](const ContentChunk& c) { return c.offset + c.length; };
    auto c = std::ranges::upper_bound(chunks, at, {}, endOf);  // the first chunk that reaches past `at`
    std::int64_t copied = at;
    while (c != chunks.end() && c->offset < end) {
        auto last = c;
        while (std::next(last) != chunks.end() && std::next(last)->offset < end && endOf(*last) - c->offset < kSeedRun)
            ++last;
        auto bytes = seed.read(c->offset + shift, static_cast<std::size_t>(endOf(*last) - c->offset));
        if (!bytes) return fail(bytes.error());
        auto bad = c;
        for (; bad <= last; ++bad) {
            const auto in = static_cast<std::size_t>(bad->offset - c->offset);
            if (in + bad->length > bytes->size() || sha256Of(bytes->data() + in, bad->length) != bad->sha256) break;
        }
        // The matching chunks' bytes in the range; the first chunk may begin before it.
        const std::int64_t good = std::min(end, bad == c ? c->offset : endOf(*std::prev(bad)));
        if (good > copied) {
            const auto* p = reinterpret_cast<const char*>(bytes->data() + (copied - c->offset));
            if (auto err = writeAt(out, {p, static_cast<std::size_t>(good - copied)}, copied, outPath))
                return fail(*err);
            copied = good;
        }
        if (bad <= last) {
            // The chunks that do not match either, up to the next that does.
            for (++bad; bad != chunks.end() && bad->offset < end; ++bad) {
                auto found = seed.chunk(bad->offset + shift, *bad);
                if (!found) return fail(found.error());
                if (*found) break;
            }
            return SeedCopy{copied, bad != chunks.end() ? std::min(end, bad->offset) : end};
        }
        c = std::next(last);
    }
    return SeedCopy{copied, end};  // short of `end` only where no chunk lists the bytes
}

}  // namespace vesk
