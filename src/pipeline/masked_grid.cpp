// The masked grid of one plane, rebuilt in one record from plane to plane.
#include "pipeline/masked_grid.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Sets (value true) or clears the bits of the count cells from first on.
void SetCellBits(std::vector<uint64_t>& bits, int32_t first, int32_t count, bool value)
{
    const uint64_t kAllBits = ~uint64_t{0};
    const uint64_t end = static_cast<uint64_t>(first) + static_cast<uint64_t>(count);
    uint64_t cell = static_cast<uint64_t>(first);
    while (cell < end) {
        const uint64_t bit = cell % kPlaneBitsPerWord;
        const uint64_t span = std::min<uint64_t>(kPlaneBitsPerWord - bit, end - cell);
        const uint64_t mask = (span == kPlaneBitsPerWord ? kAllBits : (uint64_t{1} << span) - 1) << bit;
        uint64_t& word = bits[static_cast<size_t>(cell / kPlaneBitsPerWord)];
        word = value ? (word | mask) : (word & ~mask);
        cell += span;
    }
}

// Empties the cells that the previous plane filled; the first use sizes the bits, every cell outside the
// plane. The copy is kept only with copyCells, sized likewise on its first use.
void ClearPreviousPlane(int cellCount, bool copyCells, SMaskedGrid& grid)
{
    const size_t wordCount = (static_cast<size_t>(cellCount) + kPlaneBitsPerWord - 1) / kPlaneBitsPerWord;
    const bool bitsSized = grid.planeBits.size() == wordCount;
    const bool cellsSized = grid.cells.size() == static_cast<size_t>(cellCount);
    if (!bitsSized) grid.planeBits.assign(wordCount, 0);
    const SQorvPointXYZ invalidPt{};
    if (!copyCells) {
        grid.cells.clear();
    } else if (!cellsSized) {
        grid.cells.assign(static_cast<size_t>(cellCount), invalidPt);
    }
    for (const std::pair<int32_t, int32_t>& run : grid.filledRuns) {
        if (bitsSized) SetCellBits(grid.planeBits, run.first, run.second, false);
        if (copyCells && cellsSized) std::fill_n(grid.cells.begin() + run.first, run.second, invalidPt);
    }
    grid.filledRuns.clear();
    grid.box = SCellBox{0, -1, 0, -1};
}

// Marks the cells first to last (inside the grid), copies them when the copy is kept, and widens the box by
// them.
void FillRun(const SQorvPointXYZ* points, int cols, int32_t first, int32_t last, bool copyCells, SMaskedGrid& grid)
{
    const int32_t runLength = last - first + 1;
    SetCellBits(grid.planeBits, first, runLength, true);
    if (copyCells) {
        std::memcpy(grid.cells.data() + first, points + first, sizeof(SQorvPointXYZ) * static_cast<size_t>(runLength));
    }
    grid.filledRuns.push_back({first, runLength});
    const int firstRow = first / cols;
    const int lastRow = last / cols;
    // A run over more than one row reaches both the last and the first column.
    const int firstCol = firstRow == lastRow ? first % cols : 0;
    const int lastCol = firstRow == lastRow ? last % cols : cols - 1;
    SCellBox& box = grid.box;
    if (box.firstRow > box.lastRow) {
        box = SCellBox{firstRow, lastRow, firstCol, lastCol};
        return;
    }
    box.firstRow = std::min(box.firstRow, firstRow);
    box.lastRow = std::max(box.lastRow, lastRow);
    box.firstCol = std::min(box.firstCol, firstCol);
    box.lastCol = std::max(box.lastCol, lastCol);
}

} // namespace

void BuildMaskedGrid(const SQorvPointXYZ* points, int rows, int cols, const SPlane& plane, bool copyCells,
                     SMaskedGrid& grid)
{
    const int cellCount = rows * cols;
    ClearPreviousPlane(cellCount, copyCells, grid);
    // Planes keep their indices in ascending order: each run of consecutive cells is filled in one go. Indices
    // in any other order are filled one by one, each its own run.
    const std::vector<int32_t>& indices = plane.indices;
    size_t i = 0;
    while (i < indices.size()) {
        size_t j = i + 1;
        while (j < indices.size() && indices[j - 1] < cellCount - 1 && indices[j] == indices[j - 1] + 1) ++j;
        const int32_t lo = std::max(indices[i], 0);
        const int32_t hi = std::min(indices[j - 1], cellCount - 1);
        if (lo <= hi) FillRun(points, cols, lo, hi, copyCells, grid);
        i = j;
    }
}

SPlaneCells MaskedGridCells(const SQorvPointXYZ* points, const SMaskedGrid& grid)
{
    SPlaneCells cells;
    cells.points = points;
    cells.planeBits = grid.planeBits.data();
    return cells;
}
