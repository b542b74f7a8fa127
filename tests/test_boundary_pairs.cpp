// Dip and gap pair search: the run patterns, edges, depth, the four tests and their limits, and whole line
// scans on grid rows and columns.
#include "boundary/line_scan.h"
#include "boundary_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

STalvorParams MakeParams()
{
    return LineScanParams(0.5f, 0.0f, 0.5f, 100.0f, 0.5f);
}

// A hand-built line on the single row of a 1 x n grid, given as runs such as "F2 N2 P2 F2" (type letter and
// length). Position i lies at y = i; flat points have z 0, bend points z 1, invalid points are empty.
struct SHandLine {
    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
};

SHandLine MakeHandLine(const std::string& runs)
{
    SHandLine line;
    std::istringstream in(runs);
    std::string token;
    while (in >> token) {
        const char kind = token[0];
        const int length = std::stoi(token.substr(1));
        SLineSegment seg;
        seg.type = kind == 'F' ? kSegmentFlat : kind == 'P' ? kSegmentPositive : kind == 'N' ? kSegmentNegative
                                                                                           : kSegmentInvalid;
        seg.start = static_cast<int32_t>(line.pts.size());
        for (int k = 0; k < length; ++k) {
            const int i = static_cast<int>(line.pts.size());
            SLinePoint p;
            p.valid = kind != 'I';
            p.point = p.valid ? MakePoint(1.0f, static_cast<float>(i), kind == 'F' ? 0.0f : 1.0f) : ZeroPoint();
            p.gridIdx = i;
            p.angle = 0.0f;
            p.hasAngle = false;
            p.bendType = kBendNone;
            line.pts.push_back(p);
        }
        seg.end = static_cast<int32_t>(line.pts.size()) - 1;
        line.segs.push_back(seg);
    }
    return line;
}

std::vector<SSegmentPair> Search(const SHandLine& line, const STalvorParams& params)
{
    std::vector<SSegmentPair> pairs;
    FindSegmentPairs(line.pts, line.segs, params, static_cast<int>(line.pts.size()), 0, pairs);
    return pairs;
}

using Edges = std::vector<std::pair<int, int>>;

Edges EdgesOf(const std::vector<SSegmentPair>& pairs)
{
    Edges edges;
    for (const SSegmentPair& p : pairs) edges.push_back({p.colA, p.colB});
    return edges;
}

TEST(PairSearch, RunPatterns)
{
    struct SCase {
        const char* name;
        const char* runs;
        Edges edges; // line positions of edge A and edge B of every pair
    };
    const SCase cases[] = {
        {"gap", "F2 I2 F2", {{1, 4}}},
        {"dip ends at the last point of the positive run", "F2 N2 P2 F2", {{1, 5}}},
        {"dip closed by a negative run, next search at the final flat", "F2 N2 P2 N2 F2 I2 F2", {{1, 5}, {9, 12}}},
        {"dip with a flat run inside", "F2 N2 F2 P2 F2", {{1, 7}}},
        {"dip holding an invalid run is not share-tested", "F2 N3 I1 P3 F2", {{1, 8}}},
        {"negative, flat, negative: nothing", "F2 N2 F2 N2 F2", {}},
        {"gap closed at the flat before the second negative", "F2 I2 N1 F2 N1 F2", {{1, 5}}},
        {"invalid run beyond the closing flat: dropped, next search finds it", "F2 N1 F2 I2 N1 F2", {{4, 8}}},
        {"positive, flat: nothing", "F2 P2 F2", {}},
        {"positive first, then negative: nothing", "F2 P2 N2 F2", {}},
        {"positive, invalid, flat: gap", "F2 P1 I2 F2", {{1, 5}}},
        {"bowl: far rim is no edge", "F3 N2 F2 P2 F2 N2 F3", {{2, 8}}},
        {"invalid runs at the ends form no gap", "I2 F3 I2", {}},
        {"flat then invalid to the end", "F3 I3", {}},
        {"one-point flat shared by two gaps", "F2 I2 F1 I2 F2", {{1, 4}, {4, 7}}},
        {"dropped candidate restarts inside it", "F2 N3 F3 I2 F2", {{7, 10}}},
        {"runs inside an accepted candidate open no search", "F2 N1 F1 I3 F2", {{1, 7}}},
    };
    for (const SCase& tc : cases) {
        const std::vector<SSegmentPair> pairs = Search(MakeHandLine(tc.runs), MakeParams());
        EXPECT_EQ(EdgesOf(pairs), tc.edges) << tc.name << ": " << tc.runs;
    }
}

