// Extreme point extraction: sector selection, top-up, report line and failures.
#include "fitting/batch_fitting.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// Boundary points at the given x, y (z 1), each on its own grid cell (row i, col 2i).
std::vector<SBoundaryPoint> MakeBoundary(const std::vector<std::pair<float, float>>& xy)
{
    std::vector<SBoundaryPoint> points;
    for (size_t i = 0; i < xy.size(); ++i) {
        SBoundaryPoint bp;
        bp.point = MakePoint(xy[i].first, xy[i].second, 1.0f);
        bp.row = static_cast<int>(i);
        bp.col = static_cast<int>(2 * i);
        points.push_back(bp);
    }
    return points;
}

std::vector<int> AllIndices(size_t n)
{
    std::vector<int> indices(n);
    std::iota(indices.begin(), indices.end(), 0);
    return indices;
}

struct SExtremeRun {
    int result = -99;
    int errCode = -99;
    std::vector<SBoundaryPoint> selected;
    std::string out;
};

SExtremeRun RunExtract(const std::vector<SBoundaryPoint>& boundary, const std::vector<int>& indices)
{
    SExtremeRun run;
    CoutCapture capture;
    run.result = ExtractExtremePoints(boundary, indices, run.selected, &run.errCode);
    run.out = capture.str();
    return run;
}

// Positions in `boundary` of the selected points, matched by grid cell.
std::vector<int> SelectedCells(const SExtremeRun& run)
{
    std::vector<int> rows;
    for (const SBoundaryPoint& bp : run.selected) rows.push_back(bp.row);
    return rows;
}

} // namespace

TEST(ExtremePoints, FewerThanThreeIndicesAreReturnedAsTheyAre)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{1, 1}, {2, 2}, {3, 3}});
    const SExtremeRun two = RunExtract(boundary, {2, 0});
    EXPECT_EQ(two.result, 0);
    EXPECT_EQ(two.errCode, 0);
    EXPECT_EQ(SelectedCells(two), (std::vector<int>{2, 0}));
    EXPECT_EQ(two.out, "");

    const SExtremeRun outOfRange = RunExtract(boundary, {-1, 1});
    EXPECT_EQ(outOfRange.result, 0);
    EXPECT_EQ(SelectedCells(outOfRange), (std::vector<int>{1}));
    EXPECT_EQ(outOfRange.out, "");

    // Three indices start the sector selection and its report line.
    const SExtremeRun three = RunExtract(MakeBoundary({{0, 0}, {1, 0}, {0, 1}}), {0, 1, 2});
    EXPECT_EQ(three.result, 0);
    EXPECT_EQ(three.out.rfind("    [EXTREME] Extracted 3 extreme points, max angular gap: ", 0), 0u) << three.out;
}

TEST(ExtremePoints, ThirtyTwoPointsOnACircleAreAllChosenInSectorOrder)
{
    // One point in the middle of each sector, listed in a scrambled order.
    std::vector<std::pair<float, float>> xy;
    std::vector<int> sectorOf;
    for (int i = 0; i < 32; ++i) {
        const int k = (i * 7) % 32;
        const double angle = (-180.0 + 11.25 * (k + 0.5)) * kPi / 180.0;
        xy.emplace_back(static_cast<float>(50.0 + 10.0 * std::cos(angle)),
                        static_cast<float>(30.0 + 10.0 * std::sin(angle)));
        sectorOf.push_back(k);
    }
    const std::vector<SBoundaryPoint> boundary = MakeBoundary(xy);
    const SExtremeRun run = RunExtract(boundary, AllIndices(32));

    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.selected.size(), 32u);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(sectorOf[run.selected[k].row], k) << k;
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 32 extreme points, max angular gap: 11.25\xC2\xB0\n");
}

TEST(ExtremePoints, HalfCircleIsToppedUpWithTheFarthestRemainingPoints)
{
    // Eight directions over a half circle, each with a point at radius 10 (indices 0..7) and a nearer one
    // (indices 8..15). About the centroid ten sectors are claimed; the gap of about 126 degrees starts the
    // top-up, which adds the two farthest points not yet chosen (8, then 15) to reach 12.
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({
        {10.0f, 0.0f},          {9.00968838f, 4.33883762f},  {6.23489809f, 7.81831503f},
        {2.22520924f, 9.74927902f}, {-2.22520924f, 9.74927902f}, {-6.23489809f, 7.81831503f},
        {-9.00968838f, 4.33883762f}, {-10.0f, 1.2246468e-15f},   {9.0f, 0.0f},
        {8.01862335f, 3.86156535f},  {5.48671007f, 6.88011694f},  {1.93593216f, 8.48187256f},
        {-1.91368008f, 8.38438034f}, {-5.29966354f, 6.64556742f}, {-7.5681386f, 3.64462352f},
        {-8.30000019f, 1.0164568e-15f},
    });
    const SExtremeRun run = RunExtract(boundary, AllIndices(16));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(SelectedCells(run), (std::vector<int>{6, 7, 0, 1, 10, 2, 3, 4, 5, 13, 8, 15}));
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 12 extreme points, max angular gap: 118.85\xC2\xB0\n");
}

