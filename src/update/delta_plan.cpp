/*
 * Works out how to build a wanted file from pieces of an old one. planDelta looks up each wanted
 * chunk by digest among the old chunks and writes copy or fetch operations into cells of `grid`
 * bytes, adding up each cell's fetched bytes in `travel`. The two travel methods read those sums
 * to give the total and the part already done.
 */
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "update/delta.h"

namespace vesk {
namespace {

struct DigestHash {
    size_t operator()(const Digest& d) const {
        size_t h;
        std::memcpy(&h, d.data(), sizeof h);  // already uniformly spread
        return h;
    }
};

}  // namespace

std::int64_t deltaPlan::travelTotal() const { return std::accumulate(travel.begin(), travel.end(), std::int64_t{0}); }

std::int64_t deltaPlan::travelDone(const std::vector<bool>& complete, const std::vector<std::int64_t>& received) const {
    std::int64_t n = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i < complete.size() && complete[i]) {
            n += travel[i];
            continue;
        }
        if (i >= received.size() || received[i] <= 0 || chunks[i].empty()) continue;
        // Received bytes count from the cell's first operation, copied ones included. With a copy
        // of 0-100, a fetch of 100-300 and 150 received, only 50 are added.
        const std::int64_t upTo = chunks[i].front().at + received[i];
        for (const auto& op : chunks[i])
            if (op.fetched() && op.at < upTo) n += std::min(op.length, upTo - op.at);
    }
    return n;
}

deltaPlan planDelta(const deltaIndex& wanted, const std::vector<ContentChunk>& old, std::int64_t grid) {
    std::unordered_map<Digest, std::int64_t, DigestHash> have;
    have.reserve(old.size());
    // For a repeated digest, emplace keeps the first offset.
    for (const auto& c : old) have.emplace(c.sha256, c.offset);

    deltaPlan plan;
    const auto cells = static_cast<size_t>((wanted.size + grid - 1) / grid);
    plan.chunks.resize(cells);
    plan.travel.assign(cells, 0);
    auto add = [&](deltaOp op) {
        const auto cell = static_cast<size_t>(op.at / grid);
        auto& ops = plan.chunks[cell];
        if (op.fetched()) plan.travel[cell] += op.length;
        if (!ops.empty()) {
            auto& last = ops.back();
            const bool adjacent = last.at + last.length == op.at;
            if (adjacent && last.fetched() && op.fetched()) return void(last.length += op.length);
            // Copies join only when their old bytes are contiguous too, since one operation has a
            // single `from`.
            if (adjacent && !last.fetched() && !op.fetched() && last.from + last.length == op.from)
                return void(last.length += op.length);
        }
        ops.push_back(op);
    };
    for (const auto& c : wanted.chunks) {
        auto match = have.find(c.sha256);
        const std::int64_t from = match == have.end() ? -1 : match->second;
        // A chunk across a grid boundary is two ops, one in each chunk of the grid.
        for (std::int64_t at = c.offset, end = c.offset + c.length; at < end;) {
            // With grid 4, a chunk at 3 of length 6 becomes 3-4, 4-8 and 8-9; if found at old
            // offset 20, they copy from 20, 21 and 25.
            const std::int64_t stop = std::min(end, (at / grid + 1) * grid);
            add({at, stop - at, from < 0 ? -1 : from + (at - c.offset)});
            at = stop;
        }
    }
    return plan;
}

}  // namespace vesk
