// Span filter: planes must touch at least kMinPlaneSpan grid rows and columns.
#include "planes/plane_refine.h"

#include "core/console.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

bool HasInsufficientSpan::operator()(const SPlane& plane) const
{
    // Quick acceptance. Any indices bound the spans from below: the first and the last index usually lie rows
    // apart, else the smallest and the largest one (the quotient grows with the index) show the row span; three
    // distinct columns usually show up within the first few indices.
    if (!plane.indices.empty()) {
        auto rowsApart = [this](int32_t p, int32_t q) {
            return std::llabs(static_cast<long long>(q / cols) - static_cast<long long>(p / cols)) + 1;
        };
        bool manyRows = rowsApart(plane.indices.front(), plane.indices.back()) >= kMinPlaneSpan;
        if (!manyRows) {
            const auto minMax = std::minmax_element(plane.indices.begin(), plane.indices.end());
            manyRows = rowsApart(*minMax.first, *minMax.second) >= kMinPlaneSpan;
        }
        if (manyRows) {
            int minCol = cols;
            int maxCol = -1;
            for (int32_t idx : plane.indices) {
                const int col = idx % cols;
                minCol = std::min(minCol, col);
                maxCol = std::max(maxCol, col);
                if (maxCol - minCol + 1 >= kMinPlaneSpan) return false;
            }
        }
    }
    int minRow = rows;
    int maxRow = -1;
    int minCol = cols;
    int maxCol = -1;
    for (int32_t idx : plane.indices) {
        const int r = idx / cols;
        const int col = idx % cols;
        if (r < minRow) minRow = r;
        if (r > maxRow) maxRow = r;
        if (col < minCol) minCol = col;
        if (col > maxCol) maxCol = col;
    }
    const int rowSpan = maxRow - minRow + 1;
    const int colSpan = maxCol - minCol + 1;
    if (rowSpan >= kMinPlaneSpan && colSpan >= kMinPlaneSpan) return false;
    SConsoleLine() << "  Filtering plane (" << plane.pointCount << " pts): rowSpan=" << rowSpan
                   << ", colSpan=" << colSpan << " (need >= 3x3)";
    return true;
}

void FilterPlanesBySpan(std::vector<SPlane>& planes, int rows, int cols)
{
    const HasInsufficientSpan hasInsufficientSpan{cols, rows};
    // Stable compaction that evaluates the test exactly once per plane, in list order.
    size_t kept = 0;
    for (size_t i = 0; i < planes.size(); ++i) {
        if (hasInsufficientSpan(planes[i])) continue;
        if (kept != i) planes[kept] = std::move(planes[i]);
        ++kept;
    }
    const int removed = static_cast<int>(planes.size() - kept);
    planes.erase(planes.begin() + static_cast<std::ptrdiff_t>(kept), planes.end());
    if (removed > 0) {
        SConsoleLine() << "[RANSAC] Removed " << removed << " planes with insufficient row/col span, " << planes.size()
                       << " remaining";
    }
}

