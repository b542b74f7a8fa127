// Segment pair filters: span and extent, neighbour-line support, the crossing test and the crossing filter.
#include "boundary/boundary.h"
#include "boundary_test_util.h"
#include "test_random.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

STalvorParams MakeParams(float minSpan)
{
    return LineScanParams(0.5f, 0.2f, 0.5f, 10.0f, minSpan);
}

// A pair on row `row` from column colA to colB whose edges lie `span` mm apart along y.
SSegmentPair RowPair(int row, int colA, int colB, float span)
{
    // Indices and span are set independently: colA and colB give the extent along the line, while
    // the points alone give the span. A test can therefore hold one fixed and vary the other. The
    // z values 1 and 7 differ on purpose of the span, which counts x and y only.
    SSegmentPair p;
    p.rowA = p.rowB = row;
    p.colA = colA;
    p.colB = colB;
    p.ptA = MakePoint(static_cast<float>(row), 0.0f, 1.0f);
    p.ptB = MakePoint(static_cast<float>(row), span, 7.0f);
    return p;
}

// A pair on column `col` from row rowA to rowB whose edges lie `span` mm apart along x: the row pair's layout
// with rows and columns, and x and y, swapped (edge B at a different height).
SSegmentPair ColPair(int col, int rowA, int rowB, float span)
{
    SSegmentPair p = RowPair(col, rowA, rowB, span);
    std::swap(p.rowA, p.colA);
    std::swap(p.rowB, p.colB);
    std::swap(p.ptA.x, p.ptA.y);
    std::swap(p.ptB.x, p.ptB.y);
    p.ptB.z = -4.0f;
    return p;
}

// The points differ by 3 in x and 4 in y, so the distance is the root of 9 + 16, which is exactly
// 5 in float and allows EXPECT_EQ. The second half checks that the flag picks the axis: true reads
// the columns, false the rows.
TEST(PairFilters, SpanIsTheXYDistanceAndExtentFollowsTheLine)
{
    SSegmentPair p;
    p.ptA = MakePoint(1.0f, 2.0f, 100.0f);
    p.ptB = MakePoint(4.0f, 6.0f, -50.0f);
    EXPECT_EQ(ComputePairSpanXY(p), 5.0f); // z plays no part

    // Both index pairs are stored high to low, so the range must come back sorted, as 10 to 20 and
    // 3 to 9. The -1 start values cannot be mistaken for an expected result.
    p.rowA = 9;
    p.rowB = 3;
    p.colA = 20;
    p.colB = 10;
    int start = -1, end = -1;
    GetPairIndexRange(p, true, start, end);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    GetPairIndexRange(p, false, start, end);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 9);
}

TEST(PairFilters, NeighbourSupportNeedsOverlapWithinTwoCells)
{
    // Gaps are counted between the nearest ends: 22 - 20 and 10 - 8 are 2 and still support, while
    // 23 - 20 and 10 - 7 are 3 and do not. The last case lies wholly inside the extent.
    struct SCase {
        int colA, colB;
        bool supported;
    };
    // The pair covers columns 10 to 20 on row 5; the candidate lies on row 6.
    const SCase cases[] = {{22, 30, true}, {23, 30, false}, {0, 8, true}, {0, 7, false}, {12, 18, true}};
    for (const SCase& tc : cases) {
        // Fresh lines for each case, so a candidate from an earlier case cannot lend support.
        // Spans are equal and the rows adjacent, which leaves the column gap as the only thing
        // that decides.
        LinePairLists lines(10);
        lines[6].push_back(RowPair(6, tc.colA, tc.colB, 10.0f));
        EXPECT_EQ(HasNeighborLineSupport(RowPair(5, 10, 20, 10.0f), lines, 5, true, MakeParams(1.0f)),
                  tc.supported)
            << tc.colA << "-" << tc.colB;
    }
}

