// The masked grid of one plane: a copy of the grid that keeps only the plane's cells, every other cell holding
// the zero point. One buffer serves every plane of a detection: building the next plane's grid clears only the
// cells that the previous plane filled, so the cost follows the planes' sizes rather than the grid's.
#ifndef TALVOR_PIPELINE_MASKED_GRID_H
#define TALVOR_PIPELINE_MASKED_GRID_H

#include "boundary/boundary.h"
#include "core/core.h"

#include <cstdint>
#include <vector>

struct SMaskedGrid {
    std::vector<SQorvPointXYZ> cells; // rows x cols cells, row-major
    // The runs of consecutive cells (first cell, cell count) that the current plane filled.
    std::vector<std::pair<int32_t, int32_t>> filledRuns;
    SCellBox box{0, -1, 0, -1}; // the rows and columns that hold the current plane's cells; empty for none
};

// Makes grid the masked grid of plane over the rows x cols grid points. Indices outside the grid are ignored.
void BuildMaskedGrid(const SQorvPointXYZ* points, int rows, int cols, const SPlane& plane, SMaskedGrid& grid);

#endif // TALVOR_PIPELINE_MASKED_GRID_H
