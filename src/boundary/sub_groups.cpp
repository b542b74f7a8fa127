// Sub-group joins of one group of crossing pairs: every two pairs whose centres lie within the merge distance
// are joined, k ascending and for each k every l > k ascending. Large spread-out groups find their candidate
// pairs through a grid of cells, visiting them in the same order as the plain loop.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Cells are this much wider than the merge distance, so that float rounding of the distance can never join
// two centres that lie in cells more than one apart.
constexpr double kCellMargin = 1.001;
// Below this merge distance squares of coordinate differences could underflow: the plain loop is used.
constexpr float kMinCellMergeDist = 1e-18f;
// Groups with fewer pairs, or spanning fewer cells, gain nothing from the cells.
constexpr int kMinCellPairs = 256;
constexpr double kMinCellCount = 16.0;
// A group spanning more cells along an axis (only with absurd coordinates) keeps the plain loop.
constexpr double kMaxCellsPerAxis = 1e15;

bool WithinMergeDist(const SubGroupCenters& centers, int k, int l, float mergeDist)
{
    const float dx = centers[k].first - centers[l].first;
    const float dy = centers[k].second - centers[l].second;
    const float d = std::sqrt(dx * dx + dy * dy);
    return d <= mergeDist;
}

// The sub-group forest sp of one group. sp receives exactly the joins of the plain rule, while a flat label
// per local index answers the frequent question whether two pairs already share a sub-group with one
// comparison: labels are kept by relabelling the smaller sub-group on each join, a linked list per label.
// Once a single sub-group is left, no later join can change a root, so the joins may stop there.
class SSubGroupForest {
public:
    SSubGroupForest(std::vector<int>& sp, int n)
        : sp_(sp), subGroups_(n), label_(n), next_(n, -1), tail_(n), size_(n, 1), root_(n)
    {
        for (int x = 0; x < n; ++x) label_[x] = tail_[x] = root_[x] = x;
    }

    bool Done() const { return subGroups_ <= 1; }

    // Places the root of k's sub-group under the root of l's (no rank is used).
    void Join(int k, int l)
    {
        const int la = label_[k];
        const int lb = label_[l];
        if (la == lb) return;
        const int b = root_[lb];
        sp_[root_[la]] = b;
        --subGroups_;
        root_[MergeLabels(la, lb)] = b;
    }

private:
    // Relabels the smaller of the two sub-groups with the other's label; returns the label kept.
    int MergeLabels(int la, int lb)
    {
        if (size_[la] < size_[lb]) std::swap(la, lb);
        for (int x = lb; x >= 0; x = next_[x]) label_[x] = la;
        next_[tail_[la]] = lb;
        tail_[la] = tail_[lb];
        size_[la] += size_[lb];
        return la;
    }

    std::vector<int>& sp_;
    int subGroups_;
    std::vector<int> label_, next_, tail_, size_, root_;
};

struct SCellEntry {
    int64_t cy;
    int64_t cx;
    int idx;
    bool operator<(const SCellEntry& o) const
    {
        if (cy != o.cy) return cy < o.cy;
        if (cx != o.cx) return cx < o.cx;
        return idx < o.idx;
    }
};

// The centres sorted by cell, and within a cell by local index.
struct SCellGrid {
    double minX = 0.0, minY = 0.0, cellSize = 1.0;
    std::vector<SCellEntry> entries;
};

// Builds the cell grid, or returns false when the cells cannot help or their use could not be proved exact.
bool BuildCellGrid(const SubGroupCenters& centers, float mergeDist, SCellGrid& grid)
{
    if (centers.size() < static_cast<size_t>(kMinCellPairs)) return false;
    if (!std::isfinite(mergeDist) || !(mergeDist >= kMinCellMergeDist)) return false;
    double minX = centers[0].first, maxX = minX, minY = centers[0].second, maxY = minY;
    for (const std::pair<float, float>& c : centers) {
        if (!std::isfinite(c.first) || !std::isfinite(c.second)) return false;
        minX = std::min(minX, static_cast<double>(c.first));
        maxX = std::max(maxX, static_cast<double>(c.first));
        minY = std::min(minY, static_cast<double>(c.second));
        maxY = std::max(maxY, static_cast<double>(c.second));
    }
    grid.cellSize = static_cast<double>(mergeDist) * kCellMargin;
    const double cellsX = std::floor((maxX - minX) / grid.cellSize) + 1.0;
    const double cellsY = std::floor((maxY - minY) / grid.cellSize) + 1.0;
    if (cellsX * cellsY < kMinCellCount) return false;
    // Cell coordinates must fit their integers, neighbours included.
    if (cellsX > kMaxCellsPerAxis || cellsY > kMaxCellsPerAxis) return false;
    grid.minX = minX;
    grid.minY = minY;
    grid.entries.resize(centers.size());
    for (size_t k = 0; k < centers.size(); ++k) {
        grid.entries[k].cx = static_cast<int64_t>(std::floor((centers[k].first - minX) / grid.cellSize));
        grid.entries[k].cy = static_cast<int64_t>(std::floor((centers[k].second - minY) / grid.cellSize));
        grid.entries[k].idx = static_cast<int>(k);
    }
    std::sort(grid.entries.begin(), grid.entries.end());
    return true;
}

