// Neighbour height-difference statistics along grid rows.
#include "analysis/analysis.h"
#include "analysis_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A grid whose rows hold the given heights; 0 marks a missing cell.
std::vector<SQorvPointXYZ> MakeHeightGrid(const std::vector<std::vector<float>>& heights)
{
    // Cells go in row by row, so the point of row r and column c sits at index r * cols + c when
    // the rows are equally long. x and y are just the indices; the tests here vary z. A real
    // height of 0 cannot be expressed, because 0 selects ZeroPoint().
    std::vector<SQorvPointXYZ> grid;
    for (size_t r = 0; r < heights.size(); ++r)
        for (size_t c = 0; c < heights[r].size(); ++c)
            grid.push_back(heights[r][c] == 0.0f ? ZeroPoint()
                                                 : MakePoint(static_cast<float>(c), static_cast<float>(r),
                                                             heights[r][c]));
    return grid;
}

// Outcome of one call. Both codes start at -99, so a code the call never writes cannot pass for
// the 0 of success.
struct SDzRun {
    int result = -99;
    int errCode = -99;
    SNeighborDzStats stats{};
    std::string printed;
};

SDzRun RunDz(const std::vector<SQorvPointXYZ>& grid, int rows, int cols)
{
    SDzRun run;
    std::memset(&run.stats, 0x5A, sizeof(run.stats));
    CerrCapture err;
    {
        CoutCapture out;
        run.result = ComputeNeighborDzStats(grid.data(), rows, cols, &run.stats, &run.errCode);
        run.printed = out.str();
    }
    run.printed += err.str();
    return run;
}

// Every field of the statistics: the floats to four units in the last place, the counts exactly.
void ExpectDzStats(const SNeighborDzStats& actual, const SNeighborDzStats& expected)
{
    EXPECT_FLOAT_EQ(actual.meanDz, expected.meanDz);
    EXPECT_FLOAT_EQ(actual.medianDz, expected.medianDz);
    EXPECT_FLOAT_EQ(actual.stdDevDz, expected.stdDevDz);
    EXPECT_FLOAT_EQ(actual.minDz, expected.minDz);
    EXPECT_FLOAT_EQ(actual.maxDz, expected.maxDz);
    EXPECT_FLOAT_EQ(actual.rangeDz, expected.rangeDz);
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.outlierCount, expected.outlierCount);
    EXPECT_FLOAT_EQ(actual.outlierRatio, expected.outlierRatio);
}

// Compares the whole record byte by byte with the fill from RunDz; the 0x5A here and in the code
// that prepares the record must stay the same.
bool IsUntouched(const SNeighborDzStats& stats)
{
    SNeighborDzStats pattern;
    std::memset(&pattern, 0x5A, sizeof(pattern));
    return std::memcmp(&stats, &pattern, sizeof(stats)) == 0;
}

} // namespace

TEST(NeighborDz, StepsOneTwoThreeAreAllKept)
{
    const SDzRun run = RunDz(MakeHeightGrid({{1, 2, 4, 7}}), 1, 4);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.errCode, 0);
    EXPECT_EQ(run.printed, "");
    // mean, median, deviation, min, max, range, count, outliers, outlier ratio
    ExpectDzStats(run.stats, {2.0f, 2.0f, static_cast<float>(std::sqrt(2.0 / 3.0)), 1.0f, 3.0f, 2.0f, 3, 0, 0.0f});
}

TEST(NeighborDz, OneLargeStepAmongFlatOnesIsAnOutlierOfAllSteps)
{
    const SDzRun run = RunDz(MakeHeightGrid({{1, 1, 1, 1, 1, 11, 11, 11, 11, 11}}), 1, 10);
    ASSERT_EQ(run.result, 0);
    // The eight flat steps remain; the one step of 10 is removed.
    ExpectDzStats(run.stats, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 8, 1, 1.0f / 9.0f});
    EXPECT_EQ(run.printed, "");
}

TEST(NeighborDz, StepsSpanMissingCellsAndRestartAtEveryRow)
{
    // Row 0: 1, _, 3 -> one step of 2; row 1: 10, 10.5, 12 -> steps 0.5 and 1.5. No step joins the rows.
    const SDzRun run = RunDz(MakeHeightGrid({{1, 0, 3}, {10, 10.5f, 12}}), 2, 3);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.stats.count, 3);
    EXPECT_FLOAT_EQ(run.stats.minDz, 0.5f);
    EXPECT_FLOAT_EQ(run.stats.maxDz, 2.0f);
    // (0.5 + 1.5 + 2) / 3 = 4 / 3, and 1.5 is the middle of the sorted steps.
    EXPECT_FLOAT_EQ(run.stats.meanDz, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(run.stats.medianDz, 1.5f);
}

