// Boundary clustering: union order and rank rule, sub-groups by merge distance, the balance test, the output
// order, and whole extractions on small grids with gaps.
#include "boundary/boundary.h"
#include "boundary_test_util.h"
#include "test_random.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

STalvorParams MakeParams()
{
    return LineScanParams(1.0f, 0.2f, 1.0f, 6.0f, 1.0f);
}

// ---- Clustering of hand-built pairs ----

// A pair on grid line `line` (a row when isRow, else a column) covering line positions a to b, both edges
// at (x, y); edge A has z 1, edge B z 2.
SSegmentPair LinePair(bool isRow, int line, int a, int b, float x, float y)
{
    SSegmentPair p;
    p.rowA = isRow ? line : a;
    p.rowB = isRow ? line : b;
    p.colA = isRow ? a : line;
    p.colB = isRow ? b : line;
    p.ptA = MakePoint(x, y, 1.0f);
    p.ptB = MakePoint(x, y, 2.0f);
    return p;
}

// A row pair on `row` covering columns colA to colB, both edges at (x, y).
SSegmentPair RowPair(int row, int colA, int colB, float x = 0.0f, float y = 0.0f)
{
    return LinePair(true, row, colA, colB, x, y);
}

// A column pair on `col` covering rows rowA to rowB, both edges at (x, y).
SSegmentPair ColPair(int col, int rowA, int rowB, float x = 0.0f, float y = 0.0f)
{
    return LinePair(false, col, rowA, rowB, x, y);
}

using Cells = std::vector<std::pair<int, int>>;

Cells CellsOf(const std::vector<SBoundaryPoint>& points)
{
    Cells cells;
    for (const SBoundaryPoint& bp : points) cells.push_back({bp.row, bp.col});
    return cells;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

TEST(ClusterPairs, TwoRowAndTwoColumnPairsGiveEightPointsInIdOrder)
{
    LinePairLists rowLines(10), colLines(20);
    rowLines[5] = {RowPair(5, 10, 20)};
    rowLines[6] = {RowPair(6, 10, 20)};
    colLines[14] = {ColPair(14, 4, 8)};
    colLines[15] = {ColPair(15, 4, 8)};
    rowLines[0] = {RowPair(0, 0, 2)}; // crosses nothing: joins no group and emits nothing
    std::vector<SBoundaryPoint> points;
    ClusterList clusters;
    ClusterCrossingPairs(rowLines, colLines, MakeParams(), points, clusters);

    EXPECT_EQ(CellsOf(points), (Cells{{5, 10}, {5, 20}, {6, 10}, {6, 20}, {4, 14}, {8, 14}, {4, 15}, {8, 15}}));
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].point.z, i % 2 == 0 ? 1.0f : 2.0f);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0], Range(0, 7));
}

TEST(ClusterPairs, UnionByRankDecidesWhichGroupComesFirst)
{
    // Column pairs: P (column 10), Z1 (30), Z2 (32), Q (50), S (70); ids follow the row pairs. Each row pair
    // on its own row line crosses the column pairs listed; Z1 and Z2 cover six rows only (the Z group).
    struct SRowLayout {
        int row, colA, colB;
    };
    struct SCase {
        const char* name;
        std::vector<SRowLayout> rowLayouts;
        bool zGroupFirst;
    };
    const SCase cases[] = {
        // Unions (0,P) (1,Z1) (1,Z2) (2,Z1) (2,Z2) (3,Q) (4,S) (5,Q) (5,S) (6,P) (6,Q): roots 3 and 4 tie at
        // (5,S), so 3 reaches rank 2, and at (6,Q) the rank-1 root 0 goes under 3. The group holding id 0
        // has root 3 and follows the Z group of root 1.
        {"lowest id not the root",
         {{10, 8, 12}, {20, 28, 34}, {22, 28, 34}, {30, 48, 52}, {40, 68, 72}, {50, 48, 72}, {60, 8, 52}},
         true},
        // Unions (0,P) (1,Q) (2,S) (3,Q) (3,S) (4,Z1) (4,Z2) (5,Z1) (5,Z2) (6,P) (6,Q): the tie at (3,S) puts
        // root 2 under 1 with rank 2; at (6,Q) the lower-ranked root 0 goes under 1. Root 1 comes before the
        // Z group's root 4.
        {"higher rank wins",
         {{10, 8, 12}, {30, 48, 52}, {40, 68, 72}, {50, 48, 72}, {55, 28, 34}, {57, 28, 34}, {60, 8, 52}},
         false},
    };
    for (const SCase& tc : cases) {
        LinePairLists rowLines(70), colLines(80);
        for (const SRowLayout& layout : tc.rowLayouts) {
            rowLines[layout.row] = {RowPair(layout.row, layout.colA, layout.colB)};
        }
        const int zRow = tc.zGroupFirst ? 18 : 53;
        colLines[10] = {ColPair(10, 8, 62)};          // P
        colLines[30] = {ColPair(30, zRow, zRow + 5)}; // Z1
        colLines[32] = {ColPair(32, zRow, zRow + 5)}; // Z2
        colLines[50] = {ColPair(50, 28, 62)};         // Q
        colLines[70] = {ColPair(70, 38, 52)};         // S
        std::vector<SBoundaryPoint> points;
        ClusterList clusters;
        ClusterCrossingPairs(rowLines, colLines, MakeParams(), points, clusters);

        // The Z group holds 2 row and 2 column pairs (8 points), the other 5 row and 3 column pairs (16).
        ASSERT_EQ(points.size(), 24u) << tc.name;
        ASSERT_EQ(clusters.size(), 2u) << tc.name;
        const size_t zFirst = tc.zGroupFirst ? 0 : 16;
        for (size_t i = zFirst; i < zFirst + 8; ++i) {
            const bool onZColumn = points[i].col == 30 || points[i].col == 32;
            const bool onZRow = points[i].row == tc.rowLayouts[tc.zGroupFirst ? 1 : 4].row ||
                                points[i].row == tc.rowLayouts[tc.zGroupFirst ? 2 : 5].row;
            EXPECT_TRUE(onZColumn || onZRow) << tc.name << " point " << i;
        }
        EXPECT_EQ(clusters[0], tc.zGroupFirst ? Range(0, 7) : Range(0, 15)) << tc.name;
        EXPECT_EQ(clusters[1], tc.zGroupFirst ? Range(8, 23) : Range(16, 23)) << tc.name;
    }
}

