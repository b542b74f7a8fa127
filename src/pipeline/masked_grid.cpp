// The masked grid of one plane, rebuilt in one buffer from plane to plane.
#include "pipeline/masked_grid.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Empties the cells that the previous plane filled; the first use sizes the buffer, every cell empty.
void ClearPreviousPlane(int cellCount, SMaskedGrid& grid)
{
    const SQorvPointXYZ invalidPt{};
    if (grid.cells.size() != static_cast<size_t>(cellCount)) {
        grid.cells.assign(static_cast<size_t>(cellCount), invalidPt);
    } else {
        for (const std::pair<int32_t, int32_t>& run : grid.filledRuns) {
            std::fill_n(grid.cells.begin() + run.first, run.second, invalidPt);
        }
    }
    grid.filledRuns.clear();
    grid.box = SCellBox{0, -1, 0, -1};
}

// Copies the cells first to last (inside the grid) and widens the box by them.
void FillRun(const SQorvPointXYZ* points, int cols, int32_t first, int32_t last, SMaskedGrid& grid)
{
    const size_t runLength = static_cast<size_t>(last - first + 1);
    std::memcpy(grid.cells.data() + first, points + first, sizeof(SQorvPointXYZ) * runLength);
    grid.filledRuns.push_back({first, static_cast<int32_t>(runLength)});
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

void BuildMaskedGrid(const SQorvPointXYZ* points, int rows, int cols, const SPlane& plane, SMaskedGrid& grid)
{
    const int cellCount = rows * cols;
    ClearPreviousPlane(cellCount, grid);
    // Planes keep their indices in ascending order: each run of consecutive cells is copied in one go. Indices
    // in any other order are copied one by one, each its own run.
    const std::vector<int32_t>& indices = plane.indices;
    size_t i = 0;
    while (i < indices.size()) {
        size_t j = i + 1;
        while (j < indices.size() && indices[j - 1] < cellCount - 1 && indices[j] == indices[j - 1] + 1) ++j;
        const int32_t lo = std::max(indices[i], 0);
        const int32_t hi = std::min(indices[j - 1], cellCount - 1);
        if (lo <= hi) FillRun(points, cols, lo, hi, grid);
        i = j;
    }
}
