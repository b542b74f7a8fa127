// Height-histogram layer detection and its tilt-aware front end.
#include "analysis/analysis.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Appends `n` points at height z; x runs on so that no point is the zero point.
void AddLevel(std::vector<SQorvPointXYZ>& cloud, int n, float z)
{
    // The cloud's size grows with each push, so x also runs on across levels: the point at index i
    // gets x = i + 1. Two levels can therefore share a height without sharing a point.
    for (int i = 0; i < n; ++i) cloud.push_back(MakePoint(1.0f + static_cast<float>(cloud.size()), 1.0f, z));
}

// A cloud of levels, each given as {point count, height}, appended in order.
std::vector<SQorvPointXYZ> Levels(std::initializer_list<std::pair<int, float>> levels)
{
    std::vector<SQorvPointXYZ> cloud;
    for (const std::pair<int, float>& level : levels) AddLevel(cloud, level.first, level.second);
    return cloud;
}

// The braces fill the fields by position, so this order must follow the declaration of
// SZHistogramParams. The two distances are in the unit of z, while smoothWindow is a width in
// bins.
SZHistogramParams MakeParams(float binSize, int minPoints, float mergeDistance, int smoothWindow)
{
    return {binSize, minPoints, 0, mergeDistance, smoothWindow}; // the reserved word stays 0
}

// What one call returned, wrote and printed. The -99 start values are not expected by any test
// here, so a call that leaves errCode unwritten cannot pass for a success with 0.
struct SLayerRun {
    int result = -99;
    int errCode = -99;
    std::vector<SZLayer> layers;
    std::vector<std::string> lines;
};

// Runs the plain histogram on a whole cloud. The capture has to exist before the call, and its
// lines are copied into the result before it goes out of scope.
SLayerRun RunHistogram(const std::vector<SQorvPointXYZ>& cloud, const SZHistogramParams& params)
{
    SLayerRun run;
    CoutCapture capture;
    run.result = SegmentZLayersByHistogram(cloud.data(), static_cast<int>(cloud.size()), &params, &run.layers,
                                           &run.errCode);
    run.lines = capture.lines();
    return run;
}

// Same steps and same result type as RunHistogram, so a test can compare both entry points field
// by field and line by line.
SLayerRun RunTilted(const std::vector<SQorvPointXYZ>& cloud, const SZHistogramParams& params)
{
    SLayerRun run;
    CoutCapture capture;
    run.result =
        SegmentZLayersTilted(cloud.data(), static_cast<int>(cloud.size()), &params, &run.layers, &run.errCode);
    run.lines = capture.lines();
    return run;
}

} // namespace

// Bins are 1 wide from the lowest z, so the levels land in bins 0 and 10. A mergeDistance of 2
// reaches one bin to each side of a peak, cut off at the ends of the histogram: bins 0..1 give the
// window 0 to 2, bins 9..10 give 9 to 11. The upper limit is the top edge of the last bin, not the
// highest point.
TEST(ZLayers, TwoLevelsGiveTwoLayersWithWindowsAndLines)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{100, 0.0f}, {100, 10.0f}});
    const SLayerRun run = RunHistogram(cloud, MakeParams(1.0f, 10, 2.0f, 1));

    EXPECT_EQ(run.result, 2);
    EXPECT_EQ(run.errCode, 0);
    const std::vector<std::string> expected = {
        "[Z-Histogram] Z range: [0, 10], valid points: 200",
        "[Z-Histogram] Found 2 initial peaks",
        "[Z-Histogram] After merging: 2 peaks",
        "  Peak 1: Z=0 (0 - 2), points=100",
        "  Peak 2: Z=10 (9 - 11), points=100",
    };
    EXPECT_EQ(run.lines, expected);
    ASSERT_EQ(run.layers.size(), 2u);
    EXPECT_FLOAT_EQ(run.layers[0].meanZ, 0.0f);
    EXPECT_FLOAT_EQ(run.layers[0].zLow, 0.0f);
    EXPECT_FLOAT_EQ(run.layers[0].zHigh, 2.0f);
    EXPECT_EQ(run.layers[0].pointCount, 100);
    EXPECT_FLOAT_EQ(run.layers[1].meanZ, 10.0f);
    EXPECT_FLOAT_EQ(run.layers[1].zLow, 9.0f);
    EXPECT_FLOAT_EQ(run.layers[1].zHigh, 11.0f);
    ASSERT_EQ(run.layers[1].indices.size(), 100u);
    // Indices are positions in the input cloud. The levels were appended one after the other, so
    // the second layer starts at 100.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(run.layers[0].indices[i], i);
        EXPECT_EQ(run.layers[1].indices[i], 100 + i);
    }
}

