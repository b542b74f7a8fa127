// Sub-group joins of one group of crossing pairs: every two pairs whose centres lie within the merge distance
// are joined, k ascending and for each k every l > k ascending. A pair that already shares k's sub-group is
// passed over, as its join would change nothing. A larger group whose sub-groups do not merge early goes on
// through a grid of cells, which finds the same candidates and joins them in the same order.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// kCellReach cells side by side are this much wider than the merge distance, so that float rounding of the
// distance can never join two centres whose cells lie more than kCellReach apart along an axis.
constexpr double kCellMargin = 1.001;
// Cells are a fraction of the merge distance wide, so that the cells around a pair reach little beyond it.
constexpr int kCellReach = 4;
constexpr int kCellRows = 2 * kCellReach + 1;
// Below this merge distance squares of coordinate differences could underflow: the plain loop is used.
constexpr float kMinCellMergeDist = 1e-18f;
// Smaller groups gain nothing from the cells.
constexpr int kMinCellPairs = 256;
// The plain loop serves a group until it has visited this many pairs per pair of the group (about the cost of
// building the cells), and the cells serve the rest: groups whose sub-groups merge early never build them.
constexpr int64_t kPlainVisitsPerPair = 128;
// A group spanning more merge distances along an axis (only with absurd coordinates) keeps the plain loop.
constexpr double kMaxSpansPerAxis = 1e14;

bool WithinMergeDist(float kx, float ky, float lx, float ly, float mergeDist)
{
    const float dx = kx - lx;
    const float dy = ky - ly;
    const float d = std::sqrt(dx * dx + dy * dy);
    return d <= mergeDist;
}

// The sub-group forest sp of one group. sp receives exactly the joins of the plain rule, while a flat label
// per local index answers the frequent question whether two pairs already share a sub-group with one
// comparison: labels are kept by relabelling the smaller sub-group on each join, a linked list per label.
// Labels only ever merge. Once a single sub-group is left, no later join can change a root, so the joins may
// stop there.
class SSubGroupForest {
public:
    SSubGroupForest(std::vector<int>& sp, int n)
        : sp_(sp), subGroups_(n), label_(n), next_(n, -1), tail_(n), size_(n, 1), root_(n)
    {
        for (int x = 0; x < n; ++x) label_[x] = tail_[x] = root_[x] = x;
    }

    bool Done() const { return subGroups_ <= 1; }
    // Equal for two local indices exactly when they share a sub-group.
    int Label(int x) const { return label_[static_cast<size_t>(x)]; }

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

// One centre in the grid's order.
struct SSlot {
    float x, y;
    int idx; // its local index
};

// The bounding box of some centres; empty (from +inf to -inf) when it holds none.
struct SBox {
    float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;

