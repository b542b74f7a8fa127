// Boundary clustering: unites crossing row and column pairs by union-find, splits each union into sub-groups
// of nearby pairs and emits one cluster of boundary points per balanced sub-group.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// mergeDist = maxRadius times this: pairs whose centres lie within it share a sub-group.
constexpr float kSubGroupMergeFactor = 3.0f;
// A balanced sub-group has at least this many row pairs and column pairs.
constexpr int kMinPairsPerDirection = 2;
// When the larger of the two counts is below this, no ratio test applies.
constexpr int kBalanceExemptPairs = 6;
// Otherwise the smaller count divided by the larger must not be below this.
constexpr float kMinDirectionRatio = 0.25f;

// Pair ids: the row pairs line by line in list order, then the column pairs the same way.
struct SPairIds {
    std::vector<int> rowOffsets; // rowOffsets[r] = number of pairs on row lines 0 to r - 1
    std::vector<int> colOffsets; // the same for the column lines
    int totalRowPairs = 0;
    std::vector<const SSegmentPair*> pairById;
};

std::vector<int> LineOffsets(const LinePairLists& lines)
{
    std::vector<int> offsets(lines.size() + 1, 0);
    for (size_t l = 0; l < lines.size(); ++l) offsets[l + 1] = offsets[l] + static_cast<int>(lines[l].size());
    return offsets;
}

SPairIds NumberPairs(const LinePairLists& rowLines, const LinePairLists& colLines)
{
    SPairIds ids;
    ids.rowOffsets = LineOffsets(rowLines);
    ids.colOffsets = LineOffsets(colLines);
    ids.totalRowPairs = ids.rowOffsets.back();
    ids.pairById.reserve(static_cast<size_t>(ids.totalRowPairs + ids.colOffsets.back()));
    for (const std::vector<SSegmentPair>& line : rowLines)
        for (const SSegmentPair& p : line) ids.pairById.push_back(&p);
    for (const std::vector<SSegmentPair>& line : colLines)
        for (const SSegmentPair& p : line) ids.pairById.push_back(&p);
    return ids;
}

// Union-find over the pair ids, by rank; on a tie the column side (b) goes under the row side (a).
struct SPairUnion {
    std::vector<int> parent;
    std::vector<int> rank;

    explicit SPairUnion(int count) : parent(static_cast<size_t>(count)), rank(static_cast<size_t>(count), 0)
    {
        for (int id = 0; id < count; ++id) parent[id] = id;
    }

    int Find(int x) { return FindRoot(parent, x); }

    void Unite(int a, int b)
    {
        const int ra = Find(a);
        const int rb = Find(b);
        if (ra == rb) return;
        if (rank[ra] < rank[rb]) {
            parent[ra] = rb;
        } else if (rank[ra] > rank[rb]) {
            parent[rb] = ra;
        } else {
            parent[rb] = ra;
            ++rank[ra];
        }
    }
};

// Per pair id: whether the pair crosses a pair of the other direction.
using CrossingFlags = std::vector<bool>;

// Unites every row pair with every column pair that it crosses, in the order of the plain loop over every row
// pair and every column pair, and flags both. The order of the unions fixes the roots.
void UniteCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines, const SPairIds& ids,
                        SPairUnion& pairUnion, CrossingFlags& crosses)
{
    const SColumnPairIndex index = BuildColumnPairIndex(colLines, kCrossTolerance);
    SColumnCursor cursor(index);
    std::vector<std::pair<int, int>> crossings;
    for (size_t r = 0; r < rowLines.size(); ++r) {
        for (size_t i = 0; i < rowLines[r].size(); ++i) {
            FindCrossingColumnPairs(index, rowLines[r][i], crossings, &cursor);
            const int rowId = ids.rowOffsets[r] + static_cast<int>(i);
            for (const std::pair<int, int>& cj : crossings) {
                const int colId = ids.totalRowPairs + ids.colOffsets[static_cast<size_t>(cj.first)] + cj.second;
                crosses[static_cast<size_t>(rowId)] = true;
                crosses[static_cast<size_t>(colId)] = true;
                pairUnion.Unite(rowId, colId);
            }
        }
    }
}

// The crossing pairs grouped by their root, each group's ids ascending: the row pairs come first in id order,
// then the column pairs.
std::map<int, std::vector<int>> GroupByRoot(SPairUnion& pairUnion, const CrossingFlags& crosses)
{
    std::map<int, std::vector<int>> rootToPairIds;
    for (int id = 0; id < static_cast<int>(crosses.size()); ++id) {
        if (crosses[static_cast<size_t>(id)]) rootToPairIds[pairUnion.Find(id)].push_back(id);
    }
    return rootToPairIds;
}