TEST(ZLayers, IndicesGoBinByBinUpwardAndSkipInvalidPoints)
{
    // Window of bins 0 to 1 around the peak at bin 0: bin 0's points first, then bin 1's, whatever their
    // input order; the invalid points take no part.
    std::vector<SQorvPointXYZ> cloud;
    cloud.push_back(MakePoint(1.0f, 1.0f, 1.5f));                            // bin 1
    cloud.push_back(MakePoint(2.0f, 1.0f, 0.0f));                            // bin 0
    cloud.push_back(ZeroPoint());                                            // missing
    cloud.push_back(MakePoint(3.0f, 1.0f, std::numeric_limits<float>::quiet_NaN())); // missing
    cloud.push_back(MakePoint(4.0f, 1.0f, 0.2f));                            // bin 0
    AddLevel(cloud, 10, 0.0f);
    AddLevel(cloud, 10, 10.0f);
    const SLayerRun run = RunHistogram(cloud, MakeParams(1.0f, 3, 2.0f, 1));

    ASSERT_EQ(run.result, 2);
    // 25 points went in: five single ones and two levels of ten. The zero point and the NaN height
    // drop out, which leaves 23, and neither may affect the z range.
    EXPECT_EQ(run.lines[0], "[Z-Histogram] Z range: [0, 10], valid points: 23");
    const std::vector<int>& indices = run.layers[0].indices;
    // Bin 0 holds the points 1 and 4 and the level at 5 to 14, twelve in all; the single point of
    // bin 1 makes thirteen. Indices still count the skipped points, so 2 and 3 are simply absent.
    ASSERT_EQ(indices.size(), 13u);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 4);
    EXPECT_EQ(indices[2], 5);
    EXPECT_EQ(indices[12], 0); // the bin 1 point comes last
    EXPECT_EQ(run.layers[0].pointCount, 13);
}

TEST(ZLayers, ChainMergeFollowsThePreviousMember)
{
    // Peaks at bins 0, 2, 5 and 8, with steps of 2, 3 and 3 between neighbours. Counts rise with
    // height, so the highest bin of a group is also its fullest.
    const std::vector<SQorvPointXYZ> cloud = Levels({{50, 0.0f}, {60, 2.0f}, {70, 5.0f}, {80, 8.0f}});

    // mergeDistance 3: every step is at most 3 bins, one group won by bin 8, whose window 7..8 holds its 80.
    const SLayerRun one = RunHistogram(cloud, MakeParams(1.0f, 10, 3.0f, 1));
    // Bins 0 and 8 are 8 apart and still share a group, because each peak is compared with the one
    // before it and not with the first of the group. The 180 points of the three lower levels lie
    // outside the winner's window and belong to no layer.
    EXPECT_EQ(one.result, 1);
    EXPECT_EQ(one.errCode, 0);
    ASSERT_EQ(one.lines.size(), 4u);
    EXPECT_EQ(one.lines[1], "[Z-Histogram] Found 4 initial peaks");
    EXPECT_EQ(one.lines[2], "[Z-Histogram] After merging: 1 peaks");
    EXPECT_EQ(one.lines[3], "  Peak 1: Z=8 (7 - 9), points=80");

    // mergeDistance 2: groups {0, 2}, {5}, {8}; windows 1..3, 4..6, 7..8.
    const SLayerRun three = RunHistogram(cloud, MakeParams(1.0f, 10, 2.0f, 1));
    // The step of 2 from bin 0 to bin 2 equals mergeDistance and still merges; the step of 3 to
    // bin 5 does not. Bin 2 wins its group with 60 against 50, and its window starts at bin 1, so
    // the 50 points at height 0 are left out.
    EXPECT_EQ(three.result, 3);
    ASSERT_EQ(three.layers.size(), 3u);
    const float expectedMean[3] = {2.0f, 5.0f, 8.0f};
    const float expectedLow[3] = {1.0f, 4.0f, 7.0f};
    // The last window ends at 9 and not 10, because bin 8 is the last bin and there is no bin 9 to
    // take in.
    const float expectedHigh[3] = {4.0f, 7.0f, 9.0f};
    const int expectedCount[3] = {60, 70, 80};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(three.layers[k].meanZ, expectedMean[k]) << k;
        EXPECT_FLOAT_EQ(three.layers[k].zLow, expectedLow[k]) << k;
        EXPECT_FLOAT_EQ(three.layers[k].zHigh, expectedHigh[k]) << k;
        EXPECT_EQ(three.layers[k].pointCount, expectedCount[k]) << k;
    }
    EXPECT_EQ(three.lines[2], "[Z-Histogram] After merging: 3 peaks");
}

