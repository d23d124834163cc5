#include <algorithm>
#include <unordered_map>

#include "update/assemble/delta.h"
#include "update/assemble/delta_place.h"

namespace vesk {
namespace {

// Old-copy offset of each wanted chunk, or -1: by digest, then beside every
// match where the neighbour's offset puts the chunk, front to back and back
// to front, so the bytes between an edit and the next shared cut are copied.
std::vector<std::int64_t> matchChunks(const std::vector<ContentChunk>& wanted, const std::vector<ContentChunk>& old,
                                      const SameBytesAt& sameBytes) {
    std::unordered_map<Digest, std::int64_t, DigestHash> have;
    have.reserve(old.size());
    for (const auto& c : old) have.emplace(c.sha256, c.offset);

    std::vector<std::int64_t> from(wanted.size(), -1);
    for (size_t i = 0; i < wanted.size(); ++i)
        if (auto match = have.find(wanted[i].sha256); match != have.end()) from[i] = match->second;
    auto probe = [&](size_t i, std::int64_t at) {
        if (from[i] < 0 && at >= 0 && sameBytes(at, wanted[i])) from[i] = at;
    };
    for (size_t i = 1; i < wanted.size(); ++i)
        if (from[i - 1] >= 0) probe(i, from[i - 1] + wanted[i - 1].length);
    for (size_t i = wanted.size(); i-- > 1;)
        if (from[i] >= 0) probe(i - 1, from[i] - wanted[i - 1].length);
    return from;
}

}  // namespace

CellPlan planDelta(const FileIndex& wanted, const std::vector<ContentChunk>& old, const SameBytesAt& sameBytes,
                   std::int64_t grid) {
    const auto matches = matchChunks(wanted.chunks, old, sameBytes);
    CellPlan plan;
    const auto cells = static_cast<size_t>((wanted.size + grid - 1) / grid);
    plan.cells.resize(cells);
    plan.travel.assign(cells, 0);
    auto add = [&](Segment op) {
        const auto cell = static_cast<size_t>(op.at / grid);
        auto& ops = plan.cells[cell];
        if (op.fetched()) plan.travel[cell] += op.length;
        if (!ops.empty()) {
            auto& last = ops.back();
            const bool adjacent = last.at + last.length == op.at;
            if (adjacent && last.fetched() && op.fetched()) return void(last.length += op.length);
            if (adjacent && !last.fetched() && !op.fetched() && last.from + last.length == op.from)
                return void(last.length += op.length);
        }
        ops.push_back(op);
    };
    for (size_t i = 0; i < wanted.chunks.size(); ++i) {
        const auto& c = wanted.chunks[i];
        const std::int64_t from = matches[i];
        // A chunk across a grid boundary is two ops, one in each chunk of the grid.
        for (std::int64_t at = c.offset, end = c.offset + c.length; at < end;) {
            const std::int64_t stop = std::min(end, (at / grid + 1) * grid);
            add({at, stop - at, from < 0 ? -1 : from + (at - c.offset)});
            at = stop;
        }
    }
    return plan;
}

}  // namespace vesk
