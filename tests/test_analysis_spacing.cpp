// Point spacing analysis: distance collection along rows and columns, the IQR filter, grades and report.
#include "analysis/analysis.h"
#include "analysis_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds small hand-built grids to AnalyzePointSpacing and compares its return code, statistics and
// printed text with values worked out by hand. The grid builders turn a list of coordinates into
// one row or one column, so a test sets the distances by choosing the coordinates. RunSpacing
// makes the call while both output streams are captured and returns the outcome, from which
// LineWith can cut a single report line. Tests that watch a record of their own for changes call
// the function directly. The tests share no state.
struct SSpacingRun {
    int result = -99;
    int errCode = -99;
    SPointSpacingResult stats{};
    std::string out;
    std::string err;
};

// The codes start at -99, so a call that leaves them unwritten cannot pass for success. The grid
// must hold rows times cols points, because the callee gets a bare pointer.
SSpacingRun RunSpacing(const std::vector<SQorvPointXYZ>& grid, int rows, int cols)
{
    SSpacingRun run;
    // Both captures must exist before the call and be read before they go out of scope.
    CoutCapture out;
    CerrCapture err;
    run.result = AnalyzePointSpacing(grid.data(), rows, cols, &run.stats, &run.errCode);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// One grid row at height 1 whose points lie at the given y values.
std::vector<SQorvPointXYZ> MakeRowAtY(const std::vector<float>& ys)
{
    std::vector<SQorvPointXYZ> row;
    // With x and z constant, the distance between neighbours in the YZ plane is exactly their step
    // in y.
    for (float y : ys) row.push_back(MakePoint(3.0f, y, 1.0f));
    return row;
}

// One grid column (cols = 1) at height 1 whose points lie at the given x values.
std::vector<SQorvPointXYZ> MakeColumnAtX(const std::vector<float>& xs)
{
    std::vector<SQorvPointXYZ> column;
    // With y and z constant, the distance in the XZ plane is exactly the step in x.
    for (float x : xs) column.push_back(MakePoint(x, 3.0f, 1.0f));
    return column;
}

// Returns the text from the first occurrence of prefix up to, but not including, the next newline.
// A missing prefix gives an empty string, which fails a comparison with the expected line.
std::string LineWith(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    // If no newline follows, find returns npos and the huge count makes substr run to the end of
    // the text.
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

TEST(PointSpacing, GapInARowIsOneLongDistanceRemovedByTheIqrRule)
{
    std::vector<SQorvPointXYZ> grid = MakeRowAtY({0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f});
    // Blanking the fourth point makes the chain jump from y = 1.0 to y = 2.0, so six valid points
    // give five distances.
    grid[3] = ZeroPoint(); // distances 0.5, 0.5, 1.0, 0.5, 0.5
    const SSpacingRun run = RunSpacing(grid, 1, 7);

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.errCode, 0);
    EXPECT_EQ(run.err, "");
    // Sorted, the distances are 0.5 four times and then 1.0. Both quartiles are 0.5, the IQR is 0
    // and the bounds shrink to [0.5, 0.5], so 1.0 falls out and four samples remain. A single row
    // has no column pairs: the column block prints zeros, and neither a column filter line nor a
    // column uniformity line appears.
    const std::string expected = "[Point-Spacing] Analyzing 1x7 grid...\n"
                                 "[Point-Spacing] Collected 5 row-wise distances\n"
                                 "[Point-Spacing] Collected 0 column-wise distances\n"
                                 "[Point-Spacing] Row distances: removed 1 outliers (IQR bounds: [0.5, 0.5])\n"
                                 "\n[Point-Spacing] Results:\n"
                                 "  \xE2\x98\x85 Typical spacing (max of row/col): 0.5 mm\n"
                                 "\n"
                                 "  Row-wise (same laser line, YZ plane):\n"
                                 "    Median spacing:  0.5 mm\n"
                                 "    Mean spacing:    0.5 mm\n"
                                 "    Std deviation:   0 mm\n"
                                 "    Range:           [0.5, 0.5] mm\n"
                                 "    Sample count:    4\n"
                                 "\n"
                                 "  Column-wise (adjacent laser lines, XZ plane):\n"
                                 "    Median spacing:  0 mm\n"
                                 "    Mean spacing:    0 mm\n"
                                 "    Std deviation:   0 mm\n"
                                 "    Range:           [0, 0] mm\n"
                                 "    Sample count:    0\n"
                                 "  Row uniformity:  Excellent (CV=0)\n";
    EXPECT_EQ(run.out, expected);
    // strlen counts bytes: two leading spaces, three for the escaped symbol and 35 for the rest.
    EXPECT_EQ(std::strlen("  \xE2\x98\x85 Typical spacing (max of row/col): "), 40u);

    EXPECT_FLOAT_EQ(run.stats.typicalSpacing, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.rowMedian, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.rowMean, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.rowStdDev, 0.0f);
    EXPECT_EQ(run.stats.rowCount, 4);
    EXPECT_FLOAT_EQ(run.stats.rowMin, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.rowMax, 0.5f);
    EXPECT_EQ(run.stats.colCount, 0);
    EXPECT_FLOAT_EQ(run.stats.colMean, 0.0f);
    EXPECT_FLOAT_EQ(run.stats.colMedian, 0.0f);
    EXPECT_FLOAT_EQ(run.stats.colStdDev, 0.0f);
    EXPECT_FLOAT_EQ(run.stats.colMin, 0.0f);
    EXPECT_FLOAT_EQ(run.stats.colMax, 0.0f);
}

TEST(PointSpacing, MedianCoversAllDistancesBeforeTheFilter)
{
    // Row distances 1.0, 1.0, 1.2, 1.2 and 9.0: the 9.0 lies above the upper bound (about 1.5).
    const SSpacingRun run = RunSpacing(MakeRowAtY({0.0f, 1.0f, 2.0f, 3.2f, 4.4f, 13.4f}), 1, 6);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.stats.rowCount, 4);
    // Mean and deviation use the four kept distances: (1 + 1 + 1.2 + 1.2) / 4 = 1.1, deviation
    // 0.1. The median is the third of all five sorted distances, 1.2; after the filter the middle
    // pair would average 1.1. The tolerances absorb float rounding in steps such as 3.2 - 2.0.
    EXPECT_NEAR(run.stats.rowMean, 1.1f, 1e-5f);
    EXPECT_NEAR(run.stats.rowMedian, 1.2f, 1e-5f);
    EXPECT_NEAR(run.stats.rowMin, 1.0f, 1e-5f);
    EXPECT_NEAR(run.stats.rowMax, 1.2f, 1e-5f);
    EXPECT_NEAR(run.stats.rowStdDev, 0.1f, 1e-5f);
    // Q1 = 1.0 and Q3 = 1.2 give an IQR of 0.2, so the bounds lie 1.5 * 0.2 = 0.3 outside the
    // quartiles.
    EXPECT_EQ(LineWith(run.out, "[Point-Spacing] Row distances:"),
              "[Point-Spacing] Row distances: removed 1 outliers (IQR bounds: [0.7, 1.5])");
}