TEST(ClusterPairs, BalanceOfRowAndColumnPairs)
{
    struct SCase {
        int rowPairs;
        int colPairs;
        bool balanced;
    };
    const SCase cases[] = {{2, 2, true},  {5, 2, true},  {8, 2, true},  {9, 2, false}, {2, 9, false},
                           {6, 1, false}, {1, 6, false}, {1, 1, false}, {6, 2, true},  {12, 3, true},
                           {13, 3, false}};
    for (const SCase& tc : cases) {
        // Every row pair crosses every column pair, and all centres coincide.
        LinePairLists rowLines(40), colLines(40);
        for (int r = 0; r < tc.rowPairs; ++r) rowLines[10 + r] = {RowPair(10 + r, 0, 39)};
        for (int c = 0; c < tc.colPairs; ++c) colLines[5 + c] = {ColPair(5 + c, 0, 39)};
        std::vector<SBoundaryPoint> points;
        ClusterList clusters;
        ClusterCrossingPairs(rowLines, colLines, MakeParams(), points, clusters);
        const size_t expectedPoints = tc.balanced ? 2u * static_cast<size_t>(tc.rowPairs + tc.colPairs) : 0u;
        EXPECT_EQ(points.size(), expectedPoints) << tc.rowPairs << " / " << tc.colPairs;
        EXPECT_EQ(clusters.size(), tc.balanced ? 1u : 0u) << tc.rowPairs << " / " << tc.colPairs;
    }
}

TEST(ClusterPairs, CentresExactlyMergeDistApartShareASubGroup)
{
    // One union of four row and four column pairs; ids 0, 1, 6, 7 centred at (0, 0), ids 2, 3, 4, 5 at
    // (distance, 0). maxRadius 1 gives mergeDist 3.
    const auto run = [](float distance, std::vector<SBoundaryPoint>& points, ClusterList& clusters) {
        LinePairLists rowLines(10), colLines(20);
        for (int r = 0; r < 4; ++r) rowLines[5 + r] = {RowPair(5 + r, 10, 20, r < 2 ? 0.0f : distance)};
        for (int c = 0; c < 4; ++c) colLines[12 + c] = {ColPair(12 + c, 4, 9, c < 2 ? distance : 0.0f)};
        STalvorParams params = MakeParams();
        params.maxRadius = 1.0f;
        ClusterCrossingPairs(rowLines, colLines, params, points, clusters);
    };

    std::vector<SBoundaryPoint> points;
    ClusterList clusters;
    run(3.0f, points, clusters);
    EXPECT_EQ(points.size(), 16u);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0], Range(0, 15));

    // Just beyond: two sub-groups of 2 + 2 pairs, judged and emitted apart; their points interleave. The
    // joins leave local index 7 as the root of the sub-group of id 0 and 5 as the other's, which comes first.
    points.clear();
    clusters.clear();
    run(std::nextafter(3.0f, 4.0f), points, clusters);
    EXPECT_EQ(points.size(), 16u);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0], Range(4, 11));
    EXPECT_EQ(clusters[1], (std::vector<int>{0, 1, 2, 3, 12, 13, 14, 15}));
}

// ---- Indexed unions and cell joins against the plain loops ----

int PlainRoot(std::vector<int>& parent, int x)
{
    if (parent[x] != x) parent[x] = PlainRoot(parent, parent[x]);
    return parent[x];
}

// The sub-group joins as the plain loop over every two pairs of a group.
std::vector<int> PlainSubGroupRoots(const SubGroupCenters& centers, float mergeDist)
{
    const int n = static_cast<int>(centers.size());
    std::vector<int> sp(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) sp[k] = k;
    for (int k = 0; k < n; ++k) {
        for (int l = k + 1; l < n; ++l) {
            const float dx = centers[k].first - centers[l].first;
            const float dy = centers[k].second - centers[l].second;
            if (!(std::sqrt(dx * dx + dy * dy) <= mergeDist)) continue;
            const int a = PlainRoot(sp, k), b = PlainRoot(sp, l);
            if (a != b) sp[a] = b;
        }
    }
    std::vector<int> roots;
    for (int k = 0; k < n; ++k) roots.push_back(PlainRoot(sp, k));
    return roots;
}

std::vector<int> RootsOf(std::vector<int> sp)
{
    std::vector<int> roots;
    for (int k = 0; k < static_cast<int>(sp.size()); ++k) roots.push_back(FindRoot(sp, k));
    return roots;
}

// Centres of one group: blobs of points (like the pairs around holes) scattered over an area, some on a
// lattice exactly mergeDist apart.
SubGroupCenters RandomCenters(SRandom& rnd, int n, float area, float mergeDist, bool lattice)
{
    SubGroupCenters centers;
    while (static_cast<int>(centers.size()) < n) {
        const float bx = rnd.Uniform(0.0f, area), by = rnd.Uniform(0.0f, area);
        const int blob = rnd.Range(1, 60);
        for (int i = 0; i < blob && static_cast<int>(centers.size()) < n; ++i) {
            if (lattice) {
                centers.push_back({static_cast<float>(rnd.Range(0, 20)) * mergeDist,
                                   static_cast<float>(rnd.Range(0, 20)) * mergeDist});
            } else {
                centers.push_back({bx + rnd.Uniform(-2.0f, 2.0f), by + rnd.Uniform(-2.0f, 2.0f)});
            }
        }
    }
    return centers;
}