TEST(ExtremePoints, EightEvenSectorsGetNoTopUp)
{
    // Eight points every 45 degrees from 5 degrees at radius 10 (indices 0..7) claim eight sectors; four
    // nearer points at radius 5, 2 degrees past every other one (indices 8..11), fall in the same sectors and
    // lose. Eight points and a largest gap of 45 degrees (below 60) need no top-up: the nearer points stay out.
    std::vector<std::pair<float, float>> xy;
    for (int k = 0; k < 8; ++k) {
        const double angle = (45.0 * k + 5.0) * kPi / 180.0;
        xy.emplace_back(static_cast<float>(10.0 * std::cos(angle)), static_cast<float>(10.0 * std::sin(angle)));
    }
    for (int k = 0; k < 4; ++k) {
        const double angle = (90.0 * k + 7.0) * kPi / 180.0;
        xy.emplace_back(static_cast<float>(5.0 * std::cos(angle)), static_cast<float>(5.0 * std::sin(angle)));
    }
    const SExtremeRun run = RunExtract(MakeBoundary(xy), AllIndices(12));
    EXPECT_EQ(run.result, 0);
    std::vector<int> cells = SelectedCells(run);
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run.out.rfind("    [EXTREME] Extracted 8 extreme points, max angular gap: 45", 0), 0u) << run.out;
}

TEST(ExtremePoints, TwelveOrMoreSectorPointsGetNoTopUpWhateverTheGap)
{
    // 19 points every 10 degrees over a half circle claim 17 sectors about their centroid; the gap of
    // about 118 degrees exceeds 60, but the selection already holds more than 12 points.
    std::vector<std::pair<float, float>> xy;
    for (int k = 0; k < 19; ++k) {
        const double angle = 10.0 * k * kPi / 180.0;
        xy.emplace_back(static_cast<float>(10.0 * std::cos(angle)), static_cast<float>(10.0 * std::sin(angle)));
    }
    const SExtremeRun run = RunExtract(MakeBoundary(xy), AllIndices(19));
    EXPECT_EQ(run.selected.size(), 17u);
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 17 extreme points, max angular gap: 117.939\xC2\xB0\n");
}

TEST(ExtremePoints, FiveSectorPointsStayFive)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{10, 0}, {3, 9.5f}, {-8, 6}, {-8, -6}, {3, -9.5f}});
    const SExtremeRun run = RunExtract(boundary, AllIndices(5));
    EXPECT_EQ(run.result, 0);
    std::vector<int> cells = SelectedCells(run);
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(cells, (std::vector<int>{0, 1, 2, 3, 4})); // each once, none added again
}

TEST(ExtremePoints, PointAtTheCentroidEntersOnlyThroughTheTopUp)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    const SExtremeRun run = RunExtract(boundary, AllIndices(5));
    // The four outer points claim four sectors; the centroid point comes last, through the top-up.
    ASSERT_EQ(run.selected.size(), 5u);
    EXPECT_EQ(run.selected.back().row, 0);
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 5 extreme points, max angular gap: 90\xC2\xB0\n");
}

TEST(ExtremePoints, TopUpMatchesChosenPointsByGridCell)
{
    // Index 4 shares the grid cell of index 0 and lies in the same sector, nearer the centroid: index 0 is
    // chosen for the sector, index 4 is not counted as chosen and comes in through the top-up.
    std::vector<SBoundaryPoint> boundary = MakeBoundary({{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0.5f, 0}});
    boundary[4].row = boundary[0].row;
    boundary[4].col = boundary[0].col;
    const SExtremeRun run = RunExtract(boundary, AllIndices(5));
    ASSERT_EQ(run.selected.size(), 5u);
    EXPECT_FLOAT_EQ(run.selected.back().point.x, 0.5f);
    EXPECT_EQ(run.selected.back().row, boundary[0].row);
}

TEST(ExtremePoints, IdenticalPointsClaimNoSectorAndAreToppedUp)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{4, 4}, {4, 4}, {4, 4}, {4, 4}});
    const SExtremeRun run = RunExtract(boundary, {0, 1, 2, 3, 1});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(SelectedCells(run).size(), 4u); // each index once
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 4 extreme points, max angular gap: 360\xC2\xB0\n");
}

TEST(ExtremePoints, OutOfRangeIndicesAreIgnoredEverywhere)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    const SExtremeRun run = RunExtract(boundary, {0, -5, 1, 2, 4, 3, 1000});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.selected.size(), 4u);
    EXPECT_EQ(run.out, "    [EXTREME] Extracted 4 extreme points, max angular gap: 90\xC2\xB0\n");

    std::vector<SBoundaryPoint> selected(2);
    int errCode = 0;
    CoutCapture capture;
    EXPECT_EQ(ExtractExtremePoints(boundary, {-1, 4, 7}, selected, &errCode), kErrInvalidArgs);
    EXPECT_EQ(errCode, kErrInvalidArgs);
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(capture.str(), "");
}

TEST(ExtremePoints, ArgumentFailuresLeaveTheSelection)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundary({{1, 0}, {0, 1}, {-1, 0}});
    const std::vector<SBoundaryPoint> none;
    struct SCase {
        const std::vector<SBoundaryPoint>* boundary;
        std::vector<int> indices;
        bool nullErr;
    };
    const SCase cases[] = {{&none, {0, 1, 2}, false}, {&boundary, {}, false}, {&boundary, {0, 1, 2}, true}};
    for (const SCase& c : cases) {
        std::vector<SBoundaryPoint> selected(3);
        int errCode = 0;
        CoutCapture capture;
        EXPECT_EQ(ExtractExtremePoints(*c.boundary, c.indices, selected, c.nullErr ? nullptr : &errCode),
                  kErrInvalidArgs);
        if (!c.nullErr) {
            EXPECT_EQ(errCode, kErrInvalidArgs);
        }
        EXPECT_EQ(selected.size(), 3u);
        EXPECT_EQ(capture.str(), "");
    }
}