// Peaks at bins 0 and 2 merge at distance 3 with 30 points each. A later peak must be strictly
// fuller to take over the group, so bin 0 stays; were the tie to go the other way, meanZ would be
// 2.
TEST(ZLayers, EqualPeaksInOneGroupKeepTheLowerBin)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{30, 0.0f}, {30, 2.0f}});
    const SLayerRun run = RunHistogram(cloud, MakeParams(1.0f, 10, 3.0f, 1));
    ASSERT_EQ(run.result, 1);
    EXPECT_FLOAT_EQ(run.layers[0].meanZ, 0.0f); // window 0..1 around bin 0
    EXPECT_EQ(run.layers[0].pointCount, 30);
    EXPECT_FLOAT_EQ(run.layers[0].zHigh, 2.0f);
}

// A peak must be strictly higher than its neighbours. Bins 0 and 1 both hold 10, so neither
// counts, although both reach the minPoints of 5.
TEST(ZLayers, FlatTopGivesNoPeak)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{10, 0.0f}, {10, 1.0f}});
    // Starts with one layer so that the empty result below proves the call cleared it. Likewise
    // errCode starts at 0, the success value, so the error code must have been written.
    std::vector<SZLayer> layers(1);
    int errCode = 0;
    const SZHistogramParams params = MakeParams(1.0f, 5, 1.0f, 1);
    CoutCapture capture;
    EXPECT_EQ(SegmentZLayersByHistogram(cloud.data(), 20, &params, &layers, &errCode), 0);
    EXPECT_EQ(errCode, kErrNothingFound);
    EXPECT_TRUE(layers.empty());
    const std::vector<std::string> expected = {"[Z-Histogram] Z range: [0, 1], valid points: 20",
                                               "[Z-Histogram] Found 0 initial peaks"};
    EXPECT_EQ(capture.lines(), expected);
}

// The z range is printed before the bin count is judged, so each case still gives its range line.
// An infinite bin width puts both heights in one bin, just like the cloud with a single height.
// With 1e-30 the count would be about 5e30, which must be caught before it is converted to int.
TEST(ZLayers, UnusableBinCountEndsWithSameLayerLine)
{
    const std::vector<SQorvPointXYZ> oneHeight = Levels({{20, 3.0f}});
    const std::vector<SQorvPointXYZ> twoHeights = Levels({{20, 0.0f}, {20, 5.0f}});

    struct SCase {
        const std::vector<SQorvPointXYZ>* cloud;
        float binSize;
        const char* rangeLine;
    };
    const SCase cases[] = {
        {&oneHeight, 1.0f, "[Z-Histogram] Z range: [3, 3], valid points: 20"},
        {&twoHeights, 0.0f, "[Z-Histogram] Z range: [0, 5], valid points: 40"},
        {&twoHeights, -1.0f, "[Z-Histogram] Z range: [0, 5], valid points: 40"},
        {&twoHeights, std::numeric_limits<float>::quiet_NaN(), "[Z-Histogram] Z range: [0, 5], valid points: 40"},
        {&twoHeights, std::numeric_limits<float>::infinity(), "[Z-Histogram] Z range: [0, 5], valid points: 40"},
        {&twoHeights, 1e-30f, "[Z-Histogram] Z range: [0, 5], valid points: 40"}, // bin count beyond int
    };
    for (const SCase& c : cases) {
        // Each level has 20 points, well over the minPoints of 5, so the failure can only come
        // from the bins.
        const SLayerRun run = RunHistogram(*c.cloud, MakeParams(c.binSize, 5, 1.0f, 1));
        EXPECT_EQ(run.result, 0) << c.binSize;
        EXPECT_EQ(run.errCode, kErrNothingFound) << c.binSize;
        const std::vector<std::string> expected = {c.rangeLine, "[Z-Histogram] All points in same Z layer"};
        EXPECT_EQ(run.lines, expected) << c.binSize;
    }
}

