// Plane refinement after the RANSAC search: merge of similar planes, split into connected components,
// the minimum row and column span and removal of planes enclosed by larger ones.
#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <limits>
#include <vector>

namespace {

inline bool IsGridIndex(int32_t idx, int cellCount) { return idx >= 0 && idx < cellCount; }

// Median, minimum and maximum height of the plane's points. A plane without a point in the grid gets NaN
// throughout, so it neither merges nor receives a merge.
SPlaneZStats ComputeZStats(const SPlane& plane, const SQorvPointXYZ* points, int cellCount)
{
    std::vector<float> zValues;
    zValues.reserve(plane.indices.size());
    for (int32_t idx : plane.indices) {
        if (IsGridIndex(idx, cellCount)) zValues.push_back(points[idx].z);
    }
    if (zValues.empty()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return SPlaneZStats{nan, nan, nan};
    }
    std::sort(zValues.begin(), zValues.end());
    const size_t m = zValues.size();
    SPlaneZStats stats;
    stats.medianZ = (m % 2 == 0) ? (zValues[m / 2 - 1] + zValues[m / 2]) / 2.0f : zValues[(m - 1) / 2];
    stats.minZ = zValues.front();
    stats.maxZ = zValues.back();
    return stats;
}

// Earlier plane that plane i merges into, or -1: the qualifying plane with the largest |normal dot|, the
// earliest one on ties.
int FindMergeTarget(const std::vector<SPlane>& planes, const std::vector<SPlaneZStats>& planeStats,
                    const std::vector<bool>& merged, size_t i, float maxZStep, float& bestDot)
{
    int target = -1;
    bestDot = 0.0f;
    const SPlane& pi = planes[i];
    for (size_t j = 0; j < i; ++j) {
        if (merged[j]) continue;
        const SPlane& pj = planes[j];
        const float normalDot = std::fabs((pi.a * pj.a + pi.b * pj.b) + pi.c * pj.c);
        if (!(normalDot >= kMinMergeNormalDot)) continue;
        const float tolerance = std::max((planeStats[j].maxZ - planeStats[j].minZ) * kMergeRangeFraction,
                                         maxZStep * kMergeStepFactor);
        if (!(std::fabs(planeStats[i].medianZ - planeStats[j].medianZ) <= tolerance)) continue;
        if (target < 0 || normalDot > bestDot) {
            target = static_cast<int>(j);
            bestDot = normalDot;
        }
    }
    return target;
}

// Visits the 4-connected patches of the plane's points; each patch lists its indices in breadth-first order.
std::vector<std::vector<int>> LabelComponents(const SPlane& plane, int rows, int cols)
{
    const int cellCount = rows * cols;
    std::vector<bool> mask(static_cast<size_t>(cellCount), false);
    for (int32_t idx : plane.indices) {
        if (IsGridIndex(idx, cellCount)) mask[idx] = true;
    }
    std::vector<int> label(static_cast<size_t>(cellCount), -1);
    std::vector<std::vector<int>> components;
    const auto& dr = kNeighborDr;
    const auto& dc = kNeighborDc;
    for (int32_t start : plane.indices) {
        if (!IsGridIndex(start, cellCount) || label[start] != -1) continue;
        const int id = static_cast<int>(components.size());
        components.emplace_back();
        label[start] = id;
        std::deque<int> q;
        q.push_back(start);
        while (!q.empty()) {
            const int cur = q.front();
            q.pop_front();
            components[id].push_back(cur);
            const int row = cur / cols;
            const int col = cur % cols;
            for (int k = 0; k < 4; ++k) {
                const int nr = row + dr[k];
                const int nc = col + dc[k];
                if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const int nIdx = nr * cols + nc;
                if (mask[nIdx] && label[nIdx] == -1) {
                    label[nIdx] = id;
                    q.push_back(nIdx);
                }
            }
        }
    }
    return components;
}

// Bounding box and per-row column extents of one plane.
void BuildRowExtents(const SPlane& plane, int rows, int cols, SGridBBox& bbox, std::vector<SRowColRange>& ranges)
{
    const int cellCount = rows * cols;
    bbox = SGridBBox{rows, -1, cols, -1};
    ranges.assign(static_cast<size_t>(rows), SRowColRange{});
    for (int32_t idx : plane.indices) {
        if (!IsGridIndex(idx, cellCount)) continue;
        const int r = idx / cols;
        const int col = idx % cols;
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

bool HasInsufficientSpan::operator()(const SPlane& plane) const
{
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
    std::cout << "  Filtering plane (" << plane.pointCount << " pts): rowSpan=" << rowSpan << ", colSpan=" << colSpan
              << " (need >= 3x3)" << std::endl;
    return true;
}

void MergeSimilarPlanes(std::vector<SPlane>& planes, const SQorvPointXYZ* points, int rows, int cols,
                        const SRansacParams& params)
{
    std::stable_sort(planes.begin(), planes.end(), ComparePlanesByPointCount());

    const int cellCount = rows * cols;
    std::vector<SPlaneZStats> planeStats;
    planeStats.reserve(planes.size());
    for (const SPlane& plane : planes) planeStats.push_back(ComputeZStats(plane, points, cellCount));

    std::vector<bool> merged(planes.size(), false);
    for (size_t i = 1; i < planes.size(); ++i) {
        float normalDot = 0.0f;
        const int target = FindMergeTarget(planes, planeStats, merged, i, params.maxZStep, normalDot);
        if (target < 0) continue;
        SPlane& into = planes[target];
        SPlane& from = planes[i];
        std::cout << "  Merging small plane (" << from.pointCount << " pts, medZ=" << planeStats[i].medianZ
                  << ") into plane (" << into.pointCount << " pts, medZ=" << planeStats[target].medianZ
                  << "), normalDot=" << normalDot << std::endl;
        into.indices.insert(into.indices.end(), from.indices.begin(), from.indices.end());
        into.pointCount += from.pointCount;
        planeStats[target].minZ = std::min(planeStats[target].minZ, planeStats[i].minZ);
        planeStats[target].maxZ = std::max(planeStats[target].maxZ, planeStats[i].maxZ);
        merged[i] = true;
    }

    std::vector<SPlane> finalPlanes;
    finalPlanes.reserve(planes.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        if (!merged[i]) finalPlanes.push_back(std::move(planes[i]));
    }
    planes = std::move(finalPlanes);
    std::cout << "[RANSAC] After merge: " << planes.size() << " planes" << std::endl;
}

void SplitPlanesIntoComponents(std::vector<SPlane>& planes, int rows, int cols, const SRansacParams& params)
{
    std::vector<SPlane> splitPlanes;
    for (size_t k = 0; k < planes.size(); ++k) {
        SPlane& parent = planes[k];
        std::vector<std::vector<int>> components = LabelComponents(parent, rows, cols);
        if (components.size() == 1) {
            splitPlanes.push_back(std::move(parent));
            continue;
        }
        std::cout << "  Plane " << (k + 1) << ": split into " << components.size() << " connected components"
                  << std::endl;
        for (size_t id = 0; id < components.size(); ++id) {
            SPlane part;
            part.a = parent.a;
            part.b = parent.b;
            part.c = parent.c;
            part.d = parent.d;
            part.normalAngle = parent.normalAngle;
            part.indices = std::move(components[id]);
            part.pointCount = static_cast<int32_t>(part.indices.size());
            std::cout << "    Component " << (id + 1) << ": " << part.pointCount << " points" << std::endl;
            if (part.pointCount >= params.minPlanePoints) {
                splitPlanes.push_back(std::move(part));
            } else {
                std::cout << "    Component " << (id + 1) << ": skipped (below minPlanePoints="
                          << params.minPlanePoints << ")" << std::endl;
            }
        }
    }
    planes = std::move(splitPlanes);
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
        std::cout << "[RANSAC] Removed " << removed << " planes with insufficient row/col span, " << planes.size()
                  << " remaining" << std::endl;
    }
}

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
            std::cout << "  Plane containment: removing plane (" << planes[j].pointCount
                      << " pts) enclosed inside plane (" << planes[i].pointCount << " pts)" << std::endl;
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
        std::cout << "[RANSAC] Removed " << removed << " contained planes, " << planes.size() << " remaining"
                  << std::endl;
    }
}