TEST(PairSearch, TestLimitsAreInclusive)
{
    struct SCase {
        const char* name;
        const char* runs;
        void (*tweak)(STalvorParams&);
        bool kept;
    };
    // "F2 I2 F2" has edges 3 mm apart; "F2 N2 P2 F2" has the depth 0.75 (chord from z 0 to z 1 over
    // positions 1 to 5, largest deviation 1 - 0.25 at position 2).
    const SCase cases[] = {
        {"span equal to minSpan", "F2 I2 F2", [](STalvorParams& p) { p.minSpan = 3.0f; }, true},
        {"span below minSpan", "F2 I2 F2", [](STalvorParams& p) { p.minSpan = std::nextafter(3.0f, 4.0f); }, false},
        {"span equal to 2 x maxRadius", "F2 I2 F2", [](STalvorParams& p) { p.maxRadius = 1.5f; }, true},
        {"span above 2 x maxRadius", "F2 I2 F2",
         [](STalvorParams& p) { p.maxRadius = std::nextafter(1.5f, 0.0f); }, false},
        {"depth equal to minDipDepth", "F2 N2 P2 F2", [](STalvorParams& p) { p.minDipDepth = 0.75f; }, true},
        {"depth below minDipDepth", "F2 N2 P2 F2",
         [](STalvorParams& p) { p.minDipDepth = std::nextafter(0.75f, 1.0f); }, false},
        {"gap is never depth-tested", "F2 I2 F2", [](STalvorParams& p) { p.minDipDepth = 100.0f; }, true},
        // Invalid share from edge A to edge B: 3 of 10 equals 0.3 and passes, 2 of 7 does not.
        {"invalid share 3/10", "F1 P5 I3 F1", [](STalvorParams&) {}, true},
        {"invalid share 2/7", "F1 P3 I2 F1", [](STalvorParams&) {}, false},
    };
    for (const SCase& tc : cases) {
        STalvorParams params = MakeParams();
        tc.tweak(params);
        EXPECT_EQ(Search(MakeHandLine(tc.runs), params).size(), tc.kept ? 1u : 0u) << tc.name;
    }
}

TEST(PairSearch, DepthIsTheLargestDeviationFromTheChord)
{
    const std::vector<SSegmentPair> dip = Search(MakeHandLine("F2 N2 P2 F2"), MakeParams());
    ASSERT_EQ(dip.size(), 1u);
    EXPECT_EQ(dip[0].depth, 0.75f);

    // A pure gap between edges of equal height has depth exactly 0; invalid points take no part.
    SHandLine gap = MakeHandLine("F2 I3 F2");
    for (SLinePoint& p : gap.pts)
        if (p.valid) p.point.z = 5.0f;
    const std::vector<SSegmentPair> pairs = Search(gap, MakeParams());
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].depth, 0.0f);
}

// Heights of a bowl of larger z in a level line of 21 points: level to 5, rising to z 5 at 10, falling to 0
// at 15, level again. With a smoothing window of 3 its runs read F0-3 N4-6 F7-8 P9-11 F12-13 N14-16 F17-20.
std::vector<float> BowlHeights()
{
    std::vector<float> zs;
    for (int c = 0; c <= 20; ++c) {
        if (c <= 5 || c >= 15) zs.push_back(0.0f);
        else if (c <= 10) zs.push_back(static_cast<float>(c - 5));
        else zs.push_back(static_cast<float>(15 - c));
    }
    return zs;
}

STalvorParams BowlParams()
{
    STalvorParams params = MakeParams();
    params.upperAngleThreshold = 10.0f;
    params.lowerAngleThreshold = -10.0f;
    params.angleSmoothWindow = 3;
    params.minDipDepth = 0.2f;
    params.maxRadius = 10.0f;
    return params;
}

TEST(PairSearch, BowlGivesOneDipOnARowAndOnAReversedColumn)
{
    const std::vector<float> zs = BowlHeights();
    const int n = static_cast<int>(zs.size());
    // The row scan reads one grid row, y growing along it; the column scan one grid column, x shrinking along
    // it. Either way the dip runs from line position 3 to 11, with edge B at the bottom.
    struct SCase {
        int isColumn;
        float bottomCoord; // edge B's position along the line
    };
    for (const SCase& tc : {SCase{0, 11.0f}, SCase{1, 9.0f}}) {
        std::vector<SQorvPointXYZ> line;
        for (int i = 0; i < n; ++i) {
            line.push_back(tc.isColumn ? MakePoint(static_cast<float>(n - 1 - i), 2.0f, zs[n - 1 - i])
                                       : MakePoint(2.0f, static_cast<float>(i), zs[i]));
        }
        const int rows = tc.isColumn ? n : 1;
        const int cols = tc.isColumn ? 1 : n;
        std::vector<SSegmentPair> pairs;
        bool invalid = true;
        ExtractLineSegmentPairs(line.data(), rows, cols, 0, 1, n, BowlParams(), pairs, &invalid, tc.isColumn);
        ASSERT_EQ(pairs.size(), 1u) << "isColumn " << tc.isColumn;
        const SSegmentPair& pair = pairs[0];
        EXPECT_EQ(tc.isColumn ? pair.colA : pair.rowA, 0);
        EXPECT_EQ(tc.isColumn ? pair.colB : pair.rowB, 0);
        EXPECT_EQ(tc.isColumn ? pair.rowA : pair.colA, 3);
        EXPECT_EQ(tc.isColumn ? pair.rowB : pair.colB, 11);
        EXPECT_EQ(pair.depth, 1.5f);
        EXPECT_EQ(GetProfileCoord(pair.ptB, tc.isColumn), tc.bottomCoord);
        EXPECT_FALSE(invalid);
    }
}