    void Add(const SSlot& slot)
    {
        minX = std::min(minX, slot.x);
        maxX = std::max(maxX, slot.x);
        minY = std::min(minY, slot.y);
        maxY = std::max(maxY, slot.y);
    }
};

// Whether no centre in box can lie within mergeDist of self, also after float rounding: the box lies more than
// mergeDist x kCellMargin away (reach2 is the square of that; always true for an empty box).
bool BeyondReach(const SBox& box, const SSlot& self, double reach2)
{
    const double x = self.x, y = self.y;
    const double gapX = std::max({0.0, box.minX - x, x - box.maxX});
    const double gapY = std::max({0.0, box.minY - y, y - box.maxY});
    return gapX * gapX + gapY * gapY > reach2;
}

// One occupied cell: its slots, and those of them that may still lie outside the sub-group of a reference
// pair. Labels only ever merge, so a pair that once shared the reference's sub-group shares it for good.
struct SCell {
    int64_t cy = 0, cx = 0;
    int begin = 0, end = 0; // its slots, ascending by local index
    SBox box;               // of all its centres
    int reference = 0;      // a local index
    int pendingEnd = 0;     // pending[begin, pendingEnd) holds every slot of the cell above the last k that visited
                            // it and outside the reference's sub-group (and maybe more), ascending
    SBox pendingBox;        // of the pending slots
};

// The centres sorted by cell, and within a cell by local index, and the occupied cells in the same order.
struct SCellGrid {
    std::vector<SSlot> slots;
    std::vector<SCell> cells;
    // Per cell and per row of cells from kCellReach below to kCellReach above, the occupied cells of that row
    // within kCellReach columns: a run [first, last) of cell numbers.
    std::vector<std::pair<int, int>> neighbourRuns;
    std::vector<int> cellOf;  // per local index
    std::vector<int> pending; // per cell, within its range of slots
};

// Groups the sorted entries into cells and finds each cell's neighbouring runs of cells.
void BuildCells(const SubGroupCenters& centers, const std::vector<SCellEntry>& entries, SCellGrid& grid)
{
    const int count = static_cast<int>(entries.size());
    grid.slots.resize(entries.size());
    grid.cellOf.resize(entries.size());
    grid.pending.resize(entries.size());
    for (int e = 0; e < count;) {
        SCell cell;
        cell.cy = entries[e].cy;
        cell.cx = entries[e].cx;
        cell.begin = e;
        cell.reference = entries[e].idx;
        for (; e < count && entries[e].cy == cell.cy && entries[e].cx == cell.cx; ++e) {
            const size_t idx = static_cast<size_t>(entries[e].idx);
            grid.slots[static_cast<size_t>(e)] = {centers[idx].first, centers[idx].second, entries[e].idx};
            grid.pending[static_cast<size_t>(e)] = e;
            grid.cellOf[idx] = static_cast<int>(grid.cells.size());
            cell.box.Add(grid.slots[static_cast<size_t>(e)]);
        }
        cell.end = cell.pendingEnd = e;
        cell.pendingBox = cell.box;
        grid.cells.push_back(cell);
    }
    // The keys (cy + dy, cx - kCellReach) and (cy + dy, cx + kCellReach + 1) ascend with the cells, so one
    // forward sweep per dy finds every run.
    const auto before = [](const SCell& cell, int64_t cy, int64_t cx) {
        return cell.cy != cy ? cell.cy < cy : cell.cx < cx;
    };
    const size_t cellCount = grid.cells.size();
    grid.neighbourRuns.resize(cellCount * kCellRows);
    for (int row = 0; row < kCellRows; ++row) {
        const int64_t dy = row - kCellReach;
        size_t first = 0, last = 0;
        for (size_t c = 0; c < cellCount; ++c) {
            const SCell& cell = grid.cells[c];
            while (first < cellCount && before(grid.cells[first], cell.cy + dy, cell.cx - kCellReach)) ++first;
            last = std::max(last, first);
            while (last < cellCount && before(grid.cells[last], cell.cy + dy, cell.cx + kCellReach + 1)) ++last;
            grid.neighbourRuns[c * kCellRows + static_cast<size_t>(row)] = {static_cast<int>(first),
                                                                           static_cast<int>(last)};
        }
    }
}

// The extent of a group in the cells.
struct SCellFrame {
    double minX = 0.0, minY = 0.0, cellSize = 1.0;
};

// Whether the cells may serve the group, and their frame: not for too few pairs, nor when their use could not
// be proved exact.
bool FindCellFrame(const SubGroupCenters& centers, float mergeDist, SCellFrame& frame)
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
    const double span = static_cast<double>(mergeDist) * kCellMargin;
    // Cell coordinates must fit their integers, neighbours included.
    if ((maxX - minX) / span > kMaxSpansPerAxis || (maxY - minY) / span > kMaxSpansPerAxis) return false;
    frame.minX = minX;
    frame.minY = minY;
    frame.cellSize = span / kCellReach;
    return true;
}

void BuildCellGrid(const SubGroupCenters& centers, const SCellFrame& frame, SCellGrid& grid)
{
    std::vector<SCellEntry> entries(centers.size());
    for (size_t k = 0; k < centers.size(); ++k) {
        entries[k].cx = static_cast<int64_t>(std::floor((centers[k].first - frame.minX) / frame.cellSize));
        entries[k].cy = static_cast<int64_t>(std::floor((centers[k].second - frame.minY) / frame.cellSize));
        entries[k].idx = static_cast<int>(k);
    }
    std::sort(entries.begin(), entries.end());
    BuildCells(centers, entries, grid);
}

