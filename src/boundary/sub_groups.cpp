// Sub-group joins of one group of crossing pairs: every two pairs whose centres lie within the merge distance
// are joined, k ascending and for each k every l > k ascending. Larger groups find their candidate pairs
// through a grid of cells, visiting them in the same order as the plain loop.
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
// Groups with fewer pairs, or spanning fewer merge distances, gain nothing from the cells.
constexpr int kMinCellPairs = 256;
constexpr double kMinCellSpans = 16.0;
// A group spanning more cells along an axis (only with absurd coordinates) keeps the plain loop.
constexpr double kMaxCellsPerAxis = 1e15;

bool WithinMergeDist(float kx, float ky, float lx, float ly, float mergeDist)
{
    const float dx = kx - lx;
    const float dy = ky - ly;
    const float d = std::sqrt(dx * dx + dy * dy);
    return d <= mergeDist;
}

// The sub-group forest sp of one group. sp receives exactly the joins of the plain rule, while a flat label
// per pair answers the frequent question whether two pairs already share a sub-group with one comparison:
// labels are kept by relabelling the smaller sub-group on each join, a linked list per label. The labels are
// stored by slot, a permutation of the local indices, so that the labels of nearby pairs can lie side by side.
// Once a single sub-group is left, no later join can change a root, so the joins may stop there.
class SSubGroupForest {
public:
    SSubGroupForest(std::vector<int>& sp, std::vector<int> slotOf)
        : sp_(sp), subGroups_(static_cast<int>(slotOf.size())), slotOf_(std::move(slotOf)), label_(slotOf_.size()),
          next_(slotOf_.size(), -1), tail_(slotOf_.size()), size_(slotOf_.size(), 1), root_(slotOf_.size())
    {
        for (size_t x = 0; x < slotOf_.size(); ++x) {
            const size_t s = static_cast<size_t>(slotOf_[x]);
            label_[s] = tail_[s] = static_cast<int>(s);
            root_[s] = static_cast<int>(x);
        }
    }

    bool Done() const { return subGroups_ <= 1; }
    // Equal for two slots exactly when their pairs share a sub-group; labels only ever merge.
    int LabelAt(int slot) const { return label_[static_cast<size_t>(slot)]; }
    int Label(int x) const { return LabelAt(slotOf_[static_cast<size_t>(x)]); }

    // Places the root of k's sub-group under the root of l's (no rank is used).
    void Join(int k, int l)
    {
        const int la = Label(k);
        const int lb = Label(l);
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
    std::vector<int> slotOf_;
    std::vector<int> label_, next_, tail_, size_, root_; // by slot, or by label (a slot of its sub-group)
};

std::vector<int> IdentitySlots(size_t n)
{
    std::vector<int> slots(n);
    for (size_t x = 0; x < n; ++x) slots[x] = static_cast<int>(x);
    return slots;
}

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

// Whether no centre in box can lie within mergeDist of (x, y), also after float rounding: the box lies more than
// mergeDist x kCellMargin away (always true for an empty box).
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
    std::vector<int> slotOf; // per local index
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
    grid.slotOf.resize(entries.size());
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
            grid.slotOf[idx] = e;
            grid.cellOf[idx] = static_cast<int>(grid.cells.size());
            cell.box.Add(grid.slots[static_cast<size_t>(e)]);
        }
        cell.end = cell.pendingEnd = e;
        cell.pendingBox = cell.box;
        grid.cells.push_back(cell);
    }
    const auto cellBefore = [](const SCell& cell, const std::pair<int64_t, int64_t>& key) {
        return cell.cy != key.first ? cell.cy < key.first : cell.cx < key.second;
    };
    const auto firstCellFrom = [&grid, &cellBefore](int64_t cy, int64_t cx) {
        const auto it = std::lower_bound(grid.cells.begin(), grid.cells.end(), std::make_pair(cy, cx), cellBefore);
        return static_cast<int>(it - grid.cells.begin());
    };
    grid.neighbourRuns.reserve(grid.cells.size() * kCellRows);
    for (const SCell& cell : grid.cells) {
        for (int64_t dy = -kCellReach; dy <= kCellReach; ++dy) {
            grid.neighbourRuns.push_back({firstCellFrom(cell.cy + dy, cell.cx - kCellReach),
                                          firstCellFrom(cell.cy + dy, cell.cx + kCellReach + 1)});
        }
    }
}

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
    const double span = static_cast<double>(mergeDist) * kCellMargin;
    const double spansX = std::floor((maxX - minX) / span) + 1.0;
    const double spansY = std::floor((maxY - minY) / span) + 1.0;
    if (spansX * spansY < kMinCellSpans) return false;
    // Cell coordinates must fit their integers, neighbours included.
    if (spansX > kMaxCellsPerAxis || spansY > kMaxCellsPerAxis) return false;
    const double cellSize = span / kCellReach;
    std::vector<SCellEntry> entries(centers.size());
    for (size_t k = 0; k < centers.size(); ++k) {
        entries[k].cx = static_cast<int64_t>(std::floor((centers[k].first - minX) / cellSize));
        entries[k].cy = static_cast<int64_t>(std::floor((centers[k].second - minY) / cellSize));
        entries[k].idx = static_cast<int>(k);
    }
    std::sort(entries.begin(), entries.end());
    BuildCells(centers, entries, grid);
    return true;
}

