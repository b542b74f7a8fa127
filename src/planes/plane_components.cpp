// Split of planes into their 4-connected patches: a union-find count over the runs of each grid row decides
// whether a plane needs splitting, a breadth-first labelling then gives the patches in their order.
#include "planes/grid_walk.h"
#include "planes/plane_refine.h"

#include "core/console.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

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
    const SGridDivider divider(cols);
    for (int32_t start : plane.indices) {
        if (!IsGridIndex(start, cellCount) || (cellFlags[start] & kLabelled)) continue;
        components.emplace_back();
        // The component's list is its first-in first-out queue: appended at the back, read from the front.
        std::vector<int>& q = components.back();
        cellFlags[start] |= kLabelled;
        q.push_back(start);
        for (size_t head = 0; head < q.size(); ++head) {
            ForEachGridNeighbour(divider, rows, q[head], [&](int nIdx) {
                if (cellFlags[nIdx] == kMember) {
                    cellFlags[nIdx] |= kLabelled;
                    q.push_back(nIdx);
                }
            });
        }
    }
    return components;
}

} // namespace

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
        SConsoleLine() << "  Plane " << (k + 1) << ": split into " << components.size() << " connected components";
        for (size_t id = 0; id < components.size(); ++id) {
            SPlane part;
            part.a = parent.a;
            part.b = parent.b;
            part.c = parent.c;
            part.d = parent.d;
            part.normalAngle = parent.normalAngle;
            part.indices = std::move(components[id]);
            part.pointCount = static_cast<int32_t>(part.indices.size());
            SConsoleLine() << "    Component " << (id + 1) << ": " << part.pointCount << " points";
            if (part.pointCount >= params.minPlanePoints) {
                splitPlanes.push_back(std::move(part));
            } else {
                SConsoleLine() << "    Component " << (id + 1) << ": skipped (below minPlanePoints="
                               << params.minPlanePoints << ")";
            }
        }
    }
    planes = std::move(splitPlanes);
}

