// Plane refinement after the RANSAC search: merge of similar planes, split into connected components,
// the minimum row and column span and removal of planes enclosed by larger ones.
#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

namespace {

inline bool IsGridIndex(int32_t idx, int cellCount) { return idx >= 0 && idx < cellCount; }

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

// First position in [from, to) whose bit is set (wanted = true) or clear, or to when there is none.
int64_t FindBit(const std::vector<uint64_t>& bits, int64_t from, int64_t to, bool wanted)
{
    while (from < to) {
        uint64_t word = bits[static_cast<size_t>(from >> 6)];
        if (!wanted) word = ~word;
        word &= ~0ull << (from & 63);
        if (word != 0) return std::min(to, (from & ~int64_t{63}) + __builtin_ctzll(word));
        from = (from | 63) + 1;
    }
    return to;
}

// Connected patches from the runs of consecutive cells on the grid rows, added row by row and in column order
// within a row: runs on neighbouring rows that share a column are joined by union-find.
struct SRunComponents {
    struct SRun {
        int row;
        int first; // columns
        int last;
    };
    std::vector<SRun> runs;
    std::vector<size_t> parent;
    size_t rowBegin = 0;  // first run of the row being added
    size_t prevBegin = 0; // first run of the row above it, or rowBegin when that row has none
    size_t unions = 0;

    void AddRun(int row, int first, int last)
    {
        if (runs.empty() || row != runs.back().row) StartRow(row);
        runs.push_back(SRun{row, first, last});
        parent.push_back(parent.size());
    }

    size_t Count()
    {
        JoinRows();
        return runs.size() - unions;
    }

private:
    size_t Find(size_t i)
    {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }

    void StartRow(int row)
    {
        JoinRows();
        const bool adjacent = !runs.empty() && runs.back().row == row - 1;
        prevBegin = adjacent ? rowBegin : runs.size();
        rowBegin = runs.size();
    }