TEST(SubGroups, CellJoinsGiveThePlainRoots)
{
    SRandom rnd{2024};
    int byCells = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int n = trial < 10 ? rnd.Range(1, 300) : rnd.Range(256, 1500);
        const float mergeDist = rnd.Uniform(0.5f, 9.0f);
        const SubGroupCenters centers = RandomCenters(rnd, n, rnd.Uniform(5.0f, 200.0f), mergeDist, trial % 5 == 4);
        const std::vector<int> plain = PlainSubGroupRoots(centers, mergeDist);
        std::vector<int> sp(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) sp[k] = k;
        std::vector<int> cells = sp;
        JoinSubGroups(centers, mergeDist, sp);
        EXPECT_EQ(RootsOf(sp), plain) << "trial " << trial;
        if (JoinSubGroupsByCells(centers, mergeDist, cells)) {
            ++byCells;
            EXPECT_EQ(RootsOf(cells), plain) << "trial " << trial;
        }
    }
    EXPECT_GT(byCells, 25);
}

TEST(SubGroups, CellsAreNotUsedWhereTheirExactnessIsNotProved)
{
    SRandom rnd{5};
    const SubGroupCenters spread = RandomCenters(rnd, 600, 100.0f, 3.0f, false);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    SubGroupCenters withInf = spread;
    withInf[17].first = inf;
    SubGroupCenters huge = spread;
    huge[3] = {3e38f, 3e38f};
    SubGroupCenters far = spread;
    far[3] = {3e6f, -2e6f};
    struct SCase {
        const char* name;
        const SubGroupCenters* centers;
        float mergeDist;
        bool cells;
    };
    const SubGroupCenters few(spread.begin(), spread.begin() + 100);
    const SCase cases[] = {
        {"spread", &spread, 3.0f, true},      {"few pairs", &few, 3.0f, false},
        {"compact", &spread, 80.0f, true},    {"NaN distance", &spread, nan, false},
        {"infinite distance", &spread, inf, false}, {"negative distance", &spread, -1.0f, false},
        {"tiny distance", &spread, 1e-20f, false},  {"infinite centre", &withInf, 3.0f, false},
        {"huge centre", &huge, 3.0f, false},      {"far centre", &far, 3.0f, true},
    };
    for (const SCase& tc : cases) {
        const int n = static_cast<int>(tc.centers->size());
        std::vector<int> sp(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) sp[k] = k;
        std::vector<int> cells = sp;
        EXPECT_EQ(JoinSubGroupsByCells(*tc.centers, tc.mergeDist, cells), tc.cells) << tc.name;
        JoinSubGroups(*tc.centers, tc.mergeDist, sp);
        EXPECT_EQ(RootsOf(sp), PlainSubGroupRoots(*tc.centers, tc.mergeDist)) << tc.name;
        if (tc.cells) {
            EXPECT_EQ(RootsOf(cells), RootsOf(sp)) << tc.name;
        }
    }
}

// Centres on a lattice `spacing` apart, n of them, row by row 32 wide: none within mergeDist of another when
// spacing exceeds it.
SubGroupCenters LatticeCenters(int n, float spacing)
{
    SubGroupCenters centers;
    for (int k = 0; k < n; ++k)
        centers.push_back({static_cast<float>(k % 32) * spacing, static_cast<float>(k / 32) * spacing});
    return centers;
}

// Both ways into the cells against the plain loop: the handover from the plain loop and the cells from the
// first pair on.
void ExpectPlainRoots(const SubGroupCenters& centers, float mergeDist, bool cells, const std::string& name)
{
    const std::vector<int> plain = PlainSubGroupRoots(centers, mergeDist);
    std::vector<int> sp(centers.size());
    for (size_t k = 0; k < sp.size(); ++k) sp[k] = static_cast<int>(k);
    std::vector<int> byCells = sp;
    JoinSubGroups(centers, mergeDist, sp);
    EXPECT_EQ(RootsOf(sp), plain) << name;
    ASSERT_EQ(JoinSubGroupsByCells(centers, mergeDist, byCells), cells) << name;
    if (cells) {
        EXPECT_EQ(RootsOf(byCells), plain) << name;
    }
}

