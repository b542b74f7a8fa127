// Boundary clustering: unites crossing row and column pairs by union-find, splits each union into sub-groups
// of nearby pairs and emits one cluster of boundary points per balanced sub-group.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <map>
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

// Unites every row pair with every column pair that it crosses and groups the crossing pairs by their root,
// each group's ids ascending. The order of the unions fixes the roots, and with them the output order.
std::map<int, std::vector<int>> GroupCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines,
                                                   const SPairIds& ids)
{
    const auto getRowPairId = [&ids](int r, int i) { return ids.rowOffsets[r] + i; };
    const auto getColPairId = [&ids](int c, int j) { return ids.totalRowPairs + ids.colOffsets[c] + j; };
    const int totalPairs = static_cast<int>(ids.pairById.size());

    std::vector<int> parent(static_cast<size_t>(totalPairs));
    std::vector<int> ufRank(static_cast<size_t>(totalPairs), 0);
    for (int id = 0; id < totalPairs; ++id) parent[id] = id;
    const auto find = [&parent](int x) { return FindRoot(parent, x); };
    // Union by rank; on a tie the column side (b) goes under the row side (a).
    const auto unite = [&](int a, int b) {
        const int ra = find(a);
        const int rb = find(b);
        if (ra == rb) return;
        if (ufRank[ra] < ufRank[rb]) {
            parent[ra] = rb;
        } else if (ufRank[ra] > ufRank[rb]) {
            parent[rb] = ra;
        } else {
            parent[rb] = ra;
            ++ufRank[ra];
        }
    };

    const int rowLineCount = static_cast<int>(rowLines.size());
    const int colLineCount = static_cast<int>(colLines.size());
    std::vector<std::vector<bool>> shouldKeepRow(rowLines.size());
    for (int r = 0; r < rowLineCount; ++r) shouldKeepRow[r].assign(rowLines[r].size(), false);
    std::vector<std::vector<bool>> shouldKeepCol(colLines.size());
    for (int c = 0; c < colLineCount; ++c) shouldKeepCol[c].assign(colLines[c].size(), false);

    // The crossings come in the order of the plain loop over every row pair and every column pair, so the
    // unions happen in that order.
    const SColumnPairIndex index = BuildColumnPairIndex(colLines, kCrossTolerance);
    std::vector<std::pair<int, int>> crossings;
    for (int r = 0; r < rowLineCount; ++r) {
        for (int i = 0; i < static_cast<int>(rowLines[r].size()); ++i) {
            FindCrossingColumnPairs(index, rowLines[r][i], crossings);
            for (const std::pair<int, int>& cj : crossings) {
                shouldKeepRow[r][i] = true;
                shouldKeepCol[cj.first][cj.second] = true;
                unite(getRowPairId(r, i), getColPairId(cj.first, cj.second));
            }
        }
    }

    std::map<int, std::vector<int>> rootToPairIds;
    for (int r = 0; r < rowLineCount; ++r) {
        for (int i = 0; i < static_cast<int>(rowLines[r].size()); ++i) {
            if (!shouldKeepRow[r][i]) continue;
            const int id = getRowPairId(r, i);
            rootToPairIds[find(id)].push_back(id);
        }
    }
    for (int c = 0; c < colLineCount; ++c) {
        for (int j = 0; j < static_cast<int>(colLines[c].size()); ++j) {
            if (!shouldKeepCol[c][j]) continue;
            const int id = getColPairId(c, j);
            rootToPairIds[find(id)].push_back(id);
        }
    }
    return rootToPairIds;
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

// Splits one group into sub-groups of pairs whose centres lie within mergeDist of one another (by chains) and
// emits both edge points of every pair of a balanced sub-group, with one cluster per such sub-group.
void EmitGroup(const std::vector<int>& groupIds, const SPairIds& ids, float mergeDist,
               std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters)
{
    const auto getPairById = [&ids](int id) -> const SSegmentPair& { return *ids.pairById[id]; };
    const auto getPairCenter2D = [&getPairById](int id) {
        const SSegmentPair& p = getPairById(id);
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
    const auto sf = [&sp](int x) { return FindRoot(sp, x); };

    std::map<int, int> subGroupRowCount;
    std::map<int, int> subGroupColCount;
    for (int k = 0; k < n; ++k) {
        const int sg = sf(k);
        if (groupIds[k] < ids.totalRowPairs) {
            ++subGroupRowCount[sg];
        } else {
            ++subGroupColCount[sg];
        }
    }
    const auto isBalancedSubGroup = [&](int sg) {
        const auto rowIt = subGroupRowCount.find(sg);
        const auto colIt = subGroupColCount.find(sg);
        const int rowCount = rowIt == subGroupRowCount.end() ? 0 : rowIt->second;
        const int colCount = colIt == subGroupColCount.end() ? 0 : colIt->second;
        return IsBalanced(rowCount, colCount);
    };

    std::map<int, std::vector<int>> subGroupBoundaries;
    for (int k = 0; k < n; ++k) {
        const int sg = sf(k);
        if (!isBalancedSubGroup(sg)) continue;
        const SSegmentPair& p = getPairById(groupIds[k]);
        SBoundaryPoint bp1;
        bp1.point = p.ptA;
        bp1.row = p.rowA;
        bp1.col = p.colA;
        subGroupBoundaries[sg].push_back(static_cast<int>(boundaryPoints.size()));
        boundaryPoints.push_back(bp1);
        SBoundaryPoint bp2;
        bp2.point = p.ptB;
        bp2.row = p.rowB;
        bp2.col = p.colB;
        subGroupBoundaries[sg].push_back(static_cast<int>(boundaryPoints.size()));
        boundaryPoints.push_back(bp2);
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