TEST(PairFilters, NeighbourSupportNeedsSimilarSpans)
{
    // For 10 against 4.9 the difference 5.1 exceeds half of 10, so it fails. For 1 against 3 half
    // the larger span is only 1.5, so the floor of 2 applies: the difference 2 passes and 2.01
    // does not. Swapping 10 and 5 gives the same answer, since the larger span counts whichever
    // pair it belongs to.
    struct SCase {
        float span, otherSpan;
        bool supported;
    };
    // minSpan 1: the tolerance is the larger of 2 and half the larger span, and equal to it still supports.
    const SCase cases[] = {{10.0f, 5.0f, true}, {10.0f, 4.9f, false}, {1.0f, 3.0f, true},
                           {1.0f, 3.01f, false}, {5.0f, 10.0f, true}};
    for (const SCase& tc : cases) {
        LinePairLists lines(4);
        lines[2].push_back(RowPair(2, 10, 20, tc.otherSpan));
        EXPECT_EQ(HasNeighborLineSupport(RowPair(1, 10, 20, tc.span), lines, 1, true, MakeParams(1.0f)),
                  tc.supported)
            << tc.span << " vs " << tc.otherSpan;
    }
}

TEST(PairFilters, NeighbourSupportComesFromThreeLinesOnEitherSideOnly)
{
    struct SCase {
        int lineIdx;
        int supportLine;
        bool supported;
    };
    const SCase cases[] = {
        {0, 3, true},  {0, 4, false}, {7, 4, true}, {7, 3, false}, {4, 1, true},
        {4, 7, true},  {4, 0, false}, {4, 4, false}, // a similar pair on the own line gives no support
    };
    for (const SCase& tc : cases) {
        LinePairLists lines(8);
        lines[tc.supportLine].push_back(RowPair(tc.supportLine, 10, 20, 10.0f));
        EXPECT_EQ(HasNeighborLineSupport(RowPair(tc.lineIdx, 10, 20, 10.0f), lines, tc.lineIdx, true,
                                         MakeParams(1.0f)),
                  tc.supported)
            << "line " << tc.lineIdx << " support on " << tc.supportLine;
    }
}

TEST(PairFilters, ColumnPairsOverlapByRows)
{
    // Same columns close by, rows far apart: no support between column pairs, although their column extents
    // would overlap.
    LinePairLists lines(8);
    // Rows 40 to 50 start 20 cells after row 20, so this pair fails on rows even though columns 5
    // and 6 are neighbours.
    lines[6].push_back(ColPair(6, 40, 50, 10.0f));
    EXPECT_FALSE(HasNeighborLineSupport(ColPair(5, 10, 20, 10.0f), lines, 5, false, MakeParams(1.0f)));
    // Added behind the unsuitable pair on the same line, so the search has to go on past a
    // candidate that does not match.
    lines[6].push_back(ColPair(6, 12, 22, 10.0f));
    EXPECT_TRUE(HasNeighborLineSupport(ColPair(5, 10, 20, 10.0f), lines, 5, false, MakeParams(1.0f)));
}

TEST(PairFilters, NeighbourFilterKeepsMutuallySupportedPairsInOrder)
{
    LinePairLists lines(6);
    lines[1] = {RowPair(1, 40, 44, 4.0f), RowPair(1, 10, 20, 10.0f), RowPair(1, 60, 62, 2.0f)};
    lines[2] = {RowPair(2, 11, 21, 10.0f), RowPair(2, 41, 45, 4.2f)};
    lines[5] = {RowPair(5, 80, 90, 10.0f)}; // nothing within three lines overlaps it
    FilterPairsByNeighborLines(lines, true, MakeParams(0.5f));
    // The filter works in place and removes pairs, not lines: the outer index still names the row,
    // so an emptied line must stay.
    ASSERT_EQ(lines.size(), 6u);
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[1][0].colA, 40);
    EXPECT_EQ(lines[1][1].colA, 10);
    ASSERT_EQ(lines[2].size(), 2u);
    EXPECT_EQ(lines[2][0].colA, 11);
    EXPECT_EQ(lines[2][1].colA, 41);
    EXPECT_TRUE(lines[5].empty());

    // A list without any lines must pass through unharmed, here with the column direction.
    LinePairLists none;
    FilterPairsByNeighborLines(none, false, MakeParams(0.5f));
    EXPECT_TRUE(none.empty());
}