// Marks the pairs of one cell above k that lie within mergeDist of k and outside k's sub-group; a join with
// any other pair would change nothing. The cell's pending slots are narrowed to those above k outside k's
// sub-group: from the pending slots themselves when the cell's reference shares k's sub-group, or else from
// all the cell's slots, with k as the new reference.
void MarkNearInCell(const SSubGroupForest& forest, float mergeDist, double reach2, int k, SCellGrid& grid,
                    SCell& cell, std::vector<int>& near)
{
    const int labelK = forest.Label(k);
    const SSlot& self = grid.slots[static_cast<size_t>(grid.slotOf[static_cast<size_t>(k)])];
    const bool sameReference = forest.Label(cell.reference) == labelK;
    if (BeyondReach(sameReference ? cell.pendingBox : cell.box, self, reach2)) return;
    const SSlot* slots = grid.slots.data();
    int* pending = grid.pending.data();
    int out = cell.begin;
    SBox box;
    const auto take = [&](int s) {
        const SSlot& other = slots[s];
        if (other.idx <= k || forest.LabelAt(s) == labelK) return;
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

// The joins through the cells: for each k, the neighbouring cells' centres within mergeDist are marked and
// then joined in ascending order of l, exactly as the plain loop joins them.
void JoinByCells(size_t n, float mergeDist, SCellGrid& grid, SSubGroupForest& forest)
{
    const double reach = static_cast<double>(mergeDist) * kCellMargin;
    const double reach2 = reach * reach;
    std::vector<int> near;
    for (int k = 0; k < static_cast<int>(n) && !forest.Done(); ++k) {
        const size_t home = static_cast<size_t>(grid.cellOf[static_cast<size_t>(k)]);
        for (int row = 0; row < kCellRows; ++row) {
            const std::pair<int, int> run = grid.neighbourRuns[home * kCellRows + static_cast<size_t>(row)];
            for (int c = run.first; c < run.second; ++c)
                MarkNearInCell(forest, mergeDist, reach2, k, grid, grid.cells[static_cast<size_t>(c)], near);
        }
        std::sort(near.begin(), near.end());
        for (const int l : near) forest.Join(k, l);
        near.clear();
    }
}

// The plain loop; a pair that already shares k's sub-group needs no distance test, as its join would do
// nothing.
void JoinSubGroupsPlain(const SubGroupCenters& centers, float mergeDist, SSubGroupForest& forest)
{
    const int n = static_cast<int>(centers.size());
    for (int k = 0; k < n && !forest.Done(); ++k) {
        for (int l = k + 1; l < n; ++l) {
            if (forest.Label(l) == forest.Label(k)) continue;
            if (WithinMergeDist(centers[k].first, centers[k].second, centers[l].first, centers[l].second,
                                mergeDist))
                forest.Join(k, l);
        }
    }
}

} // namespace

bool JoinSubGroupsByCells(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    SCellGrid grid;
    if (!BuildCellGrid(centers, mergeDist, grid)) return false;
    SSubGroupForest forest(sp, grid.slotOf);
    JoinByCells(centers.size(), mergeDist, grid, forest);
    return true;
}

void JoinSubGroups(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp)
{
    if (JoinSubGroupsByCells(centers, mergeDist, sp)) return;
    SSubGroupForest forest(sp, IdentitySlots(centers.size()));
    JoinSubGroupsPlain(centers, mergeDist, forest);
}