// A rows x cols grid, x along the columns' direction (x = row) and y along the rows (y = col), z = 2; the
// fourth word of every cell holds its index so that copies can be traced.
std::vector<SQorvPointXYZ> MakeTaggedGrid(int rows, int cols)
{
    std::vector<SQorvPointXYZ> grid;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            SQorvPointXYZ p = MakePoint(static_cast<float>(r), static_cast<float>(c), 2.0f);
            p.data[3] = static_cast<float>(r * cols + c);
            grid.push_back(p);
        }
    }
    return grid;
}

TEST(PairSearch, GapOnAGridRowAndOnAGridColumn)
{
    const int rows = 8, cols = 8;
    std::vector<SQorvPointXYZ> grid = MakeTaggedGrid(rows, cols);
    grid[1 * cols + 3] = ZeroPoint();
    grid[1 * cols + 4] = ZeroPoint();
    // A NaN height also marks an empty cell.
    grid[3 * cols + 6].z = std::numeric_limits<float>::quiet_NaN();
    grid[4 * cols + 6].z = std::numeric_limits<float>::quiet_NaN();

    // Row 1 has its gap at columns 3 and 4, column 6 at rows 3 and 4; the whole point travels with the pair
    // (the fourth word holds the cell index).
    struct SCase {
        int startIndex, stride, count, isColumn;
        int line, edgeA, edgeB; // the scanned line and the pair's extent along it
        float tagA, tagB;
    };
    const SCase cases[] = {
        {1 * cols, 1, cols, 0, 1, 2, 5, 10.0f, 13.0f},
        {6, cols, rows, 1, 6, 2, 5, 22.0f, 46.0f},
    };
    for (const SCase& tc : cases) {
        std::vector<SSegmentPair> pairs;
        bool invalid = true;
        ExtractLineSegmentPairs(grid.data(), rows, cols, tc.startIndex, tc.stride, tc.count, MakeParams(), pairs,
                                &invalid, tc.isColumn);
        ASSERT_EQ(pairs.size(), 1u) << "isColumn " << tc.isColumn;
        const SSegmentPair& pair = pairs[0];
        EXPECT_EQ(tc.isColumn ? pair.colA : pair.rowA, tc.line);
        EXPECT_EQ(tc.isColumn ? pair.colB : pair.rowB, tc.line);
        EXPECT_EQ(tc.isColumn ? pair.rowA : pair.colA, tc.edgeA);
        EXPECT_EQ(tc.isColumn ? pair.rowB : pair.colB, tc.edgeB);
        EXPECT_EQ(pair.ptA.data[3], tc.tagA);
        EXPECT_EQ(pair.ptB.data[3], tc.tagB);
        EXPECT_EQ(pair.depth, 0.0f);
    }
}

TEST(PairSearch, ShortAndEmptyLinesYieldNothing)
{
    const std::vector<SQorvPointXYZ> grid = MakeTaggedGrid(4, 2);
    std::vector<SSegmentPair> pairs(3);
    for (int count : {2, 1, 0, -1}) {
        bool invalid = true;
        pairs.assign(3, SSegmentPair());
        ExtractLineSegmentPairs(grid.data(), 4, 2, 0, 1, count, MakeParams(), pairs, &invalid, 0);
        EXPECT_TRUE(pairs.empty()) << count;
        EXPECT_TRUE(invalid) << count; // valid points, but too few to scan
    }

    const std::vector<SQorvPointXYZ> empty(6, ZeroPoint());
    bool invalid = true;
    ExtractLineSegmentPairs(empty.data(), 1, 6, 0, 1, 6, MakeParams(), pairs, &invalid, 0);
    EXPECT_TRUE(pairs.empty());
    EXPECT_TRUE(invalid);
}

TEST(PairSearch, BadParametersAndHeightsNeverBreakTheScan)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // A bowl followed by a gap, then cells with NaN and with huge heights.
    std::vector<float> zs = BowlHeights();
    const float tail[] = {0, 0, 0, nan, nan, 0, 0, 0, 3e38f, -3e38f, 3e38f, 0, 0};
    zs.insert(zs.end(), std::begin(tail), std::end(tail));
    std::vector<SQorvPointXYZ> line;
    for (size_t c = 0; c < zs.size(); ++c) line.push_back(MakePoint(1.0f, static_cast<float>(c), zs[c]));
    const int n = static_cast<int>(line.size());
    for (const SBadParamCase& tc : BadParamCases()) {
        STalvorParams params = BowlParams();
        tc.tweak(params);
        std::vector<SSegmentPair> pairs;
        bool invalid = true;
        ExtractLineSegmentPairs(line.data(), 1, n, 0, 1, n, params, pairs, &invalid, 0);
        EXPECT_EQ(pairs.empty(), tc.findsNothing) << tc.name;
        for (const SSegmentPair& p : pairs) {
            EXPECT_LT(p.colA, p.colB) << tc.name;
            EXPECT_GE(p.colA, 0) << tc.name;
            EXPECT_LT(p.colB, n) << tc.name;
            EXPECT_EQ(p.rowA, 0) << tc.name;
        }
    }
}

} // namespace
