// One plane's cells of a grid, read as the plane's masked grid without copying it: a cell of the plane holds
// the grid's point, every other cell the zero point. The boundary scans and the ring of the hole fit read a
// plane this way, so that a detection touches a bit per cell instead of a full copy of the grid.
#ifndef TALVOR_BOUNDARY_PLANE_CELLS_H
#define TALVOR_BOUNDARY_PLANE_CELLS_H

#include "core/core.h"

#include <cstdint>

// Cells per word of a plane's cell bits.
constexpr int64_t kPlaneBitsPerWord = 64;

struct SPlaneCells {
    const SQorvPointXYZ* points = nullptr; // the grid, row-major
    // Bit idx % 64 of word idx / 64 is set when cell idx is the plane's. nullptr: every cell is, so points is
    // read as it stands (a masked grid of its own).
    const uint64_t* planeBits = nullptr;
};

// The two cell tests of a plane's cells, for loops that pick theirs once: every cell, or the cells whose bit
// is set (idx >= 0).
struct SEveryCellTest {
    bool operator()(int64_t) const { return true; }
};

struct SCellBitTest {
    const uint64_t* bits;
    bool operator()(int64_t idx) const
    {
        const uint64_t cell = static_cast<uint64_t>(idx);
        const uint64_t bitsPerWord = static_cast<uint64_t>(kPlaneBitsPerWord);
        return ((bits[cell / bitsPerWord] >> (cell % bitsPerWord)) & 1u) != 0;
    }
};

// True when cell idx (>= 0) is one of the plane's cells.
inline bool HoldsCell(const SPlaneCells& cells, int64_t idx)
{
    return !cells.planeBits || SCellBitTest{cells.planeBits}(idx);
}

// The masked grid's point at cell idx: the grid's point for a cell of the plane, the zero point otherwise.
inline SQorvPointXYZ MaskedCell(const SPlaneCells& cells, int64_t idx)
{
    return HoldsCell(cells, idx) ? cells.points[idx] : SQorvPointXYZ{{0.0f, 0.0f, 0.0f, 0.0f}};
}

#endif // TALVOR_BOUNDARY_PLANE_CELLS_H