TEST(PairFilters, CrossingTestWidensBothExtentsByTheTolerance)
{
    // A crossing needs two conditions at once: the row pair's row lies in the column pair's row
    // extent, and the column pair's column lies in the row pair's column extent, each widened at
    // both ends by the tolerance.
    struct SCase {
        SSegmentPair rowPair;
        SSegmentPair colPair;
        int tolerance;
        bool cross;
    };
    // Most cases sit one cell either side of a limit. Columns 10 to 20 with tolerance 1 accept 9
    // to 21, so 21 and 9 cross while 22 and 8 do not. In the last case the widened upper end is
    // twice INT_MAX, which does not fit an int, so the limits need a wider type or a comparison
    // that avoids the sum.
    const SCase cases[] = {
        {RowPair(5, 10, 20, 1), ColPair(21, 6, 9, 1), 1, true}, // 5 in [5, 10], 21 in [9, 21]
        {RowPair(5, 10, 20, 1), ColPair(22, 6, 9, 1), 1, false},
        {RowPair(5, 10, 20, 1), ColPair(9, 6, 9, 1), 1, true},
        {RowPair(5, 10, 20, 1), ColPair(8, 6, 9, 1), 1, false},
        {RowPair(5, 10, 20, 1), ColPair(15, 7, 9, 1), 1, false}, // row 5 below [6, 10]
        {RowPair(10, 10, 20, 1), ColPair(15, 6, 9, 1), 1, true},
        {RowPair(11, 10, 20, 1), ColPair(15, 6, 9, 1), 1, false},
        {RowPair(5, 20, 10, 1), ColPair(21, 9, 6, 1), 1, true}, // edge order plays no part
        {RowPair(5, 10, 20, 1), ColPair(21, 6, 9, 1), 0, false},
        {RowPair(5, 10, 20, 1), ColPair(15, 5, 9, 1), 0, true},
        {RowPair(INT_MAX, 0, INT_MAX, 1), ColPair(INT_MAX, 0, INT_MAX, 1), INT_MAX, true}, // no overflow
    };
    for (const SCase& tc : cases) {
        EXPECT_EQ(DoPairsCross(tc.rowPair, tc.colPair, tc.tolerance), tc.cross)
            << "row " << tc.rowPair.rowA << " cols " << tc.rowPair.colA << "-" << tc.rowPair.colB << ", col "
            << tc.colPair.colA << " rows " << tc.colPair.rowA << "-" << tc.colPair.rowB << ", tol "
            << tc.tolerance;
    }
}

TEST(PairFilters, CrossingFilterKeepsEveryPairThatCrossesOne)
{
    LinePairLists rowLines(8);
    LinePairLists colLines(30);
    // The first pair reaches column 4 at most after widening, and the lowest column line in use is
    // 12, so it is dropped. The second covers columns 12 and 18.
    rowLines[5] = {RowPair(5, 0, 3, 3.0f), RowPair(5, 10, 20, 10.0f)};
    rowLines[7] = {RowPair(7, 12, 14, 2.0f)};
    colLines[12] = {ColPair(12, 4, 8, 4.0f)}; // crossed by both pairs covering column 12
    // Rows 2 to 4 reach row 5 through the tolerance, 4 to 6 cover it; 8 to 9 reach row 7, whose pair ends
    // at column 14.
    colLines[18] = {ColPair(18, 2, 4, 2.0f), ColPair(18, 8, 9, 1.0f), ColPair(18, 4, 6, 2.0f)};
    colLines[25] = {ColPair(25, 0, 9, 9.0f)}; // no row pair reaches column 25
    FilterPairsByCrossing(rowLines, colLines);

    // Survivors are checked by their own indices as well as by count, so keeping the wrong pair,
    // or the right ones in another order, fails.
    ASSERT_EQ(rowLines[5].size(), 1u);
    EXPECT_EQ(rowLines[5][0].colA, 10);
    ASSERT_EQ(rowLines[7].size(), 1u);
    ASSERT_EQ(colLines[12].size(), 1u);
    ASSERT_EQ(colLines[18].size(), 2u);
    EXPECT_EQ(colLines[18][0].rowA, 2);
    EXPECT_EQ(colLines[18][1].rowA, 4);
    EXPECT_TRUE(colLines[25].empty());
}

TEST(PairFilters, CrossingFilterEmptiesOneDirectionWhenTheOtherHasNoPair)
{
    LinePairLists rowLines(4);
    rowLines[1] = {RowPair(1, 0, 5, 5.0f)};
    rowLines[2] = {RowPair(2, 0, 5, 5.0f)};
    // Here the other direction has lines but no pairs; further down noRows has no lines at all.
    // Both must empty the opposite side while leaving its number of lines unchanged.
    LinePairLists noCols(6);
    FilterPairsByCrossing(rowLines, noCols);
    for (const std::vector<SSegmentPair>& line : rowLines) EXPECT_TRUE(line.empty());

    LinePairLists colLines(6);
    colLines[3] = {ColPair(3, 0, 3, 3.0f)};
    LinePairLists noRows;
    FilterPairsByCrossing(noRows, colLines);
    EXPECT_TRUE(colLines[3].empty());
    EXPECT_EQ(colLines.size(), 6u);
}

