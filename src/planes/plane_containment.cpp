// Removal of planes that lie, row by row, within the column extent of a plane with more points.
#include "planes/grid_walk.h"
#include "planes/plane_refine.h"

#include "core/console.h"

#include <cstdint>
#include <vector>

namespace {

// Grid bounding box of one plane.
struct SGridBBox {
    int minRow;
    int maxRow;
    int minCol;
    int maxCol;
};

// Column extent of one plane on one grid row; -1 in both means no point on that row.
struct SRowColRange {
    int minCol = -1;
    int maxCol = -1;
};

// Bounding box and per-row column extents of one plane.
void BuildRowExtents(const SPlane& plane, int rows, int cols, SGridBBox& bbox, std::vector<SRowColRange>& ranges)
{
    const int cellCount = rows * cols;
    bbox = SGridBBox{rows, -1, cols, -1};
    ranges.assign(static_cast<size_t>(rows), SRowColRange{});
    const SGridDivider divider(cols);
    for (int32_t idx : plane.indices) {
        if (!IsGridIndex(idx, cellCount)) continue;
        int r = 0;
        int col = 0;
        divider.Split(idx, r, col);
        if (r < bbox.minRow) bbox.minRow = r;
        if (r > bbox.maxRow) bbox.maxRow = r;
        if (col < bbox.minCol) bbox.minCol = col;
        if (col > bbox.maxCol) bbox.maxCol = col;
        SRowColRange& range = ranges[r];
        if (range.minCol < 0 || range.minCol > col) range.minCol = col;
        if (col > range.maxCol) range.maxCol = col;
    }
}

// True when plane j has fewer points than plane i and lies, row by row, within i's column extent.
bool IsEnclosedIn(const SPlane& pj, const SGridBBox& bj, const std::vector<SRowColRange>& rj, const SPlane& pi,
                  const SGridBBox& bi, const std::vector<SRowColRange>& ri)
{
    if (!(pj.pointCount < pi.pointCount)) return false;
    if (bj.minRow < bi.minRow || bj.maxRow > bi.maxRow || bj.minCol < bi.minCol || bj.maxCol > bi.maxCol) {
        return false;
    }
    for (int r = bj.minRow; r <= bj.maxRow; ++r) {
        if (rj[r].minCol < 0) continue;
        if (ri[r].minCol < 0 || ri[r].minCol > rj[r].minCol || rj[r].maxCol > ri[r].maxCol) return false;
    }
    return true;
}

} // namespace

void RemoveContainedPlanes(std::vector<SPlane>& planes, int rows, int cols)
{
    const size_t n = planes.size();
    std::vector<SGridBBox> bboxes(n);
    std::vector<std::vector<SRowColRange>> rowColRange(n);
    for (size_t p = 0; p < n; ++p) BuildRowExtents(planes[p], rows, cols, bboxes[p], rowColRange[p]);

    std::vector<bool> contained(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (contained[i]) continue;
        for (size_t j = 0; j < n; ++j) {
            if (j == i || contained[j]) continue;
            if (!IsEnclosedIn(planes[j], bboxes[j], rowColRange[j], planes[i], bboxes[i], rowColRange[i])) continue;
            SConsoleLine() << "  Plane containment: removing plane (" << planes[j].pointCount
                           << " pts) enclosed inside plane (" << planes[i].pointCount << " pts)";
            contained[j] = true;
        }
    }

    std::vector<SPlane> filteredPlanes;
    filteredPlanes.reserve(n);
    for (size_t p = 0; p < n; ++p) {
        if (!contained[p]) filteredPlanes.push_back(std::move(planes[p]));
    }
    const int removed = static_cast<int>(n - filteredPlanes.size());
    planes = std::move(filteredPlanes);
    if (removed > 0) {
        SConsoleLine() << "[RANSAC] Removed " << removed << " contained planes, " << planes.size() << " remaining";
    }
}