TEST(NeighborDz, EvenCountMedianIsTheMeanOfTheMiddleSteps)
{
    const SDzRun run = RunDz(MakeHeightGrid({{1, 2, 4, 7, 11}}), 1, 5); // steps 1, 2, 3, 4
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.stats.count, 4);
    // The two middle steps of 1, 2, 3, 4 give (2 + 3) / 2 = 2.5.
    EXPECT_FLOAT_EQ(run.stats.medianDz, 2.5f);
}

TEST(NeighborDz, StepThatOverflowsIsNotCollected)
{
    // The second row's step (3e38 to -3e38) is not finite and is skipped: only the first row's three remain.
    const SDzRun run = RunDz(MakeHeightGrid({{1, 2, 4, 7}, {3e38f, -3e38f, 0, 0}}), 2, 4);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.stats.count, 3);
    // The difference of magnitude 6e38 exceeds the float maximum of about 3.4e38. It counts
    // neither as a step nor as an outlier.
    EXPECT_EQ(run.stats.outlierCount, 0);
    EXPECT_FLOAT_EQ(run.stats.maxDz, 3.0f);
}

TEST(NeighborDz, TooFewStepsFail)
{
    struct SCase {
        const char* name;
        std::vector<std::vector<float>> heights;
    };
    // The 2 x 2 grid yields two steps, one per row, and that is still too few; the other two grids
    // yield none. Three steps are enough in the tests above.
    const SCase cases[] = {
        {"2 x 2 grid", {{1, 2}, {3, 4}}},
        {"one valid point per row", {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 0, 0}}},
        {"1 x 1 grid", {{5}}},
    };
    for (const SCase& c : cases) {
        const int rows = static_cast<int>(c.heights.size());
        // The first row gives the column count, so all rows of a case need the same length.
        const int cols = static_cast<int>(c.heights[0].size());
        const SDzRun run = RunDz(MakeHeightGrid(c.heights), rows, cols);
        EXPECT_EQ(run.result, kErrInvalidArgs) << c.name;
        EXPECT_EQ(run.errCode, kErrInvalidArgs) << c.name;
        EXPECT_TRUE(IsUntouched(run.stats)) << c.name;
        EXPECT_EQ(run.printed, "") << c.name;
    }
}

TEST(NeighborDz, ArgumentFailuresLeaveTheRecord)
{
    const std::vector<SQorvPointXYZ> grid = MakeHeightGrid({{1, 2, 4, 7}});
    SNeighborDzStats stats;
    std::memset(&stats, 0x5A, sizeof(stats));
    ExpectGridArgumentFailures(&ComputeNeighborDzStats, grid, 1, 4, stats);
    EXPECT_TRUE(IsUntouched(stats));
}

// Eight steps, a count divisible by 4: the quartiles are the sorted steps at positions 2 and 6 (8, 12), so
// the bounds are [2, 18] and only the 1.5 step is an outlier. Any neighbouring position gives other bounds:
// 4 or 10 as the lower quartile keeps 1.5 or also drops 4; 10 or 16 as the upper one drops 16 or keeps 1.5.
TEST(NeighborDz, EightStepsTakeTheirQuartilesAtTheThirdAndSeventhSortedStep)
{
    // Steps 12, 1.5, 10, 16, 4, 8, 10, 10 along one row; sorted 1.5, 4, 8, 10, 10, 10, 12, 16.
    const SDzRun run = RunDz(MakeHeightGrid({{1, 13, 14.5f, 24.5f, 40.5f, 44.5f, 52.5f, 62.5f, 72.5f}}), 1, 9);
    ASSERT_EQ(run.result, 0);
    // The seven kept steps 4 .. 16 have mean 10 and squared deviations summing to 80.
    const float stdDev = static_cast<float>(std::sqrt(80.0 / 7.0));
    ExpectDzStats(run.stats, {10.0f, 10.0f, stdDev, 4.0f, 16.0f, 12.0f, 7, 1, 0.125f});
}