// ---- Indexed crossings against the plain loop over every combination ----

struct SPairSets {
    LinePairLists rowLines;
    LinePairLists colLines;
};

// Random row and column pairs on a grid of rows x cols cells. Column lines are laid out along the line as the
// line scans find them (extents ascending, consecutive pairs at most touching), except that `shuffled` makes
// some lines unordered, `longPairs` adds extents across most of the grid, and `foreign` puts a pair on a line
// that is not its own column.
SPairSets RandomPairSets(uint32_t seed, int rows, int cols, bool shuffled, bool longPairs, bool foreign)
{
    // Every choice below draws from this one sequence, so adding, removing or reordering a draw
    // changes all the data that follows for a given seed.
    SRandom rnd{seed};
    SPairSets sets{LinePairLists(static_cast<size_t>(rows)), LinePairLists(static_cast<size_t>(cols))};
    const auto fillLine = [&](int length, bool isRow, int lineIdx, std::vector<SSegmentPair>& line) {
        // Starting at -1 and stopping only when pos reaches length lets extents stick out of the
        // grid at both ends: on a length of 50, a pair from 49 with extent 9 ends at 58.
        int pos = rnd.Range(-1, 6);
        while (pos < length) {
            // With longPairs about one pair in ten spans at least half the line. Without it the
            // first draw is skipped, so the same seed yields a different layout.
            const int extent = longPairs && rnd.Range(0, 9) == 0 ? rnd.Range(length / 2, length) : rnd.Range(1, 9);
            const int a = pos, b = pos + extent;
            line.push_back(isRow ? RowPair(lineIdx, a, b, 1.0f) : ColPair(lineIdx, a, b, 1.0f));
            // About one column pair in four is stored with its rows high to low. A row pair has
            // equal rows, so it stays as it is.
            if (rnd.Range(0, 3) == 0) std::swap(line.back().rowA, line.back().rowB); // edge order plays no part
            // A step of 0 makes the next pair start at the cell where this one ends, the closest
            // that two neighbours come in the normal layout.
            pos = b + rnd.Range(0, 12);
        }
        if (shuffled && line.size() > 2 && rnd.Range(0, 2) == 0) std::swap(line.front(), line.back());
    };
    for (int r = 0; r < rows; ++r) {
        if (rnd.Range(0, 2) == 0) fillLine(cols, true, r, sets.rowLines[r]);
    }
    for (int c = 0; c < cols; ++c) {
        if (rnd.Range(0, 2) == 0) fillLine(rows, false, c, sets.colLines[c]);
    }
    if (foreign && !sets.colLines.empty()) sets.colLines[0].push_back(ColPair(cols / 2, 0, rows, 1.0f));
    return sets;
}

using Crossings = std::vector<std::pair<int, int>>;

// Reference result: each entry is the column line and the position on it, ascending by line and
// then by position. The crossing itself is decided from the pair's own column, so a pair stored on
// another line is still judged correctly.
Crossings PlainCrossings(const SSegmentPair& rowPair, const LinePairLists& colLines, int tolerance)
{
    Crossings out;
    for (size_t c = 0; c < colLines.size(); ++c) {
        for (size_t j = 0; j < colLines[c].size(); ++j) {
            if (DoPairsCross(rowPair, colLines[c][j], tolerance)) out.push_back({static_cast<int>(c), static_cast<int>(j)});
        }
    }
    return out;
}