TEST(SubGroups, ShortcutsKeepThePlainRootsAtTheirBounds)
{
    const float d = 3.0f; // merge distance; multiples of it are exact in float
    struct SCase {
        std::string name;
        SubGroupCenters centers;
        bool cells;
    };
    std::vector<SCase> cases;
    // The pair-count switch: one pair below it the cells are refused, from it on they serve.
    cases.push_back({"255 pairs", LatticeCenters(255, 2.0f * d), false});
    cases.push_back({"256 pairs", LatticeCenters(256, 2.0f * d), true});
    // Neighbours exactly mergeDist apart join; with the spacing one float step longer, (nearly) none do.
    cases.push_back({"lattice at mergeDist", LatticeCenters(600, d), true});
    cases.push_back({"lattice beyond mergeDist", LatticeCenters(600, std::nextafter(d, 4.0f)), true});
    // A centre whose true distance exceeds mergeDist but whose float distance rounds to it (dy vanishes in the
    // sum): it joins, so no bound may pass over its cell.
    {
        SubGroupCenters centers = LatticeCenters(400, 3.0f * d);
        centers.push_back({centers[37].first + d, centers[37].second + d * 1e-4f});
        centers.push_back({centers[90].first - d * 1e-4f, centers[90].second - d});
        cases.push_back({"rounded onto mergeDist", centers, true});
    }
    // A cell whose centres all share one sub-group early on (a blob joined by its first pair), beside cells of
    // single centres that join it later, each through a different member, one of them only at the far edge.
    {
        SubGroupCenters centers;
        for (int i = 0; i < 300; ++i)
            centers.push_back({0.1f * static_cast<float>(i % 17), 0.1f * static_cast<float>(i / 17)});
        const SubGroupCenters lattice = LatticeCenters(300, 2.0f * d);
        for (const auto& c : lattice) centers.push_back({c.first + 20.0f, c.second});
        centers.push_back({1.6f + d, 0.0f});       // about mergeDist from the blob's far column
        centers.push_back({-d, 1.7f});             // about mergeDist from the blob's (0, 1.7)
        centers.push_back({-d - 0.01f, 0.5f});     // just out of reach of everything
        centers.push_back({20.0f + 2.0f * d, d}); // exactly mergeDist from two lattice centres
        cases.push_back({"one-label cell", centers, true});
        // The same centres backwards: the single centres come first and the blob joins them at its end.
        std::reverse(centers.begin(), centers.end());
        cases.push_back({"one-label cell reversed", centers, true});
    }
    // Two interleaved sub-groups in the same cells: a cell whose centres carry different labels must be
    // searched even when its first centre shares k's sub-group.
    {
        SubGroupCenters centers;
        for (int i = 0; i < 400; ++i) {
            const float x = static_cast<float>(i % 20) * 0.9f * d;
            const float y = static_cast<float>(i / 20) * 0.9f * d;
            centers.push_back({x + (i % 2 ? 0.05f : 0.0f), y});
        }
        cases.push_back({"interleaved labels", centers, true});
    }
    // A cell searched anew for a pair of another sub-group takes that pair as its reference: here the cell of
    // local indices 6 and 7 is searched for 1 (which joins 7), again for 2 (7 now shares its sub-group), and
    // then for 3, which must still join 7; 4 then joins 5, which decides the root. The far centres pad the
    // group and fix the cell frame.
    {
        SubGroupCenters centers = {{0.1f, -2.8f}, {0.1f, 3.3f}, {0.3f, 3.35f}, {1.5f, -1.2f},
                                   {-2.0f, -4.0f}, {-4.5f, -5.0f}, {0.1f, 0.1f}, {0.1f, 0.4f}};
        for (const auto& c : LatticeCenters(300, 2.0f * d)) centers.push_back({c.first + 50.0f, c.second});
        centers.push_back({-100.0f, -100.0f});
        cases.push_back({"searched anew", centers, true});
    }
    for (const SCase& tc : cases) ExpectPlainRoots(tc.centers, d, tc.cells, tc.name);
}

TEST(SubGroups, HandoverToTheCellsAtAnyPairKeepsEveryJoin)
{
    // Isolated centres keep the plain loop from finishing early, so it hands over to the cells part of the
    // way (after 143 of 700 pairs). The only joins are of k with k + 1 and with the last centre; k runs
    // over the first 300 positions, so one of them is the first pair of the cells and one the last pair of
    // the plain loop.
    const float d = 3.0f;
    const int n = 700;
    for (int k = 0; k < 300; ++k) {
        SubGroupCenters centers = LatticeCenters(n, 4.0f * d);
        centers[k + 1] = {centers[k].first + 0.5f * d, centers[k].second + 0.5f * d};
        centers[n - 1] = {centers[k].first - 0.5f * d, centers[k].second - 0.5f * d};
        const std::vector<int> plain = PlainSubGroupRoots(centers, d);
        std::vector<int> sp(static_cast<size_t>(n));
        for (int x = 0; x < n; ++x) sp[x] = x;
        JoinSubGroups(centers, d, sp);
        ASSERT_EQ(RootsOf(sp), plain) << "pair " << k;
    }
}

