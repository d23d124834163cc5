#pragma once
// A chunked file is built cell by cell: 16 MiB each, the unit its record
// (`.part.json`) keeps. Each cell is a list of segments in order, each with
// one source: a range of a seed (update/assemble/seed.h), checked chunk by
// chunk as it is copied, or the same range of the plain file on a source.
// What the cell's record already vouches for is in place and skipped,
// whatever its source.
#include <cstdint>
#include <string>
#include <vector>

#include "update/chunks/chunker.h"

namespace vesk {

// Bytes [at, at + length) of the file: those of offset `from` of the seed, or
// fetched when `from` is negative.
struct Segment {
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t from = -1;
    bool fetched() const { return from < 0; }
};

struct CellPlan {
    std::vector<std::vector<Segment>> cells;  // per 16 MiB cell of the file
    std::vector<std::int64_t> travel;         // bytes fetched per cell
    // The seed the copied segments come from; none for a file fetched whole.
    std::string seedPath;
    bool seedIsSpare = false;         // a moved-aside partial file, removed once the file is in place
    bool copiesPlaced = false;        // the copied segments were written while the seed was chunked
    std::vector<ContentChunk> built;  // the file's chunks: every copied one is checked against them

    bool seeded() const { return !seedPath.empty(); }
    std::int64_t travelTotal() const;
    // Travel already in the partial file: all of the cells marked complete,
    // and of the others what lies in the bytes `received` from their start.
    std::int64_t travelDone(const std::vector<bool>& complete, const std::vector<std::int64_t>& received) const;
    // Bytes [from, to) of copied segment `segment` of cell `cell` are fetched
    // instead: the segment is split around them. Returns the index of the
    // fetched segment.
    size_t fetchInstead(size_t cell, size_t segment, std::int64_t from, std::int64_t to);
};

// A `size`-byte file fetched as it is: one plain segment per `grid` cell.
CellPlan plainCells(std::int64_t size, std::int64_t grid);

}  // namespace vesk