TEST(PairFilters, IndexedCrossingsComeInThePlainLoopOrder)
{
    struct SCase {
        bool shuffled, longPairs, foreign;
        int tolerance;
    };
    const SCase cases[] = {{false, false, false, 1}, {false, true, false, 1}, {true, false, false, 1},
                           {true, true, false, 0},   {false, false, true, 1}, {false, false, false, 5}};
    size_t total = 0;
    for (const SCase& tc : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const SPairSets sets = RandomPairSets(seed, 40 + 7 * static_cast<int>(seed), 50, tc.shuffled,
                                                  tc.longPairs, tc.foreign);
            const SColumnPairIndex index = BuildColumnPairIndex(sets.colLines, tc.tolerance);
            EXPECT_EQ(index.plain, tc.foreign);
            // The row pairs in row order, as the filters ask for them, then in an order whose rows go back at
            // times: with a cursor too, every answer must be the plain loop's.
            std::vector<SSegmentPair> inRowOrder;
            for (const std::vector<SSegmentPair>& line : sets.rowLines)
                inRowOrder.insert(inRowOrder.end(), line.begin(), line.end());
            std::vector<SSegmentPair> wandering = inRowOrder;
            SRandom rnd{seed};
            for (size_t i = 0; i + 1 < wandering.size(); ++i) {
                const size_t other = i + rnd.Range(1, 3) % (wandering.size() - i);
                if (rnd.Range(0, 4) == 0) std::swap(wandering[i], wandering[other]);
            }
            Crossings found;
            for (const std::vector<SSegmentPair>* order : {&inRowOrder, &wandering}) {
                SColumnCursor cursor(index);
                for (const SSegmentPair& rowPair : *order) {
                    const Crossings plain = PlainCrossings(rowPair, sets.colLines, tc.tolerance);
                    FindCrossingColumnPairs(index, rowPair, found);
                    ASSERT_EQ(found, plain) << "seed " << seed << " row " << rowPair.rowA << " cols "
                                            << rowPair.colA << "-" << rowPair.colB;
                    FindCrossingColumnPairs(index, rowPair, found, &cursor);
                    ASSERT_EQ(found, plain) << "with a cursor, seed " << seed << " row " << rowPair.rowA
                                            << " cols " << rowPair.colA << "-" << rowPair.colB;
                    total += plain.size();
                }
            }
        }
    }
    EXPECT_GT(total, 1000u);
}

TEST(PairFilters, IndexedCrossingsAtTheGridBorderAndBeyond)
{
    // Row pairs whose widened extent leaves the column lines on either side, or lies wholly outside them.
    LinePairLists colLines(5);
    // Only the first and last column lines hold pairs, so a lookup that steps over either end, or
    // stops short of it, shows up at once.
    colLines[0] = {ColPair(0, 3, 6, 1.0f)};
    colLines[4] = {ColPair(4, 0, 2, 1.0f), ColPair(4, 2, 9, 1.0f)};
    const SColumnPairIndex index = BuildColumnPairIndex(colLines, 1);
    const SSegmentPair rowPairs[] = {RowPair(2, -1, 0, 1.0f),      RowPair(2, -5, -2, 1.0f), RowPair(3, 3, 9, 1.0f),
                                     RowPair(3, 5, 6, 1.0f),       RowPair(3, INT_MIN, INT_MAX, 1.0f),
                                     RowPair(INT_MAX, 0, 4, 1.0f), RowPair(2, 6, 20, 1.0f)};
    Crossings found;
    for (const SSegmentPair& rowPair : rowPairs) {
        FindCrossingColumnPairs(index, rowPair, found);
        EXPECT_EQ(found, PlainCrossings(rowPair, colLines, 1)) << rowPair.rowA << " " << rowPair.colA << "-" << rowPair.colB;
    }
    LinePairLists none;
    FindCrossingColumnPairs(BuildColumnPairIndex(none, 1), RowPair(0, 0, 5, 1.0f), found);
    EXPECT_TRUE(found.empty());
}

// The crossing filter as the plain loop over every combination.
void PlainCrossingFilter(LinePairLists& rowLines, LinePairLists& colLines)
{
    // Pairs are marked first and removed afterwards, so indices stay valid during the scan. Both
    // partners of a crossing are marked together, hence a kept pair never loses the partner that
    // kept it and one pass is enough.
    std::vector<std::vector<bool>> keepRow(rowLines.size()), keepCol(colLines.size());
    for (size_t r = 0; r < rowLines.size(); ++r) keepRow[r].assign(rowLines[r].size(), false);
    for (size_t c = 0; c < colLines.size(); ++c) keepCol[c].assign(colLines[c].size(), false);
    for (size_t r = 0; r < rowLines.size(); ++r)
        for (size_t i = 0; i < rowLines[r].size(); ++i)
            for (size_t c = 0; c < colLines.size(); ++c)
                for (size_t j = 0; j < colLines[c].size(); ++j)
                    if (DoPairsCross(rowLines[r][i], colLines[c][j], 1)) keepRow[r][i] = keepCol[c][j] = true;
    // Copies the marked pairs in their old order and leaves a line without any as an empty line,
    // the same shape the filter under test must produce.
    const auto rebuild = [](LinePairLists& lines, const std::vector<std::vector<bool>>& keep) {
        for (size_t l = 0; l < lines.size(); ++l) {
            std::vector<SSegmentPair> kept;
            for (size_t i = 0; i < lines[l].size(); ++i)
                if (keep[l][i]) kept.push_back(lines[l][i]);
            lines[l] = kept;
        }
    };
    rebuild(rowLines, keepRow);
    rebuild(colLines, keepCol);
}