// The clustering as the plain loops: every row pair against every column pair, every two pairs of a group.
void PlainClustering(const LinePairLists& rowLines, const LinePairLists& colLines, float maxRadius,
                     std::vector<SBoundaryPoint>& points, ClusterList& clusters)
{
    std::vector<const SSegmentPair*> byId;
    std::vector<int> rowOffset, colOffset;
    for (const auto& line : rowLines) {
        rowOffset.push_back(static_cast<int>(byId.size()));
        for (const SSegmentPair& p : line) byId.push_back(&p);
    }
    const int totalRowPairs = static_cast<int>(byId.size());
    for (const auto& line : colLines) {
        colOffset.push_back(static_cast<int>(byId.size()));
        for (const SSegmentPair& p : line) byId.push_back(&p);
    }
    std::vector<int> parent(byId.size()), rank(byId.size(), 0);
    for (size_t id = 0; id < parent.size(); ++id) parent[id] = static_cast<int>(id);
    std::vector<bool> flagged(byId.size(), false);
    for (size_t r = 0; r < rowLines.size(); ++r) {
        for (size_t i = 0; i < rowLines[r].size(); ++i) {
            for (size_t c = 0; c < colLines.size(); ++c) {
                for (size_t j = 0; j < colLines[c].size(); ++j) {
                    if (!DoPairsCross(rowLines[r][i], colLines[c][j], 1)) continue;
                    const int a = rowOffset[r] + static_cast<int>(i), b = colOffset[c] + static_cast<int>(j);
                    flagged[a] = flagged[b] = true;
                    const int ra = PlainRoot(parent, a), rb = PlainRoot(parent, b);
                    if (ra == rb) continue;
                    if (rank[ra] < rank[rb]) {
                        parent[ra] = rb;
                    } else if (rank[ra] > rank[rb]) {
                        parent[rb] = ra;
                    } else {
                        parent[rb] = ra;
                        ++rank[ra];
                    }
                }
            }
        }
    }
    std::map<int, std::vector<int>> groups;
    for (size_t id = 0; id < byId.size(); ++id)
        if (flagged[id]) groups[PlainRoot(parent, static_cast<int>(id))].push_back(static_cast<int>(id));
    const float mergeDist = maxRadius * 3.0f;
    for (const auto& group : groups) {
        SubGroupCenters centers;
        for (int id : group.second)
            centers.push_back({(byId[id]->ptA.x + byId[id]->ptB.x) * 0.5f, (byId[id]->ptA.y + byId[id]->ptB.y) * 0.5f});
        const std::vector<int> roots = PlainSubGroupRoots(centers, mergeDist);
        std::map<int, int> rowCount, colCount;
        for (size_t k = 0; k < roots.size(); ++k) ++(group.second[k] < totalRowPairs ? rowCount : colCount)[roots[k]];
        std::map<int, std::vector<int>> emitted;
        for (size_t k = 0; k < roots.size(); ++k) {
            const int lo = std::min(rowCount[roots[k]], colCount[roots[k]]);
            const int hi = std::max(rowCount[roots[k]], colCount[roots[k]]);
            if (lo < 2 || (hi >= 6 && static_cast<float>(lo) / static_cast<float>(hi) < 0.25f)) continue;
            const SSegmentPair& p = *byId[group.second[k]];
            for (int edge = 0; edge < 2; ++edge) {
                SBoundaryPoint bp;
                bp.point = edge == 0 ? p.ptA : p.ptB;
                bp.row = edge == 0 ? p.rowA : p.rowB;
                bp.col = edge == 0 ? p.colA : p.colB;
                emitted[roots[k]].push_back(static_cast<int>(points.size()));
                points.push_back(bp);
            }
        }
        for (const auto& sub : emitted) clusters.push_back(sub.second);
    }
}

// Pairs on a grid with 0.1 mm spacing (x = row, y = column), edges at their cells: many short pairs around
// random spots and some long ones that link the spots into large groups.
void RandomGridPairs(SRandom& rnd, int rows, int cols, LinePairLists& rowLines, LinePairLists& colLines)
{
    rowLines.assign(static_cast<size_t>(rows), {});
    colLines.assign(static_cast<size_t>(cols), {});
    const auto cellPoint = [](int r, int c) { return MakePoint(r * 0.1f, c * 0.1f, 1.0f); };
    const int spots = rnd.Range(1, 40);
    for (int s = 0; s < spots; ++s) {
        const int r0 = rnd.Range(0, rows - 1), c0 = rnd.Range(0, cols - 1), size = rnd.Range(2, 30);
        const bool longPairs = rnd.Range(0, 4) == 0;
        // Row pairs around the spot (long ones reach three sizes to the right), then column pairs.
        for (const bool isRow : {true, false}) {
            const int lineCentre = isRow ? r0 : c0, posCentre = isRow ? c0 : r0;
            const int lineCount = isRow ? rows : cols, posCount = isRow ? cols : rows;
            LinePairLists& lines = isRow ? rowLines : colLines;
            for (int l = std::max(0, lineCentre - size); l <= std::min(lineCount - 1, lineCentre + size); ++l) {
                const int reach = isRow && longPairs ? 3 * size : size;
                const int a = std::max(0, posCentre - size), b = std::min(posCount - 1, posCentre + reach);
                if (a >= b || rnd.Range(0, 3) == 0) continue;
                if (!lines[l].empty() && (isRow ? lines[l].back().colB : lines[l].back().rowB) > a) continue;
                SSegmentPair p;
                p.rowA = isRow ? l : a;
                p.rowB = isRow ? l : b;
                p.colA = isRow ? a : l;
                p.colB = isRow ? b : l;
                p.ptA = cellPoint(p.rowA, p.colA);
                p.ptB = cellPoint(p.rowB, p.colB);
                lines[l].push_back(p);
            }
        }
    }
    for (auto& line : colLines) {
        std::sort(line.begin(), line.end(), [](const SSegmentPair& x, const SSegmentPair& y) { return x.rowA < y.rowA; });
    }
}

TEST(ClusterPairs, IndexedUnionsAndCellJoinsGiveThePlainOutput)
{
    SRandom rnd{77};
    size_t emitted = 0;
    for (int trial = 0; trial < 40; ++trial) {
        LinePairLists rowLines, colLines;
        RandomGridPairs(rnd, rnd.Range(20, 300), rnd.Range(20, 300), rowLines, colLines);
        STalvorParams params = MakeParams();
        params.maxRadius = rnd.Uniform(0.05f, 3.0f);
        std::vector<SBoundaryPoint> points, plainPoints;
        ClusterList clusters, plainClusters;
        ClusterCrossingPairs(rowLines, colLines, params, points, clusters);
        PlainClustering(rowLines, colLines, params.maxRadius, plainPoints, plainClusters);
        ASSERT_EQ(points.size(), plainPoints.size()) << "trial " << trial;
        EXPECT_EQ(std::memcmp(points.data(), plainPoints.data(), points.size() * sizeof(SBoundaryPoint)), 0)
            << "trial " << trial;
        EXPECT_EQ(clusters, plainClusters) << "trial " << trial;
        emitted += points.size();
    }
    EXPECT_GT(emitted, 10000u);
}

// ---- Whole extractions on grids ----