// Marks the pairs of one cell above k that lie within mergeDist of k and outside k's sub-group; a join with
// any other pair would change nothing. The cell's pending slots are narrowed to those above k outside k's
// sub-group: from the pending slots themselves when the cell's reference shares k's sub-group, or else from
// all the cell's slots, with k as the new reference.
void MarkNearInCell(const SSubGroupForest& forest, float mergeDist, double reach2, int k, const SSlot& self,
                    SCellGrid& grid, SCell& cell, std::vector<int>& near)
{
    const int labelK = forest.Label(k);
    const bool sameReference = forest.Label(cell.reference) == labelK;
    if (BeyondReach(sameReference ? cell.pendingBox : cell.box, self, reach2)) return;
    const SSlot* slots = grid.slots.data();
    int* pending = grid.pending.data();
    int out = cell.begin;
    SBox box;
    const auto take = [&](int s) {
        const SSlot& other = slots[s];
        if (other.idx <= k || forest.Label(other.idx) == labelK) return;
        pending[out++] = s;
        box.Add(other);
        if (WithinMergeDist(self.x, self.y, other.x, other.y, mergeDist)) near.push_back(other.idx);
    };
    if (sameReference) {
        for (int p = cell.begin; p < cell.pendingEnd; ++p) take(pending[p]);
    } else {
        const SSlot* from = std::partition_point(slots + cell.begin, slots + cell.end,
                                                 [k](const SSlot& slot) { return slot.idx <= k; });
        for (int s = static_cast<int>(from - slots); s < cell.end; ++s) take(s);
        cell.reference = k;
    }
    cell.pendingEnd = out;
    cell.pendingBox = box;
}

// The joins through the cells for k from firstK on: the neighbouring cells' centres within mergeDist are marked
// and then joined in ascending order of l, exactly as the plain loop joins them.
void JoinByCells(const SubGroupCenters& centers, float mergeDist, int firstK, SCellGrid& grid,
                 SSubGroupForest& forest)
{
    const double reach = static_cast<double>(mergeDist) * kCellMargin;
    const double reach2 = reach * reach;
    std::vector<int> near;
    for (int k = firstK; k < static_cast<int>(centers.size()) && !forest.Done(); ++k) {
        const SSlot self{centers[k].first, centers[k].second, k};
        const size_t home = static_cast<size_t>(grid.cellOf[static_cast<size_t>(k)]);
        for (int row = 0; row < kCellRows; ++row) {
            const std::pair<int, int> run = grid.neighbourRuns[home * kCellRows + static_cast<size_t>(row)];
            for (int c = run.first; c < run.second; ++c)
                MarkNearInCell(forest, mergeDist, reach2, k, self, grid, grid.cells[static_cast<size_t>(c)], near);
        }
        std::sort(near.begin(), near.end());
        for (const int l : near) forest.Join(k, l);
        near.clear();
    }
}

// The plain loop for k from firstK on, until more than budget pairs have been visited; returns the first k
// not done (the pair count when all are). A pair that already shares k's sub-group needs no distance test, as
// its join would do nothing.
int JoinSubGroupsPlain(const SubGroupCenters& centers, float mergeDist, int firstK, int64_t budget,
                       SSubGroupForest& forest)
{
    const int n = static_cast<int>(centers.size());
    int64_t visits = 0;
    for (int k = firstK; k < n && !forest.Done(); ++k) {
        if (visits > budget) return k;
        for (int l = k + 1; l < n; ++l) {
            if (forest.Label(l) == forest.Label(k)) continue;
            if (WithinMergeDist(centers[k].first, centers[k].second, centers[l].first, centers[l].second,
                                mergeDist))
                forest.Join(k, l);
        }
        visits += n - 1 - k;
    }
    return n;
}

} // namespace

bool JoinSubGroupsByCells(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    SCellFrame frame;
    if (!FindCellFrame(centers, mergeDist, frame)) return false;
    SCellGrid grid;
    BuildCellGrid(centers, frame, grid);
    SSubGroupForest forest(sp, static_cast<int>(centers.size()));
    JoinByCells(centers, mergeDist, 0, grid, forest);
    return true;
}

void JoinSubGroups(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    const int n = static_cast<int>(centers.size());
    SSubGroupForest forest(sp, n);
    const int64_t budget = n < kMinCellPairs ? INT64_MAX : kPlainVisitsPerPair * n;
    const int firstK = JoinSubGroupsPlain(centers, mergeDist, 0, budget, forest);
    if (firstK >= n || forest.Done()) return;
    SCellFrame frame;
    if (!FindCellFrame(centers, mergeDist, frame)) {
        JoinSubGroupsPlain(centers, mergeDist, firstK, INT64_MAX, forest);
        return;
    }
    SCellGrid grid;
    BuildCellGrid(centers, frame, grid);
    JoinByCells(centers, mergeDist, firstK, grid, forest);
}
