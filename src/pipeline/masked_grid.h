// The masked grid of one plane: the grid with only the plane's cells kept, every other cell holding the zero
// point. The stages read it through the plane's cell bits over the caller's grid (a bit per cell); the copy
// itself is built only when asked for, for onMaskedCloud. One record serves every plane of a detection:
// building the next plane's grid clears only the cells that the previous plane filled, so the cost follows
// the planes' sizes rather than the grid's.
#ifndef TALVOR_PIPELINE_MASKED_GRID_H
#define TALVOR_PIPELINE_MASKED_GRID_H

#include "boundary/boundary.h"
#include "core/core.h"

#include <cstdint>
#include <vector>

struct SMaskedGrid {
    std::vector<uint64_t> planeBits;  // the current plane's cells inside the grid, as SPlaneCells reads them
    std::vector<SQorvPointXYZ> cells; // the copy, rows x cols cells, row-major; empty when not asked for
    // The runs of consecutive cells (first cell, cell count) that the current plane filled.
    std::vector<std::pair<int32_t, int32_t>> filledRuns;
    SCellBox box{0, -1, 0, -1}; // the rows and columns that hold the current plane's cells; empty for none
};

// Makes grid the masked grid of plane over the rows x cols grid points: its cell bits and box, and with
// copyCells its copy in cells. Indices outside the grid are ignored.
void BuildMaskedGrid(const SQorvPointXYZ* points, int rows, int cols, const SPlane& plane, bool copyCells,
                     SMaskedGrid& grid);

// The masked grid as the stages read it: the grid's points through the plane's cell bits.
SPlaneCells MaskedGridCells(const SQorvPointXYZ* points, const SMaskedGrid& grid);

#endif // TALVOR_PIPELINE_MASKED_GRID_H