// A flat grid at z = 5 in which one grid row is one laser line: y runs along the rows (y = col x spacing),
// x across them (x = row x spacing).
struct SGrid {
    int rows;
    int cols;
    std::vector<SQorvPointXYZ> points;
    SQorvPointXYZ& at(int r, int c) { return points[static_cast<size_t>(r) * cols + c]; }
};

SGrid MakeGrid(int rows, int cols, float spacing)
{
    SGrid grid{rows, cols, {}};
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) grid.points.push_back(MakePoint(r * spacing, c * spacing, 5.0f));
    return grid;
}

// Empties the rectangle of cells rows r0..r1, columns c0..c1.
void Punch(SGrid& grid, int r0, int r1, int c0, int c1)
{
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) grid.at(r, c) = ZeroPoint();
}

// Empties every cell whose x-y position lies strictly inside the circle.
void PunchRound(SGrid& grid, float cx, float cy, float radius)
{
    for (SQorvPointXYZ& p : grid.points) {
        const float dx = p.x - cx, dy = p.y - cy;
        if (dx * dx + dy * dy < radius * radius) p = ZeroPoint();
    }
}

// The same surface with rows and columns exchanged (x and y exchanged with them).
SGrid Transpose(const SGrid& grid)
{
    SGrid out{grid.cols, grid.rows, std::vector<SQorvPointXYZ>(grid.points.size())};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            const SQorvPointXYZ& p = grid.points[static_cast<size_t>(r) * grid.cols + c];
            out.at(c, r) = IsValidPoint(p) ? MakePoint(p.y, p.x, p.z) : p;
        }
    }
    return out;
}

struct SPairLog {
    int calls = 0;
    std::vector<SSegmentPair> pairs;
};

STalvorDebugCallbacks PairLogger(SPairLog& log)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* userData) {
        SPairLog* l = static_cast<SPairLog*>(userData);
        ++l->calls;
        l->pairs.assign(pairs, pairs + count);
    };
    callbacks.userData = &log;
    return callbacks;
}

struct SExtraction {
    int rc = 0;
    int errCode = 42;
    std::vector<SBoundaryPoint> points;
    ClusterList clusters;
    SPairLog log;
};

SExtraction Extract(const SGrid& grid, const STalvorParams& params)
{
    SExtraction out;
    const STalvorDebugCallbacks callbacks = PairLogger(out.log);
    out.rc = ExtractBoundaryClusters(grid.points.data(), grid.rows, grid.cols, params, out.points, out.clusters,
                                     &out.errCode, nullptr, nullptr, &callbacks);
    return out;
}

TEST(ExtractBoundaryClusters, InvalidArgumentsLeaveTheOutputsUntouched)
{
    const SGrid grid = MakeGrid(8, 8, 1.0f);
    struct SCase {
        const char* name;
        const SQorvPointXYZ* points;
        int rows, cols;
        bool withErrCode;
    };
    const SCase cases[] = {
        {"null points", nullptr, 8, 8, true},   {"rows 0", grid.points.data(), 0, 8, true},
        {"cols 0", grid.points.data(), 8, 0, true}, {"rows -1", grid.points.data(), -1, 8, true},
        {"null errCode", grid.points.data(), 8, 8, false},
        {"more cells than an int holds", grid.points.data(), 65536, 65536, true},
    };
    for (const SCase& tc : cases) {
        SPairLog log;
        const STalvorDebugCallbacks callbacks = PairLogger(log);
        std::vector<SBoundaryPoint> points(1);
        points[0].row = 77;
        ClusterList clusters = {{7}};
        int errCode = 42;
        const int rc = ExtractBoundaryClusters(tc.points, tc.rows, tc.cols, MakeParams(), points, clusters,
                                               tc.withErrCode ? &errCode : nullptr, nullptr, nullptr, &callbacks);
        EXPECT_EQ(rc, kErrInvalidArgs) << tc.name;
        EXPECT_EQ(errCode, tc.withErrCode ? kErrInvalidArgs : 42) << tc.name;
        ASSERT_EQ(points.size(), 1u) << tc.name;
        EXPECT_EQ(points[0].row, 77) << tc.name;
        EXPECT_EQ(clusters, (ClusterList{{7}})) << tc.name;
        EXPECT_EQ(log.calls, 0) << tc.name;
    }
}

TEST(ExtractBoundaryClusters, GridsTooThinForPairsFindNothing)
{
    struct SCase {
        int rows, cols;
    };
    // With 2 columns no row has 3 points (and the reverse); with valid data on only two rows (or columns)
    // both are the first and last valid line, whose pairs are dropped.
    for (const SCase tc : {SCase{10, 2}, SCase{2, 10}, SCase{1, 1}}) {
        SGrid grid = MakeGrid(tc.rows, tc.cols, 1.0f);
        SExtraction out;
        out.points.resize(3);
        out.clusters = {{1}};
        const STalvorDebugCallbacks callbacks = PairLogger(out.log);
        out.rc = ExtractBoundaryClusters(grid.points.data(), grid.rows, grid.cols, MakeParams(), out.points,
                                         out.clusters, &out.errCode, nullptr, nullptr, &callbacks);
        EXPECT_EQ(out.rc, kErrNothingFound) << tc.rows << "x" << tc.cols;
        EXPECT_EQ(out.errCode, kErrNothingFound);
        EXPECT_TRUE(out.points.empty());
        EXPECT_TRUE(out.clusters.empty());
        EXPECT_EQ(out.log.calls, 0);
    }

    SGrid band = MakeGrid(10, 10, 1.0f);
    Punch(band, 0, 3, 0, 9);
    Punch(band, 6, 9, 0, 9);
    Punch(band, 4, 5, 4, 5); // a gap on both of the two valid rows
    const SExtraction out = Extract(band, MakeParams());
    EXPECT_EQ(out.rc, kErrNothingFound);
    EXPECT_EQ(out.log.calls, 0);
}