TEST(PointSpacing, UpperIqrBoundIsKept)
{
    // Distances 1, 1, 1, 2 and 3.5: Q1 1, Q3 2, upper bound 3.5 exactly.
    const SSpacingRun run = RunSpacing(MakeRowAtY({0.0f, 1.0f, 2.0f, 3.0f, 5.0f, 8.5f}), 1, 6);
    // The longest distance equals the bound 2 + 1.5 * 1 and stays. These numbers are exact in
    // binary, so rounding cannot tip the comparison. The lower bound, 1 - 1.5 = -0.5, is not
    // clamped to zero.
    EXPECT_EQ(run.stats.rowCount, 5);
    EXPECT_FLOAT_EQ(run.stats.rowMax, 3.5f);
    EXPECT_EQ(LineWith(run.out, "[Point-Spacing] Row distances:"),
              "[Point-Spacing] Row distances: removed 0 outliers (IQR bounds: [-0.5, 3.5])");
}

TEST(PointSpacing, DistanceBoundsDropButTheChainGoesOn)
{
    // 0 -> 100 is exactly 100 (dropped); 100 -> 100.5 is measured from the point that ended it;
    // 100.5 -> 100.505 is below 0.01 (dropped); then 0.495 from 100.505.
    const SSpacingRun run = RunSpacing(MakeRowAtY({0.0f, 100.0f, 100.5f, 100.505f, 101.0f}), 1, 5);
    ASSERT_EQ(run.result, 0);
    EXPECT_NE(run.out.find("[Point-Spacing] Collected 2 row-wise distances\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.stats.rowCount, 2);
    // If the dropped step had not moved the start to 100.505, the last distance would be 0.5,
    // measured from 100.5. The tolerance is fine enough to tell the two apart.
    EXPECT_NEAR(run.stats.rowMin, 0.495f, 1e-4f);
    EXPECT_FLOAT_EQ(run.stats.rowMax, 0.5f);
}

TEST(PointSpacing, ExactLowerBoundIsDropped)
{
    // A y step whose float distance is exactly 0.01f is not above the bound.
    std::vector<SQorvPointXYZ> grid = {MakePoint(3.0f, 0.0f, 1.0f), MakePoint(3.0f, 0.01f, 1.0f),
                                       MakePoint(3.0f, 0.51f, 1.0f)};
    // Guards the premise of the test: the step must sit exactly on the bound, without rounding.
    ASSERT_EQ(grid[1].y - grid[0].y, 0.01f);
    const SSpacingRun run = RunSpacing(grid, 1, 3);
    // An inclusive bound would collect two distances; what remains is the step of 0.5 to the third
    // point.
    EXPECT_NE(run.out.find("[Point-Spacing] Collected 1 row-wise distances\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.stats.rowCount, 1);
}

TEST(PointSpacing, RowsIgnoreXAndColumnsIgnoreY)
{
    // 2 x 2 grid: along each row only x changes (row distance 0, dropped); along each column only y
    // changes (column distance 0, dropped). Nothing is left.
    const std::vector<SQorvPointXYZ> grid = {MakePoint(1, 1, 1), MakePoint(2, 1, 1), MakePoint(1, 2, 1),
                                             MakePoint(2, 2, 1)};
    const SSpacingRun run = RunSpacing(grid, 2, 2);
    // If either direction took the ignored axis into account, it would collect distances of 1 and
    // the call would succeed.
    EXPECT_EQ(run.result, kErrInvalidArgs);
    EXPECT_EQ(run.err, "[Point-Spacing] Error: No valid distances found\n");
}

TEST(PointSpacing, ColumnOnlyGridTakesTheColumnMedian)
{
    const SSpacingRun run = RunSpacing(MakeColumnAtX({0.0f, 2.0f, 4.0f, 6.0f}), 4, 1);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.stats.rowCount, 0);
    EXPECT_EQ(run.stats.colCount, 3);
    EXPECT_FLOAT_EQ(run.stats.colMedian, 2.0f);
    // The row median is 0 here, so the larger median is that of the columns.
    EXPECT_FLOAT_EQ(run.stats.typicalSpacing, 2.0f);
    EXPECT_EQ(run.out.find("Row distances:"), std::string::npos);
    EXPECT_EQ(run.out.find("Row uniformity"), std::string::npos);
    EXPECT_EQ(LineWith(run.out, "[Point-Spacing] Column distances:"),
              "[Point-Spacing] Column distances: removed 0 outliers (IQR bounds: [2, 2])");
    const std::string tail = "  Column-wise (adjacent laser lines, XZ plane):\n"
                             "    Median spacing:  2 mm\n"
                             "    Mean spacing:    2 mm\n"
                             "    Std deviation:   0 mm\n"
                             "    Range:           [2, 2] mm\n"
                             "    Sample count:    3\n"
                             "  Column uniformity: Excellent (CV=0)\n";
    // With a shorter output the unsigned subtraction below would wrap and substr would throw.
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

TEST(PointSpacing, TypicalSpacingIsTheLargerMedian)
{
    // 3 x 3 grid: 0.5 mm along rows (y), 2 mm across rows (x).
    std::vector<SQorvPointXYZ> grid;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid.push_back(MakePoint(2.0f * r + 1.0f, 0.5f * c, 1.0f));
    const SSpacingRun run = RunSpacing(grid, 3, 3);
    ASSERT_EQ(run.result, 0);
    // Three rows with two steps each give 6 distances, and so do the three columns.
    EXPECT_EQ(run.stats.rowCount, 6);
    EXPECT_EQ(run.stats.colCount, 6);
    EXPECT_FLOAT_EQ(run.stats.rowMedian, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.colMedian, 2.0f);
    EXPECT_FLOAT_EQ(run.stats.typicalSpacing, 2.0f);
    EXPECT_NE(run.out.find("  Row uniformity:  Excellent (CV=0)\n  Column uniformity: Excellent (CV=0)\n"),
              std::string::npos)
        << run.out;

    // Equal medians: that value.
    std::vector<SQorvPointXYZ> square;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) square.push_back(MakePoint(1.5f * r + 1.0f, 1.5f * c, 1.0f));
    EXPECT_FLOAT_EQ(RunSpacing(square, 3, 3).stats.typicalSpacing, 1.5f);
}

TEST(PointSpacing, UniformityGradeBoundaries)
{
    // Two row distances 10 - s and 10 + s: mean 10, deviation s, CV exactly s / 10 in float.
    struct SCase {
        float s;
        const char* line;
    };
    // For s = 1 the distances are 9 and 11, with population deviation 1 and CV 0.1; dividing by n
    // - 1 would give about 0.14. The exact values 0.1, 0.2 and 0.3 pin the edges: 0.1 is already
    // Good, 0.2 Fair and 0.3 Poor.
    const SCase cases[] = {
        {0.5f, "  Row uniformity:  Excellent (CV=0.05)"},
        {1.0f, "  Row uniformity:  Good (CV=0.1)"},
        {2.0f, "  Row uniformity:  Fair (CV=0.2)"},
        {3.0f, "  Row uniformity:  Poor (CV=0.3) - uneven sampling"},
        {6.0f, "  Row uniformity:  Poor (CV=0.6) - uneven sampling"},
    };
    for (const SCase& c : cases) {
        const SSpacingRun run = RunSpacing(MakeRowAtY({0.0f, 10.0f - c.s, 20.0f}), 1, 3);
        ASSERT_EQ(run.result, 0) << c.s;
        // Both distances must survive the filter, even 4 and 16 for s = 6, or the deviation would
        // no longer be s.
        EXPECT_EQ(run.stats.rowCount, 2) << c.s;
        EXPECT_EQ(LineWith(run.out, "  Row uniformity:"), c.line) << c.s;
    }
}

TEST(PointSpacing, NoDistanceWritesTheErrorLineToStandardError)
{
    const std::vector<SQorvPointXYZ> single = {MakePoint(1, 1, 1)};
    std::vector<SQorvPointXYZ> oneValid(12, ZeroPoint());
    oneValid[5] = MakePoint(1, 2, 3);

    // Neither grid has two valid points to pair: one is a single cell, the other has one valid
    // cell among twelve.
    for (const auto& grid : {std::make_pair(single, std::make_pair(1, 1)),
                             std::make_pair(oneValid, std::make_pair(3, 4))}) {
        SPointSpacingResult stats;
        // A nonzero fill also exposes a write of zeros, so the final comparison shows that the
        // failure left the record alone.
        std::memset(&stats, 0x5A, sizeof(stats));
        const SPointSpacingResult before = stats;
        int errCode = 0;
        CoutCapture out;
        CerrCapture err;
        EXPECT_EQ(AnalyzePointSpacing(grid.first.data(), grid.second.first, grid.second.second, &stats, &errCode),
                  kErrInvalidArgs);
        EXPECT_EQ(errCode, kErrInvalidArgs);
        EXPECT_EQ(err.str(), "[Point-Spacing] Error: No valid distances found\n");
        const std::string rows = std::to_string(grid.second.first);
        const std::string cols = std::to_string(grid.second.second);
        // The progress lines have already gone to standard output when the failure is found.
        EXPECT_EQ(out.str(), "[Point-Spacing] Analyzing " + rows + "x" + cols +
                                 " grid...\n[Point-Spacing] Collected 0 row-wise distances\n"
                                 "[Point-Spacing] Collected 0 column-wise distances\n");
        EXPECT_EQ(std::memcmp(&stats, &before, sizeof(stats)), 0);
    }
}

TEST(PointSpacing, ArgumentFailuresPrintNothing)
{
    // The points give two usable distances of 1, so a failure has to stem from the arguments, not
    // from the data.
    const std::vector<SQorvPointXYZ> grid = MakeRowAtY({0.0f, 1.0f, 2.0f});
    SPointSpacingResult stats{};
    ExpectGridArgumentFailures(&AnalyzePointSpacing, grid, 1, 3, stats);
}