// Unites every row pair with every column pair that it crosses and groups the crossing pairs by their root.
std::map<int, std::vector<int>> GroupCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines,
                                                   const SPairIds& ids)
{
    const int totalPairs = static_cast<int>(ids.pairById.size());
    SPairUnion pairUnion(totalPairs);
    CrossingFlags crosses(static_cast<size_t>(totalPairs), false);
    UniteCrossingPairs(rowLines, colLines, ids, pairUnion, crosses);
    return GroupByRoot(pairUnion, crosses);
}

// Enough row and column pairs, in a ratio of at least 1 : 4 once the larger count reaches 6.
bool IsBalanced(int rowCount, int colCount)
{
    const int lo = std::min(rowCount, colCount);
    const int hi = std::max(rowCount, colCount);
    if (lo < kMinPairsPerDirection) return false;
    if (hi < kBalanceExemptPairs) return true;
    return !(static_cast<float>(lo) / static_cast<float>(hi) < kMinDirectionRatio);
}

// The sub-group of every pair of one group, by local index: the root in the forest of joins of the pairs
// whose centres lie within mergeDist of one another (by chains).
std::vector<int> FindSubGroups(const std::vector<int>& groupIds, const SPairIds& ids, float mergeDist)
{
    const auto getPairCenter2D = [&ids](int id) {
        const SSegmentPair& p = *ids.pairById[id];
        return std::make_pair((p.ptA.x + p.ptB.x) * 0.5f, (p.ptA.y + p.ptB.y) * 0.5f);
    };
    const int n = static_cast<int>(groupIds.size());
    std::vector<int> sp(static_cast<size_t>(n));
    SubGroupCenters centers(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        sp[k] = k;
        centers[k] = getPairCenter2D(groupIds[k]);
    }
    JoinSubGroups(centers, mergeDist, sp);
    // sp has no rank, so its chains can be long: the loop form keeps the stack flat.
    std::vector<int> subGroupOf(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) subGroupOf[k] = FindRoot(sp, k);
    return subGroupOf;
}

// The sub-groups that hold enough row and column pairs in a balanced ratio.
std::set<int> FindBalancedSubGroups(const std::vector<int>& groupIds, const SPairIds& ids,
                                    const std::vector<int>& subGroupOf)
{
    std::map<int, std::pair<int, int>> rowColCounts;
    for (size_t k = 0; k < groupIds.size(); ++k) {
        std::pair<int, int>& counts = rowColCounts[subGroupOf[k]];
        if (groupIds[k] < ids.totalRowPairs) {
            ++counts.first;
        } else {
            ++counts.second;
        }
    }
    std::set<int> balanced;
    for (const auto& entry : rowColCounts) {
        if (IsBalanced(entry.second.first, entry.second.second)) balanced.insert(entry.first);
    }
    return balanced;
}

// Appends both edge points of a pair to boundaryPoints and their indices to cluster.
void EmitPairEdges(const SSegmentPair& p, std::vector<SBoundaryPoint>& boundaryPoints, std::vector<int>& cluster)
{
    auto emit = [&](const SQorvPointXYZ& point, int32_t row, int32_t col) {
        SBoundaryPoint bp;
        bp.point = point;
        bp.row = row;
        bp.col = col;
        cluster.push_back(static_cast<int>(boundaryPoints.size()));
        boundaryPoints.push_back(bp);
    };
    emit(p.ptA, p.rowA, p.colA);
    emit(p.ptB, p.rowB, p.colB);
}

// Splits one group into sub-groups of nearby pairs and emits both edge points of every pair of a balanced
// sub-group, in the group's order, with one cluster per such sub-group in the order of the sub-groups' roots.
void EmitGroup(const std::vector<int>& groupIds, const SPairIds& ids, float mergeDist,
               std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters)
{
    const std::vector<int> subGroupOf = FindSubGroups(groupIds, ids, mergeDist);
    const std::set<int> balanced = FindBalancedSubGroups(groupIds, ids, subGroupOf);
    std::map<int, std::vector<int>> subGroupBoundaries;
    for (size_t k = 0; k < groupIds.size(); ++k) {
        if (balanced.count(subGroupOf[k]) == 0) continue;
        EmitPairEdges(*ids.pairById[groupIds[k]], boundaryPoints, subGroupBoundaries[subGroupOf[k]]);
    }
    for (const auto& sub : subGroupBoundaries) clusters.push_back(sub.second);
}

} // namespace

int FindRoot(std::vector<int>& parent, int x)
{
    int root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) {
        const int next = parent[x];
        parent[x] = root;
        x = next;
    }
    return root;
}

void ClusterCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines, const STalvorParams& params,
                          std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters)
{
    const SPairIds ids = NumberPairs(rowLines, colLines);
    const std::map<int, std::vector<int>> rootToPairIds = GroupCrossingPairs(rowLines, colLines, ids);
    const float mergeDist = params.maxRadius * kSubGroupMergeFactor;
    for (const auto& group : rootToPairIds) EmitGroup(group.second, ids, mergeDist, boundaryPoints, clusters);
}