TEST(ExtractBoundaryClusters, SquareGapGivesOneClusterOfEightPoints)
{
    SGrid grid = MakeGrid(8, 8, 1.0f);
    Punch(grid, 3, 4, 3, 4);
    const SExtraction out = Extract(grid, MakeParams());
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.errCode, 0);
    const Cells expected = {{3, 2}, {3, 5}, {4, 2}, {4, 5}, {2, 3}, {5, 3}, {2, 4}, {5, 4}};
    EXPECT_EQ(CellsOf(out.points), expected);
    for (const SBoundaryPoint& bp : out.points) {
        EXPECT_EQ(bp.point.x, static_cast<float>(bp.row));
        EXPECT_EQ(bp.point.y, static_cast<float>(bp.col));
    }
    ASSERT_EQ(out.clusters.size(), 1u);
    EXPECT_EQ(out.clusters[0], Range(0, 7));
    // The callback sees the kept pairs, row lines first.
    EXPECT_EQ(out.log.calls, 1);
    ASSERT_EQ(out.log.pairs.size(), 4u);
    EXPECT_EQ(out.log.pairs[0].rowA, 3);
    EXPECT_EQ(out.log.pairs[1].rowA, 4);
    EXPECT_EQ(out.log.pairs[2].colA, 3);
    EXPECT_EQ(out.log.pairs[3].colA, 4);
}

TEST(ExtractBoundaryClusters, PairsOfTheFirstAndLastValidRowAndColumnAreDropped)
{
    // The first and the last valid row each hold a gap whose pair would be supported by the gap beside it
    // and crossed by that gap's column pairs; both are dropped all the same. The transposed grid shows the
    // same for the first and last column.
    SGrid grid = MakeGrid(12, 12, 1.0f);
    Punch(grid, 0, 0, 4, 5);
    Punch(grid, 1, 2, 6, 7);
    Punch(grid, 11, 11, 4, 5);
    Punch(grid, 9, 10, 6, 7);
    for (bool transposed : {false, true}) {
        const SExtraction out = Extract(transposed ? Transpose(grid) : grid, MakeParams());
        EXPECT_EQ(out.rc, 0) << transposed;
        EXPECT_EQ(out.points.size(), 16u) << transposed;
        EXPECT_EQ(out.clusters.size(), 2u) << transposed;
        EXPECT_EQ(out.log.pairs.size(), 8u) << transposed;
        for (const SBoundaryPoint& bp : out.points) {
            const std::pair<int, int> cell =
                transposed ? std::make_pair(bp.col, bp.row) : std::make_pair(bp.row, bp.col);
            // Edge A of each dropped pair.
            EXPECT_NE(cell, std::make_pair(0, 3)) << transposed;
            EXPECT_NE(cell, std::make_pair(11, 3)) << transposed;
        }
    }
}

TEST(ExtractBoundaryClusters, RectangularGapsShowTheBalanceRule)
{
    struct SCase {
        int height, width; // rows and columns of the gap: as many row and column pairs
        int rc;
    };
    const SCase cases[] = {{2, 2, 0}, {5, 2, 0}, {2, 5, 0}, {8, 2, 0},
                           {9, 2, kErrNothingFound}, {2, 9, kErrNothingFound}};
    for (const SCase& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.height) + " x " + std::to_string(tc.width));
        SGrid grid = MakeGrid(tc.height + 6, tc.width + 6, 1.0f);
        Punch(grid, 3, 3 + tc.height - 1, 3, 3 + tc.width - 1);
        const SExtraction out = Extract(grid, MakeParams());
        EXPECT_EQ(out.rc, tc.rc);
        EXPECT_EQ(out.log.calls, 1);
        EXPECT_EQ(out.log.pairs.size(), static_cast<size_t>(tc.height + tc.width));
        EXPECT_EQ(out.points.size(), tc.rc == 0 ? 2u * (tc.height + tc.width) : 0u);
        EXPECT_EQ(out.clusters.size(), tc.rc == 0 ? 1u : 0u);
    }
}

TEST(ExtractBoundaryClusters, GroupsWithASingleColumnPairEmitNothing)
{
    // Two slots one column wide: each forms a group of 6 row pairs and 1 column pair (the two column pairs
    // support each other, three columns apart).
    SGrid grid = MakeGrid(12, 10, 1.0f);
    Punch(grid, 3, 8, 3, 3);
    Punch(grid, 3, 8, 6, 6);
    const SExtraction out = Extract(grid, MakeParams());
    EXPECT_EQ(out.rc, kErrNothingFound);
    EXPECT_EQ(out.errCode, kErrNothingFound);
    EXPECT_EQ(out.log.calls, 1);
    EXPECT_EQ(out.log.pairs.size(), 14u);
    EXPECT_TRUE(out.points.empty());
    EXPECT_TRUE(out.clusters.empty());
}

TEST(ExtractBoundaryClusters, PairsWithoutNeighbourSupportAreDropped)
{
    // An L-shaped gap: column 3 empty on rows 3 to 10, column 4 on rows 3 and 4. The two column pairs span
    // 9 and 3 mm and do not support each other; without column pairs no row pair crosses one. The
    // transposed grid shows the same for row pairs.
    SGrid grid = MakeGrid(14, 8, 1.0f);
    Punch(grid, 3, 10, 3, 3);
    Punch(grid, 3, 4, 4, 4);
    for (bool transposed : {false, true}) {
        const SExtraction out = Extract(transposed ? Transpose(grid) : grid, MakeParams());
        EXPECT_EQ(out.rc, kErrNothingFound) << transposed;
        EXPECT_EQ(out.log.calls, 0) << transposed;
    }
}