// The mean is taken over the bins that exist. With width 3, bin 0 gives (1 + 9) / 2 = 5 and bin 3
// gives (0 + 1) / 2 = 0 after flooring. Width 2 reaches one bin to each side as width 3 does, and
// width 4 reaches two. Means written back while still being read would change the later bins.
TEST(ZLayers, SmoothingUsesFlooredMeansOfTheUnsmoothedCounters)
{
    // Counters 1, 9, 0, 1 over bins 0..3 (z 0, 1, 3): width 3 and width 2 give 5, 3, 3, 0 (peak at bin 0);
    // width 4 gives 3, 2, 2, 3 (peaks at both ends); no smoothing leaves peaks at bins 1 and 3.
    const std::vector<SQorvPointXYZ> cloud = Levels({{1, 0.0f}, {9, 1.0f}, {1, 3.0f}});

    struct SCase {
        int smoothWindow;
        const char* peakLine;
        std::vector<float> layerMeans; // window of one bin each (mergeDistance 0)
    };
    const SCase cases[] = {
        {1, "[Z-Histogram] Found 2 initial peaks", {1.0f, 3.0f}},
        {2, "[Z-Histogram] Found 1 initial peaks", {0.0f}},
        {3, "[Z-Histogram] Found 1 initial peaks", {0.0f}},
        {4, "[Z-Histogram] Found 2 initial peaks", {0.0f, 3.0f}},
    };
    for (const SCase& c : cases) {
        // With minPoints 1 even the end bins, which hold a single point, become layers. meanZ
        // comes from the real points of the window, so a peak made by smoothing at bin 0 still
        // reports height 0.
        const SLayerRun run = RunHistogram(cloud, MakeParams(1.0f, 1, 0.0f, c.smoothWindow));
        ASSERT_GE(run.lines.size(), 2u);
        EXPECT_EQ(run.lines[1], c.peakLine) << c.smoothWindow;
        // Has to stop the test on a mismatch, since the loop below indexes run.layers by the
        // expected size.
        ASSERT_EQ(run.layers.size(), c.layerMeans.size()) << c.smoothWindow;
        for (size_t k = 0; k < c.layerMeans.size(); ++k) EXPECT_FLOAT_EQ(run.layers[k].meanZ, c.layerMeans[k]);
    }
}

// Counters 12, 3, 12 smooth to 7, 9, 7, so bin 1 becomes a peak that just reaches the minPoints of
// 9. Its window is that one bin with 3 real points, too few for a layer. minPoints is thus applied
// twice, to the smoothed counter and to the real count. The peak was found, so errCode is 0 and
// not kErrNothingFound.
TEST(ZLayers, SmoothedPeakWithTooFewPointsGivesNoLayerButSuccess)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{12, 0.0f}, {3, 1.0f}, {12, 2.0f}});
    std::vector<SZLayer> layers(2);
    int errCode = -99;
    const SZHistogramParams params = MakeParams(1.0f, 9, 0.5f, 3);
    CoutCapture capture;
    EXPECT_EQ(SegmentZLayersByHistogram(cloud.data(), static_cast<int>(cloud.size()), &params, &layers, &errCode), 0);
    EXPECT_EQ(errCode, 0);
    EXPECT_TRUE(layers.empty());
    const std::vector<std::string> expected = {"[Z-Histogram] Z range: [0, 2], valid points: 27",
                                               "[Z-Histogram] Found 1 initial peaks",
                                               "[Z-Histogram] After merging: 1 peaks"};
    EXPECT_EQ(capture.lines(), expected);
}