    // Joins the runs of the current row with overlapping runs of the row above; both lists are in column order.
    void JoinRows()
    {
        size_t i = prevBegin;
        size_t j = rowBegin;
        while (i < rowBegin && j < runs.size()) {
            if (runs[i].first <= runs[j].last && runs[j].first <= runs[i].last) {
                const size_t ri = Find(i);
                const size_t rj = Find(j);
                if (ri != rj) {
                    parent[std::max(ri, rj)] = std::min(ri, rj);
                    ++unions;
                }
            }
            if (runs[i].last < runs[j].last) {
                ++i;
            } else {
                ++j;
            }
        }
        prevBegin = rowBegin;
    }
};

// True when the indices are strictly ascending grid indices, as the search makes them.
bool IsStrictlyAscendingInGrid(const std::vector<int32_t>& indices, int cellCount)
{
    if (indices.empty()) return true;
    if (indices.front() < 0 || indices.back() >= cellCount) return false;
    // Chunks without an exit inside, so that the comparisons can be vectorised.
    const int32_t* p = indices.data();
    const size_t n = indices.size();
    for (size_t begin = 1; begin < n; begin += 4096) {
        const size_t end = std::min(n, begin + 4096);
        int ascending = 1;
        for (size_t i = begin; i < end; ++i) ascending &= (p[i - 1] < p[i]) ? 1 : 0;
        if (!ascending) return false;
    }
    return true;
}

// Runs straight from the indices when they are strictly ascending grid indices; false (adding nothing)
// otherwise. In such a list entries i and j are consecutive cells all the way exactly when they differ by
// j - i, so a run's end is found by one test at the row's end or a binary search, not entry by entry.
bool AddRunsOfSortedIndices(const std::vector<int32_t>& indices, int rows, int cols, SRunComponents& components)
{
    if (!IsStrictlyAscendingInGrid(indices, rows * cols)) return false;
    const SGridDivider divider(cols);
    const int32_t* p = indices.data();
    const int64_t n = static_cast<int64_t>(indices.size());
    auto unbroken = [p](int64_t i, int64_t len) { return p[i + len - 1] - p[i] == len - 1; };
    for (int64_t i = 0; i < n;) {
        int row = 0;
        int col = 0;
        divider.Split(p[i], row, col);
        const int64_t maxLen = std::min<int64_t>(cols - col, n - i);
        int64_t len = maxLen;
        if (!unbroken(i, maxLen)) {
            int64_t lo = 1;
            int64_t hi = maxLen - 1;
            while (lo < hi) {
                const int64_t mid = (lo + hi + 1) / 2;
                if (unbroken(i, mid)) {
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            len = lo;
        }
        components.AddRun(row, col, col + static_cast<int>(len) - 1);
        i += len;
    }
    return true;
}

// Runs from a bit mask of the plane's grid points, for indices in any order.
void AddRunsOfMask(const std::vector<int32_t>& indices, int rows, int cols, SRunComponents& components)
{
    const int cellCount = rows * cols;
    std::vector<uint64_t> mask((static_cast<size_t>(cellCount) + 63) / 64, 0);
    int minIdx = cellCount;
    int maxIdx = -1;
    for (int32_t idx : indices) {
        if (!IsGridIndex(idx, cellCount)) continue;
        mask[static_cast<size_t>(idx) >> 6] |= 1ull << (idx & 63);
        minIdx = std::min(minIdx, idx);
        maxIdx = std::max(maxIdx, idx);
    }
    if (maxIdx < 0) return;
    for (int r = minIdx / cols; r <= maxIdx / cols; ++r) {
        const int64_t base = static_cast<int64_t>(r) * cols;
        for (int64_t c = FindBit(mask, base, base + cols, true); c < base + cols;
             c = FindBit(mask, c, base + cols, true)) {
            const int64_t end = FindBit(mask, c, base + cols, false);
            components.AddRun(r, static_cast<int>(c - base), static_cast<int>(end - 1 - base));
            c = end;
        }
    }
}

// Number of 4-connected patches of the plane's grid points.
size_t CountComponents(const SPlane& plane, int rows, int cols)
{
    SRunComponents sorted;
    if (AddRunsOfSortedIndices(plane.indices, rows, cols, sorted)) return sorted.Count();
    SRunComponents masked;
    AddRunsOfMask(plane.indices, rows, cols, masked);
    return masked.Count();
}

// Visits the 4-connected patches of the plane's points; each patch lists its indices in breadth-first order.
std::vector<std::vector<int>> LabelComponents(const SPlane& plane, int rows, int cols)
{
    const int cellCount = rows * cols;
    constexpr uint8_t kMember = 1;
    constexpr uint8_t kLabelled = 2;
    std::vector<uint8_t> cellFlags(static_cast<size_t>(cellCount), 0);
    for (int32_t idx : plane.indices) {
        if (IsGridIndex(idx, cellCount)) cellFlags[idx] = kMember;
    }
    std::vector<std::vector<int>> components;
    const auto& dr = kNeighborDr;
    const auto& dc = kNeighborDc;
    const SGridDivider divider(cols);
    for (int32_t start : plane.indices) {
        if (!IsGridIndex(start, cellCount) || (cellFlags[start] & kLabelled)) continue;
        components.emplace_back();
        // The component's list is its first-in first-out queue: appended at the back, read from the front.
        std::vector<int>& q = components.back();
        cellFlags[start] |= kLabelled;
        q.push_back(start);
        for (size_t head = 0; head < q.size(); ++head) {
            const int cur = q[head];
            int row = 0;
            int col = 0;
            divider.Split(cur, row, col);
            for (int k = 0; k < 4; ++k) {
                const int nr = row + dr[k];
                const int nc = col + dc[k];
                if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const int nIdx = nr * cols + nc;
                if (cellFlags[nIdx] == kMember) {
                    cellFlags[nIdx] |= kLabelled;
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

SPlaneZStats ComputeZStats(const SPlane& plane, const SQorvPointXYZ* points, int cellCount,
                           std::vector<float>& zValues)
{
    auto collect = [&]() {
        zValues.clear();
        for (int32_t idx : plane.indices) {
            if (IsGridIndex(idx, cellCount)) zValues.push_back(points[idx].z);
        }
    };
    collect();
    if (zValues.empty()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return SPlaneZStats{nan, nan, nan};
    }
    const size_t m = zValues.size();
    const bool hasNaN = std::any_of(zValues.begin(), zValues.end(), [](float z) { return std::isnan(z); });
    if (!hasNaN) {
        // The order statistics of a full sort, by selection. Only the two zeros compare equal while their bits
        // differ, so a statistic that is zero could be either of them in the sorted order: sort then.
        const auto minMax = std::minmax_element(zValues.begin(), zValues.end());
        SPlaneZStats stats;
        stats.minZ = *minMax.first;
        stats.maxZ = *minMax.second;
        const auto upper = zValues.begin() + static_cast<std::ptrdiff_t>(m / 2);
        std::nth_element(zValues.begin(), upper, zValues.end());
        const float upperZ = *upper;
        float lowerZ = upperZ;
        if (m % 2 == 0) lowerZ = *std::max_element(zValues.begin(), upper);
        stats.medianZ = (m % 2 == 0) ? (lowerZ + upperZ) / 2.0f : upperZ;
        if (stats.minZ != 0.0f && stats.maxZ != 0.0f && lowerZ != 0.0f && upperZ != 0.0f) return stats;
        // Where the zeros land depends on the order the sort starts from: the heights in plane order.
        collect();
    }
    std::sort(zValues.begin(), zValues.end());
    SPlaneZStats stats;
    stats.medianZ = (m % 2 == 0) ? (zValues[m / 2 - 1] + zValues[m / 2]) / 2.0f : zValues[(m - 1) / 2];
    stats.minZ = zValues.front();
    stats.maxZ = zValues.back();
    return stats;
}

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
    std::vector<float> zValues;
    for (const SPlane& plane : planes) planeStats.push_back(ComputeZStats(plane, points, cellCount, zValues));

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
        // A plane of one patch stays as it is, so its breadth-first order is not needed.
        if (CountComponents(parent, rows, cols) == 1) {
            splitPlanes.push_back(std::move(parent));
            continue;
        }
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