// A 40 x 40 grid of 0.5 mm cells (20 x 20 mm) with a round gap of radius 4 mm at (10, 10).
SGrid RoundGapGrid()
{
    SGrid grid = MakeGrid(40, 40, 0.5f);
    PunchRound(grid, 10.0f, 10.0f, 4.0f);
    return grid;
}

TEST(ExtractBoundaryClusters, RoundGapGivesOneBalancedClusterAroundIt)
{
    const SGrid grid = RoundGapGrid();
    const SExtraction out = Extract(grid, MakeParams());
    ASSERT_EQ(out.rc, 0);
    ASSERT_EQ(out.clusters.size(), 1u);
    EXPECT_EQ(out.clusters[0], Range(0, static_cast<int>(out.points.size()) - 1));

    int rowPairs = 0, colPairs = 0;
    for (const SSegmentPair& p : out.log.pairs) (p.rowA == p.rowB ? rowPairs : colPairs)++;
    EXPECT_GE(rowPairs, 10);
    EXPECT_EQ(rowPairs, colPairs); // the grid is symmetric in rows and columns
    EXPECT_EQ(out.points.size(), 2u * (rowPairs + colPairs));

    double sx = 0.0, sy = 0.0;
    for (const SBoundaryPoint& bp : out.points) {
        ASSERT_GE(bp.row, 0);
        ASSERT_LT(bp.row, grid.rows);
        ASSERT_GE(bp.col, 0);
        ASSERT_LT(bp.col, grid.cols);
        const SQorvPointXYZ& cell = grid.points[static_cast<size_t>(bp.row) * grid.cols + bp.col];
        EXPECT_TRUE(IsValidPoint(cell));
        EXPECT_EQ(bp.point.x, cell.x);
        EXPECT_EQ(bp.point.y, cell.y);
        // Every edge lies on the rim: within one cell outside the circle.
        const float r = std::hypot(bp.point.x - 10.0f, bp.point.y - 10.0f);
        EXPECT_GE(r, 4.0f);
        EXPECT_LE(r, 4.0f + 0.5f * std::sqrt(2.0f));
        sx += bp.point.x;
        sy += bp.point.y;
    }
    EXPECT_NEAR(sx / out.points.size(), 10.0, 0.25);
    EXPECT_NEAR(sy / out.points.size(), 10.0, 0.25);
}

TEST(ExtractBoundaryClusters, TwoRoundGapsGiveTwoClustersInGridOrder)
{
    SGrid grid = MakeGrid(60, 40, 0.5f);
    PunchRound(grid, 20.0f, 12.0f, 4.0f); // lower rows come first: this one is second
    PunchRound(grid, 8.0f, 8.0f, 3.0f);
    const SExtraction out = Extract(grid, MakeParams());
    ASSERT_EQ(out.rc, 0);
    ASSERT_EQ(out.clusters.size(), 2u);
    const float centres[2][2] = {{8.0f, 8.0f}, {20.0f, 12.0f}};
    size_t next = 0;
    for (int k = 0; k < 2; ++k) {
        double sx = 0.0, sy = 0.0;
        for (int idx : out.clusters[k]) {
            EXPECT_EQ(static_cast<size_t>(idx), next++); // groups follow one another without interleaving
            sx += out.points[idx].point.x;
            sy += out.points[idx].point.y;
        }
        EXPECT_NEAR(sx / out.clusters[k].size(), centres[k][0], 0.25) << k;
        EXPECT_NEAR(sy / out.clusters[k].size(), centres[k][1], 0.25) << k;
    }
}

TEST(ExtractBoundaryClusters, BadParametersAndHeightsNeverBreakExtraction)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    SGrid grid = RoundGapGrid();
    // Cells with NaN heights and with extreme heights scattered over the plane.
    for (int k = 0; k < 12; ++k) grid.at(3 * k + 1, (7 * k) % 40).z = nan;
    grid.at(33, 5).z = 3e38f;
    grid.at(34, 5).z = -3e38f;
    for (const SBadParamCase& tc : BadParamCases()) {
        STalvorParams params = MakeParams();
        tc.tweak(params);
        const SExtraction out = Extract(grid, params);
        EXPECT_TRUE(out.rc == 0 || out.rc == kErrNothingFound) << tc.name;
        if (tc.findsNothing) {
            EXPECT_EQ(out.rc, kErrNothingFound) << tc.name;
        }
        EXPECT_EQ(out.errCode, out.rc) << tc.name;
        for (const SBoundaryPoint& bp : out.points) {
            EXPECT_TRUE(bp.row >= 0 && bp.row < grid.rows && bp.col >= 0 && bp.col < grid.cols) << tc.name;
        }
        for (const std::vector<int>& cluster : out.clusters) {
            for (int idx : cluster) EXPECT_TRUE(idx >= 0 && idx < static_cast<int>(out.points.size())) << tc.name;
        }
    }
}

TEST(ExtractBoundaryClusters, EachCallReplacesTheOutputs)
{
    const SGrid grid = RoundGapGrid();
    SExtraction first = Extract(grid, MakeParams());
    int errCode = 0;
    const int rc = ExtractBoundaryClusters(grid.points.data(), grid.rows, grid.cols, MakeParams(), first.points,
                                           first.clusters, &errCode, nullptr, nullptr, nullptr);
    const SExtraction fresh = Extract(grid, MakeParams());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(CellsOf(first.points), CellsOf(fresh.points));
    EXPECT_EQ(first.clusters, fresh.clusters);
}

} // namespace