// Neither distance fits an int once divided by the bin width, so it has to be limited before it
// becomes a number of bins. The window then covers bins 0 to 10: zHigh is the top edge 11, and
// meanZ is (40 * 0 + 60 * 10) / 100 = 6.
TEST(ZLayers, HugeMergeDistanceMergesEverythingIntoOneWindow)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{40, 0.0f}, {60, 10.0f}});
    for (float mergeDistance : {1e30f, std::numeric_limits<float>::infinity()}) {
        const SLayerRun run = RunHistogram(cloud, MakeParams(1.0f, 10, mergeDistance, 1));
        ASSERT_EQ(run.result, 1) << mergeDistance;
        EXPECT_EQ(run.layers[0].pointCount, 100);
        EXPECT_FLOAT_EQ(run.layers[0].zLow, 0.0f);
        EXPECT_FLOAT_EQ(run.layers[0].zHigh, 11.0f);
        EXPECT_FLOAT_EQ(run.layers[0].meanZ, 6.0f);
    }
}

// A refused call must not touch the caller's layers, unlike a call that gets as far as counting
// valid points (see TooFewValidPointsClearsLayersSilently). Each bad set differs from the good one
// in a single field. An infinite mergeDistance is accepted elsewhere in these tests; a NaN one is
// refused here.
TEST(ZLayers, ArgumentFailuresLeaveLayersAndPrintNothing)
{
    const std::vector<SQorvPointXYZ> cloud = Levels({{20, 0.0f}, {20, 5.0f}});
    const SZHistogramParams good = MakeParams(1.0f, 5, 1.0f, 1);
    SZHistogramParams zeroMin = good;
    zeroMin.minPoints = 0;
    SZHistogramParams negativeMin = good;
    negativeMin.minPoints = -3;
    SZHistogramParams negativeMerge = good;
    negativeMerge.mergeDistance = -2.0f;
    SZHistogramParams nanMerge = good;
    nanMerge.mergeDistance = std::numeric_limits<float>::quiet_NaN();

    using Fn = int (*)(const SQorvPointXYZ*, int, const SZHistogramParams*, std::vector<SZLayer>*, int*);
    // Both entry points share one signature and must refuse the same arguments. The tilted one
    // must do so before it prints its variance line.
    for (Fn fn : {&SegmentZLayersByHistogram, &SegmentZLayersTilted}) {
        struct SCase {
            const SQorvPointXYZ* points;
            int count;
            const SZHistogramParams* params;
            bool nullLayers;
        };
        const SCase cases[] = {
            {nullptr, 40, &good, false},     {cloud.data(), 2, &good, false},  {cloud.data(), 40, nullptr, false},
            {cloud.data(), 40, &good, true}, {cloud.data(), 40, &zeroMin, false},
            {cloud.data(), 40, &negativeMin, false}, {cloud.data(), 40, &negativeMerge, false},
            {cloud.data(), 40, &nanMerge, false},
        };
        for (const SCase& c : cases) {
            std::vector<SZLayer> layers(1);
            // Marks the layer, so that one replaced by a fresh, empty layer would also be noticed.
            layers[0].indices = {7};
            int errCode = 0;
            CoutCapture capture;
            EXPECT_EQ(fn(c.points, c.count, c.params, c.nullLayers ? nullptr : &layers, &errCode), 0);
            EXPECT_EQ(errCode, kErrInvalidArgs);
            ASSERT_EQ(layers.size(), 1u);
            EXPECT_EQ(layers[0].indices.size(), 1u);
            EXPECT_EQ(capture.str(), "");
        }
        // A null errCode is only refused.
        std::vector<SZLayer> layers(1);
        // There is nowhere to write the reason, so the return value 0 is the only sign of the
        // refusal.
        CoutCapture capture;
        EXPECT_EQ(fn(cloud.data(), 40, &good, &layers, nullptr), 0);
        EXPECT_EQ(layers.size(), 1u);
        EXPECT_EQ(capture.str(), "");
    }
}