// One cell's entries with local index above k: a run of ascending indices.
struct SCellRun {
    const SCellEntry* begin;
    const SCellEntry* end;
};

// Collects, for local index k, the runs of the 3 x 3 cells around k's cell that hold indices above k.
int NeighbourRuns(const SCellGrid& grid, const SCellEntry& self, SCellRun* runs)
{
    const SCellEntry* first = grid.entries.data();
    const SCellEntry* last = first + grid.entries.size();
    int count = 0;
    for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
            const SCellEntry lo{self.cy + dy, self.cx + dx, self.idx + 1};
            const SCellEntry hi{self.cy + dy, self.cx + dx + 1, 0};
            const SCellEntry* begin = std::lower_bound(first, last, lo);
            const SCellEntry* end = std::lower_bound(begin, last, hi);
            if (begin < end) runs[count++] = {begin, end};
        }
    }
    return count;
}

int LowestSetBit(uint64_t word)
{
#if defined(__GNUC__)
    return __builtin_ctzll(word);
#else
    int bit = 0;
    while (!(word & 1u)) {
        word >>= 1;
        ++bit;
    }
    return bit;
#endif
}

// Local indices marked in a bit set, visited in ascending order; the set is left empty.
struct SMarkedIndices {
    std::vector<uint64_t> words;
    size_t lowWord = SIZE_MAX;
    size_t highWord = 0;

    void Mark(int l)
    {
        const size_t w = static_cast<size_t>(l) / 64;
        words[w] |= uint64_t(1) << (static_cast<size_t>(l) % 64);
        lowWord = std::min(lowWord, w);
        highWord = std::max(highWord, w);
    }

    template <typename Visit> void VisitAndClear(Visit visit)
    {
        for (size_t w = lowWord; lowWord != SIZE_MAX && w <= highWord; ++w) {
            while (words[w] != 0) {
                const int bit = LowestSetBit(words[w]);
                words[w] &= words[w] - 1;
                visit(static_cast<int>(w * 64 + static_cast<size_t>(bit)));
            }
        }
        lowWord = SIZE_MAX;
        highWord = 0;
    }
};

// The joins through the cells: for each k, the neighbouring cells' centres within mergeDist are marked and
// then joined in ascending order of l, exactly as the plain loop joins them.
void JoinByCells(const SubGroupCenters& centers, float mergeDist, const SCellGrid& grid, SSubGroupForest& forest)
{
    std::vector<const SCellEntry*> cellOf(centers.size());
    for (const SCellEntry& e : grid.entries) cellOf[static_cast<size_t>(e.idx)] = &e;
    SMarkedIndices near;
    near.words.assign(centers.size() / 64 + 1, 0);
    SCellRun runs[9];
    for (int k = 0; k < static_cast<int>(centers.size()) && !forest.Done(); ++k) {
        const int runCount = NeighbourRuns(grid, *cellOf[static_cast<size_t>(k)], runs);
        for (int r = 0; r < runCount; ++r) {
            for (const SCellEntry* e = runs[r].begin; e != runs[r].end; ++e) {
                if (WithinMergeDist(centers, k, e->idx, mergeDist)) near.Mark(e->idx);
            }
        }
        near.VisitAndClear([&](int l) { forest.Join(k, l); });
    }
}

void JoinSubGroupsPlain(const SubGroupCenters& centers, float mergeDist, SSubGroupForest& forest)
{
    const int n = static_cast<int>(centers.size());
    for (int k = 0; k < n && !forest.Done(); ++k) {
        for (int l = k + 1; l < n; ++l) {
            if (WithinMergeDist(centers, k, l, mergeDist)) forest.Join(k, l);
        }
    }
}

} // namespace

bool JoinSubGroupsByCells(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    SCellGrid grid;
    if (!BuildCellGrid(centers, mergeDist, grid)) return false;
    SSubGroupForest forest(sp, static_cast<int>(centers.size()));
    JoinByCells(centers, mergeDist, grid, forest);
    return true;
}

void JoinSubGroups(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    if (JoinSubGroupsByCells(centers, mergeDist, sp)) return;
    SSubGroupForest forest(sp, static_cast<int>(centers.size()));
    JoinSubGroupsPlain(centers, mergeDist, forest);
}
