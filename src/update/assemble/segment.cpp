/*
 * Accounts for which bytes of a chunked file must be fetched and how many of those are already
 * here, keeping each cell's travel equal to the sum of its fetched segments.
 */
#include "update/assemble/segment.h"

#include <algorithm>
#include <numeric>

namespace vesk {

CellPlan plainCells(std::int64_t size, std::int64_t grid) {
    CellPlan plan;
    for (std::int64_t at = 0; at < size; at += grid) {
        const std::int64_t length = std::min(grid, size - at);
        plan.cells.push_back({Segment{at, length}});
        plan.travel.push_back(length);
    }
    return plan;
}

std::int64_t CellPlan::travelTotal() const { return std::accumulate(travel.begin(), travel.end(), std::int64_t{0}); }

std::int64_t CellPlan::travelDone(const std::vector<bool>& complete, const std::vector<std::int64_t>& received) const {
    std::int64_t n = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i < complete.size() && complete[i]) {
            n += travel[i];
            continue;
        }
        if (i >= received.size() || received[i] <= 0 || cells[i].empty()) continue;
        // `received` runs from the cell's start across copied segments too, so only its overlap
        // with fetched ones is travel: with 10 bytes copied, then 20 fetched, 15 received count as
        // 5.
        const std::int64_t upTo = cells[i].front().at + received[i];
        for (const auto& s : cells[i])
            if (s.fetched() && s.at < upTo) n += std::min(s.length, upTo - s.at);
    }
    return n;
}

size_t CellPlan::fetchInstead(size_t cell, size_t segment, std::int64_t from, std::int64_t to) {
    auto& list = cells[cell];
    // Taken by value, since the erase below removes the original. Fetching [110, 130) of a copy at
    // 100, 50 long, from 900, leaves 10 bytes from 900, 20 fetched and 20 from 930.
    const Segment copy = list[segment];
    std::vector<Segment> split;
    if (from > copy.at) split.push_back({copy.at, from - copy.at, copy.from});
    const size_t fetched = segment + split.size();
    split.push_back({from, to - from, -1});
    if (const std::int64_t end = copy.at + copy.length; to < end)
        split.push_back({to, end - to, copy.from + (to - copy.at)});
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(segment));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(segment), split.begin(), split.end());
    travel[cell] += to - from;
    return fetched;
}

}  // namespace vesk