// The 34 points are enough for the minPoints of 5, but only 4 of them are valid. The error code
// equals that of a bad argument, yet here the layers are emptied: callers cannot tell the two
// cases apart by errCode.
TEST(ZLayers, TooFewValidPointsClearsLayersSilently)
{
    std::vector<SQorvPointXYZ> cloud(30, ZeroPoint());
    AddLevel(cloud, 4, 1.0f);
    const SZHistogramParams params = MakeParams(1.0f, 5, 1.0f, 1);
    for (auto fn : {&SegmentZLayersByHistogram, &SegmentZLayersTilted}) {
        std::vector<SZLayer> layers(3);
        int errCode = 0;
        CoutCapture capture;
        EXPECT_EQ(fn(cloud.data(), static_cast<int>(cloud.size()), &params, &layers, &errCode), 0);
        EXPECT_EQ(errCode, kErrInvalidArgs);
        EXPECT_TRUE(layers.empty());
        EXPECT_EQ(capture.str(), "");
    }
}

// Works on one set of indices throughout: 4, 5, 6 is copied, extended by 9, moved into a new layer
// and then moved over an existing one.
TEST(ZLayers, LayerCopiesAndMovesOwnTheirIndices)
{
    SZLayer layer;
    layer.meanZ = 1.5f;
    layer.pointCount = 3;
    layer.zLow = 1.0f;
    layer.zHigh = 2.0f;
    layer.indices = {4, 5, 6};

    SZLayer copy(layer);
    copy.indices.push_back(9);
    EXPECT_EQ(layer.indices.size(), 3u);
    EXPECT_FLOAT_EQ(copy.meanZ, 1.5f);

    SZLayer moved(std::move(copy));
    // Reading the moved-from layer is intended: its indices must be gone, so that only one layer
    // holds the list.
    EXPECT_TRUE(copy.indices.empty());
    EXPECT_EQ(moved.indices.size(), 4u);
    // pointCount is a plain field that travels with the layer. It stays 3 although the list now
    // has four entries, so code that changes indices must update it too.
    EXPECT_EQ(moved.pointCount, 3);

    SZLayer target;
    target.indices = {1};
    target = std::move(moved);
    EXPECT_TRUE(moved.indices.empty());
    EXPECT_EQ(target.indices, (std::vector<int>{4, 5, 6, 9}));
    EXPECT_FLOAT_EQ(target.zLow, 1.0f);
    EXPECT_FLOAT_EQ(target.zHigh, 2.0f);

    SZLayer low;
    low.meanZ = -1.0f;
    EXPECT_TRUE(CompareZLayersByMeanZ(low, target));
    EXPECT_FALSE(CompareZLayersByMeanZ(target, low));
    // A layer is not less than itself. Sorting with std::sort relies on this strict order.
    EXPECT_FALSE(CompareZLayersByMeanZ(low, low));
}

namespace {

// Two equally filled levels 1 mm apart, spread evenly over 100 mm in x and y.
std::vector<SQorvPointXYZ> MakeWideTwoLevelCloud()
{
    // The rows are 11 long, an odd number, so the running index alternates the levels like a
    // chessboard and height does not depend on x or y. Of the 121 points 61 would be at height 0;
    // the last one is among them, and dropping it leaves 60 on each level. The added 1.0f keeps
    // the first point off the origin.
    std::vector<SQorvPointXYZ> cloud;
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 11; ++c) {
            const float z = ((r * 11 + c) % 2 == 0) ? 0.0f : 1.0f;
            cloud.push_back(MakePoint(10.0f * c + 1.0f, 10.0f * r + 1.0f, z));
        }
    cloud.pop_back(); // 120 points, 60 on each level
    return cloud;
}

} // namespace