std::vector<std::string> Describe(const LinePairLists& lines)
{
    std::vector<std::string> out;
    for (size_t l = 0; l < lines.size(); ++l)
        for (const SSegmentPair& p : lines[l])
            out.push_back(std::to_string(l) + ":" + std::to_string(p.rowA) + "," + std::to_string(p.colA) + "-" +
                          std::to_string(p.rowB) + "," + std::to_string(p.colB));
    return out;
}

TEST(PairFilters, CrossingFilterEqualsThePlainLoopOnRandomPairs)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        // Seeds divisible by 3 are shuffled, by 4 get long pairs and by 5 a pair on the wrong
        // line, so seed 12 combines the first two and seeds 1, 2, 7 and 11 keep the normal layout.
        SPairSets sets = RandomPairSets(seed * 31, 60, 45, seed % 3 == 0, seed % 4 == 0, seed % 5 == 0);
        // The copy has to be taken before the filter runs, because both filters change their lists
        // in place.
        SPairSets plain = sets;
        FilterPairsByCrossing(sets.rowLines, sets.colLines);
        PlainCrossingFilter(plain.rowLines, plain.colLines);
        EXPECT_EQ(Describe(sets.rowLines), Describe(plain.rowLines)) << "seed " << seed;
        EXPECT_EQ(Describe(sets.colLines), Describe(plain.colLines)) << "seed " << seed;
    }
}

TEST(PairFilters, NeighbourFilterEqualsThePlainSupportTestOnRandomPairs)
{
    // Lines laid out as the scans find them, some unordered, some with long extents; spans of 1 to 3 mm, so that
    // overlapping neighbours support a pair or fail on their spans. Both directions, with the support test
    // asked pair by pair as the reference.
    // A neighbour line whose second pair starts one cell before its first: it is out of order, and only its
    // second pair overlaps the pair of line 1.
    LinePairLists fixture(3);
    fixture[1] = {RowPair(1, 3, 5, 2.0f)};
    fixture[2] = {RowPair(2, 8, 12, 2.0f), RowPair(2, 7, 7, 2.0f)};
    FilterPairsByNeighborLines(fixture, true, MakeParams(0.4f));
    EXPECT_EQ(fixture[1].size(), 1u);
    EXPECT_EQ(fixture[2].size(), 1u);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SPairSets sets = RandomPairSets(seed * 17, 70, 55, seed % 3 == 0, seed % 4 == 0, false);
        SRandom rnd{seed};
        for (LinePairLists* lines : {&sets.rowLines, &sets.colLines}) {
            for (std::vector<SSegmentPair>& line : *lines) {
                for (SSegmentPair& p : line) {
                    const float span = 1.0f + 0.5f * static_cast<float>(rnd.Range(0, 4));
                    (lines == &sets.rowLines ? p.ptB.y : p.ptB.x) = span;
                }
            }
        }
        const STalvorParams params = MakeParams(0.4f);
        for (const bool isRow : {true, false}) {
            LinePairLists lines = isRow ? sets.rowLines : sets.colLines;
            LinePairLists expected(lines.size());
            size_t kept = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                for (const SSegmentPair& p : lines[i]) {
                    if (HasNeighborLineSupport(p, lines, static_cast<int>(i), isRow, params)) expected[i].push_back(p);
                }
                kept += expected[i].size();
            }
            FilterPairsByNeighborLines(lines, isRow, params);
            EXPECT_EQ(Describe(lines), Describe(expected)) << "seed " << seed << " rows " << isRow;
            EXPECT_GT(kept, 0u);
        }
    }
}

} // namespace
