// The ring of plane points around a cluster under outer margins that reach beyond the grid: the outer box
// stops at the grid's edge, so any margin from the one that covers the grid on gives the same ring, the same
// reference plane and the same holes, with or without the onExpandedPoints callback.
#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// 140 x 160 cells, 0.1 mm apart, on a slightly tilted plate so that the reference plane depends on which
// cells the ring holds; four holes, one near a corner.
SPlateLayout MakeLayout()
{
    SPlateLayout layout;
    layout.rows = 140;
    layout.cols = 160;
    layout.tiltDeg = 2.0f;
    layout.tiltAxisDeg = 30.0f;
    layout.holes.push_back({2.5f, 2.5f, 1.2f});
    layout.holes.push_back({7.0f, 4.0f, 1.5f});
    layout.holes.push_back({4.0f, 11.0f, 2.0f});
    layout.holes.push_back({10.5f, 12.0f, 1.0f});
    return layout;
}

// What one detection shows: return code, the holes' bytes, the console text and, with the callback, every
// ring handed to onExpandedPoints.
struct SMarginRun {
    int code = 0;
    std::vector<SHoleResult> holes;
    std::string console;
    std::vector<std::vector<SQorvPointXYZ>> rings;
};

SMarginRun RunWithMargin(const std::vector<SQorvPointXYZ>& grid, const SPlateLayout& layout, int32_t outerMargin,
                         bool withRingCallback)
{
    STalvorParams params = SampleDetectionParams();
    params.outerMargin = outerMargin;
    SMarginRun run;
    STalvorDebugCallbacks callbacks{};
    callbacks.userData = &run.rings;
    callbacks.onExpandedPoints = [](const SBoundaryPoint*, int, const SQorvPointXYZ* ring, int ringCount,
                                    void* userData) {
        static_cast<std::vector<std::vector<SQorvPointXYZ>>*>(userData)->emplace_back(ring, ring + ringCount);
    };
    SMultiHoleResult result{};
    {
        CoutCapture capture;
        run.code = DetectMultipleHoles(grid.data(), layout.rows, layout.cols, params, SampleAcceptanceLimits(),
                                       &result, withRingCallback ? &callbacks : nullptr);
        run.console = capture.str();
    }
    run.holes.assign(result.holes, result.holes + result.holeCount);
    delete[] result.holes;
    return run;
}

bool SameBytes(const std::vector<SHoleResult>& a, const std::vector<SHoleResult>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

bool SameBytes(const std::vector<SQorvPointXYZ>& a, const std::vector<SQorvPointXYZ>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

TEST(RingMargins, MarginsBeyondTheGridGiveTheHolesOfTheMarginThatCoversIt)
{
    const SPlateLayout layout = MakeLayout();
    const std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    const int32_t covering = std::max(layout.rows, layout.cols);

    const SMarginRun reference = RunWithMargin(grid, layout, covering, true);
    ASSERT_EQ(reference.code, 0);
    ASSERT_EQ(reference.holes.size(), 4u);
    ASSERT_FALSE(reference.rings.empty());
    // The covering margin's ring is the whole plane outside the exclusion box: far more than the sample
    // margin's ring, so a ring cut short of the grid's edge would change the plane and the holes.
    const SMarginRun sample = RunWithMargin(grid, layout, SampleDetectionParams().outerMargin, true);
    ASSERT_EQ(sample.rings.size(), reference.rings.size());
    EXPECT_GT(reference.rings[0].size(), 10 * sample.rings[0].size());
    EXPECT_FALSE(SameBytes(sample.holes, reference.holes));

    for (int32_t margin : {covering + 1, 1000000, std::numeric_limits<int32_t>::max()}) {
        for (bool withRingCallback : {true, false}) {
            SCOPED_TRACE("outerMargin " + std::to_string(margin) + (withRingCallback ? " with" : " without") +
                         " onExpandedPoints");
            const SMarginRun run = RunWithMargin(grid, layout, margin, withRingCallback);
            EXPECT_EQ(run.code, reference.code);
            EXPECT_TRUE(SameBytes(run.holes, reference.holes));
            EXPECT_EQ(run.console, reference.console);
            if (!withRingCallback) {
                EXPECT_TRUE(run.rings.empty());
                continue;
            }
            ASSERT_EQ(run.rings.size(), reference.rings.size());
            for (size_t i = 0; i < run.rings.size(); ++i)
                EXPECT_TRUE(SameBytes(run.rings[i], reference.rings[i])) << "ring " << i;
        }
    }
}

// Without the callback the reference plane comes from sums over the same cells in the same order as the
// ring the callback receives: the sample margins give the same holes and lines either way.
TEST(RingMargins, RingCallbackChangesNothingElse)
{
    const SPlateLayout layout = MakeLayout();
    const std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    for (int32_t margin : {0, 3, 10, 40}) {
        SCOPED_TRACE("outerMargin " + std::to_string(margin));
        const SMarginRun with = RunWithMargin(grid, layout, margin, true);
        const SMarginRun without = RunWithMargin(grid, layout, margin, false);
        EXPECT_EQ(with.code, without.code);
        EXPECT_TRUE(SameBytes(with.holes, without.holes));
        EXPECT_EQ(with.console, without.console);
    }
}

} // namespace