// The heights are half 0 and half 1, a variance of 0.25, against roughly 1000 along x and along y.
// That ratio selects the fine branch, which halves the bin width and lowers smoothWindow by one.
TEST(ZLayersTilted, NearlyFlatCloudUsesHalfBinsAndNarrowerSmoothing)
{
    const std::vector<SQorvPointXYZ> cloud = MakeWideTwoLevelCloud();

    // Bins of 1 mm put the two levels in two equal bins (no peak); halved bins leave an empty bin between them.
    const SLayerRun direct = RunHistogram(cloud, MakeParams(1.0f, 5, 0.5f, 1));
    EXPECT_EQ(direct.errCode, kErrNothingFound);

    const SLayerRun fine = RunTilted(cloud, MakeParams(1.0f, 5, 0.5f, 1));
    // With bins of 0.5 the counters are 60, 0, 60. The peaks are two bins apart and mergeDistance
    // is one bin, so they stay separate, each with a window of a single bin.
    EXPECT_EQ(fine.result, 2);
    EXPECT_EQ(fine.errCode, 0);
    ASSERT_EQ(fine.lines.size(), 7u);
    // rfind with position 0 tests for a prefix; the printed XY variance is left open.
    EXPECT_EQ(fine.lines[0].rfind("[Tilted-Histogram] Z variance: 0.25, XY variance: ", 0), 0u) << fine.lines[0];
    EXPECT_EQ(fine.lines[1], "[Tilted-Histogram] Planes are nearly horizontal, using fine-grained segmentation");
    EXPECT_EQ(fine.lines[2], "[Z-Histogram] Z range: [0, 1], valid points: 120");
    EXPECT_EQ(fine.lines[3], "[Z-Histogram] Found 2 initial peaks");
    EXPECT_EQ(fine.lines[5], "  Peak 1: Z=0 (0 - 0.5), points=60");
    EXPECT_EQ(fine.lines[6], "  Peak 2: Z=1 (1 - 1.5), points=60");

    // Counters 60, 0, 60 smoothed with half-width 1 give 30, 40, 30: one peak. smoothWindow 3 keeps that
    // smoothing (3 becomes 2), 2 and below switch it off.
    struct SCase {
        int smoothWindow;
        const char* peakLine;
    };
    const SCase cases[] = {{3, "[Z-Histogram] Found 1 initial peaks"},
                           {2, "[Z-Histogram] Found 2 initial peaks"},
                           {1, "[Z-Histogram] Found 2 initial peaks"},
                           {0, "[Z-Histogram] Found 2 initial peaks"},
                           {std::numeric_limits<int>::min(), "[Z-Histogram] Found 2 initial peaks"}};
    // The smallest int is among the cases because subtracting 1 from it would overflow, so the
    // lowering needs a lower bound. The peak line is at index 3 here, behind two lines of the
    // front end and the range line.
    for (const SCase& c : cases) {
        const SLayerRun run = RunTilted(cloud, MakeParams(1.0f, 5, 0.5f, c.smoothWindow));
        ASSERT_GE(run.lines.size(), 4u) << c.smoothWindow;
        EXPECT_EQ(run.lines[3], c.peakLine) << c.smoothWindow;
    }
}

// Heights 0 and 10 in equal number give a z variance of 25, far above the spread in x and y, so
// the standard branch is taken. smoothWindow 3 would show a wrongly lowered window, and the
// printed windows a halved bin.
TEST(ZLayersTilted, SteepCloudHandsOverUnchanged)
{
    // Two levels 10 mm apart within 1 mm in x and y.
    std::vector<SQorvPointXYZ> cloud;
    for (int i = 0; i < 50; ++i) {
        const float x = 1.0f + 0.02f * static_cast<float>(i);
        cloud.push_back(MakePoint(x, 1.0f, 0.0f));
        cloud.push_back(MakePoint(x, 1.5f, 10.0f));
    }
    const SZHistogramParams params = MakeParams(1.0f, 10, 2.0f, 3);
    const SLayerRun tilted = RunTilted(cloud, params);
    const SLayerRun direct = RunHistogram(cloud, params);

    ASSERT_EQ(tilted.lines.size(), direct.lines.size() + 2);
    EXPECT_EQ(tilted.lines[0].rfind("[Tilted-Histogram] Z variance: 25, XY variance: ", 0), 0u) << tilted.lines[0];
    EXPECT_EQ(tilted.lines[1], "[Tilted-Histogram] Using standard Z-histogram");
    // Drops the front end's own two lines; the rest must match the direct call word for word. The
    // size check above guarantees that there are two lines to skip.
    EXPECT_EQ(std::vector<std::string>(tilted.lines.begin() + 2, tilted.lines.end()), direct.lines);
    EXPECT_EQ(tilted.result, direct.result);
    EXPECT_EQ(tilted.result, 2);
    EXPECT_EQ(tilted.errCode, 0);
}
