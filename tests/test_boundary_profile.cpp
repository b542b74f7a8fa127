// Line profile classification: bend angles and their sign, thresholds, reference walks, smoothing,
// re-classification and the run list.
#include "boundary/line_scan.h"
#include "boundary_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

const float kEmpty = std::numeric_limits<float>::quiet_NaN(); // marks an empty cell in the height lists

STalvorParams MakeParams()
{
    return LineScanParams(0.5f, 0.2f, 0.5f, 10.0f, 0.5f);
}

// Points of one line at the positions cs along the line with heights zs; kEmpty gives the zero point.
// A row profile runs along y, a column profile along x.
std::vector<SQorvPointXYZ> MakeLine(const std::vector<float>& cs, const std::vector<float>& zs, bool column)
{
    std::vector<SQorvPointXYZ> line;
    for (size_t i = 0; i < zs.size(); ++i) {
        if (std::isnan(zs[i])) {
            line.push_back(ZeroPoint());
        } else {
            line.push_back(column ? MakePoint(cs[i], 1.0f, zs[i]) : MakePoint(1.0f, cs[i], zs[i]));
        }
    }
    return line;
}

// Positions 0, 1, 2, ... for a line of n points.
std::vector<float> Positions(size_t n)
{
    std::vector<float> cs(n);
    std::iota(cs.begin(), cs.end(), 0.0f);
    return cs;
}

struct SProfile {
    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
    bool invalidLine = true;
};

SProfile Classify(const std::vector<SQorvPointXYZ>& line, const STalvorParams& params, bool column)
{
    SProfile out;
    ClassifyLineProfile(line.data(), 0, 1, static_cast<int>(line.size()), params, &out.invalidLine, column ? 1 : 0,
                        out.pts, out.segs);
    return out;
}

// The runs as text, for example "F0-2 P3 I4-5".
std::string RunsText(const std::vector<SLineSegment>& segs)
{
    std::string text;
    for (const SLineSegment& seg : segs) {
        if (!text.empty()) text += " ";
        text += "FPNI"[seg.type];
        text += std::to_string(seg.start);
        if (seg.end != seg.start) text += "-" + std::to_string(seg.end);
    }
    return text;
}

TEST(LineProfile, BendAngleSignDoesNotDependOnLineDirection)
{
    struct SCase {
        std::vector<float> cs;
        std::vector<float> zs;
        float angle;
        EBendType bend;
    };
    // (1, 5), (2, 5), (3, 4): flat then falling is +45; (1, 5), (2, 5), (3, 6): flat then rising is -45;
    // each also with the points in the opposite order along the line.
    const SCase cases[] = {
        {{1, 2, 3}, {5, 5, 4}, 45.0f, kBendPositive},
        {{3, 2, 1}, {4, 5, 5}, 45.0f, kBendPositive},
        {{1, 2, 3}, {5, 5, 6}, -45.0f, kBendNegative},
        {{3, 2, 1}, {6, 5, 5}, -45.0f, kBendNegative},
    };
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 1.0f;
    for (const SCase& tc : cases) {
        for (bool column : {false, true}) {
            SCOPED_TRACE("column " + std::to_string(column) + " first c " + std::to_string(tc.cs[0]) + " angle " +
                         std::to_string(tc.angle));
            const SProfile prof = Classify(MakeLine(tc.cs, tc.zs, column), params, column);
            ASSERT_EQ(prof.pts.size(), 3u);
            EXPECT_TRUE(prof.pts[1].hasAngle);
            EXPECT_EQ(prof.pts[1].angle, tc.angle);
            EXPECT_EQ(prof.pts[1].bendType, tc.bend);
            EXPECT_FALSE(prof.pts[0].hasAngle);
            EXPECT_FALSE(prof.pts[2].hasAngle);
            EXPECT_EQ(prof.pts[0].bendType, kBendNone);
            EXPECT_FALSE(prof.invalidLine);
        }
    }
}

TEST(LineProfile, AngleEqualToAThresholdIsFlat)
{
    struct SCase {
        std::vector<float> zs;
        float upper;
        float lower;
        EBendType bend;
    };
    const SCase cases[] = {
        {{5, 5, 4}, 45.0f, -30.0f, kBendFlat},
        {{5, 5, 4}, std::nextafter(45.0f, 0.0f), -30.0f, kBendPositive},
        {{5, 5, 6}, 30.0f, -45.0f, kBendFlat},
        {{5, 5, 6}, 30.0f, std::nextafter(-45.0f, 0.0f), kBendNegative},
    };
    for (const SCase& tc : cases) {
        STalvorParams params = MakeParams();
        params.angleNeighborDistance = 1.0f;
        params.upperAngleThreshold = tc.upper;
        params.lowerAngleThreshold = tc.lower;
        const SProfile prof = Classify(MakeLine({1, 2, 3}, tc.zs, false), params, false);
        EXPECT_EQ(prof.pts[1].bendType, tc.bend) << "upper " << tc.upper << " lower " << tc.lower;
    }
}

TEST(LineProfile, NeighbourDistanceOfZeroOrBelowTakesTheNearestPoints)
{
    for (float distance : {0.0f, -1.0f}) {
        STalvorParams params = MakeParams();
        params.angleNeighborDistance = distance;
        const SProfile prof = Classify(MakeLine({1, 2, 3}, {5, 5, 4}, false), params, false);
        EXPECT_EQ(prof.pts[1].angle, 45.0f) << distance;
    }
}

TEST(LineProfile, FirstAndLastValidPointsNeverHaveAnAngle)
{
    STalvorParams params = MakeParams();
    params.upperAngleThreshold = -1000.0f; // every measured angle is a positive bend
    params.lowerAngleThreshold = -2000.0f;
    const SProfile prof =
        Classify(MakeLine(Positions(7), {kEmpty, 0, 0, -1, -3, 0, kEmpty}, false), params, false);
    EXPECT_FALSE(prof.pts[1].hasAngle);
    EXPECT_FALSE(prof.pts[5].hasAngle);
    EXPECT_EQ(prof.pts[1].bendType, kBendNone);
    EXPECT_EQ(prof.pts[5].bendType, kBendNone);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(prof.pts[i].bendType, kBendPositive) << i;
    EXPECT_EQ(RunsText(prof.segs), "I0 F1 P2-4 F5 I6");
}

TEST(LineProfile, PointsAllCloserThanTheNeighbourDistanceGetNoAngle)
{
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 100.0f;
    const SProfile prof =
        Classify(MakeLine(Positions(9), {0, 0, -2, 0, kEmpty, kEmpty, 3, 0, 0}, false), params, false);
    for (const SLinePoint& p : prof.pts) EXPECT_FALSE(p.hasAngle);
    EXPECT_EQ(RunsText(prof.segs), "F0-3 I4-5 F6-8");
}

TEST(LineProfile, ReferenceAcrossAGapAveragesOnlyTheValidPointsWalked)
{
    // The point at c = 4 reaches 2.5 mm on the left at c = 1 (height 0) and on the right, across the empty
    // cell at c = 5, at c = 7; the right reference height is the mean of c = 6 and c = 7, (1 + 5) / 2 = 3,
    // which makes the angle exactly -45 degrees.
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 2.5f;
    const SProfile prof = Classify(MakeLine(Positions(8), {0, 0, 0, 0, 0, kEmpty, 1, 5}, false), params, false);
    EXPECT_TRUE(prof.pts[4].hasAngle);
    EXPECT_EQ(prof.pts[4].angle, -45.0f);
}

TEST(LineProfile, SmoothingWindowsAndReclassification)
{
    // A single sharp bend of +45 degrees at position 4 in an otherwise straight profile.
    const std::vector<float> zs = {0, 0, 0, 0, 0, -1, -2, -3, -4};
    struct SCase {
        int window;
        float upper;
        std::vector<float> angles; // positions 1 to 7
        std::string runs;
    };
    const SCase cases[] = {
        // No smoothing: the lone bend point becomes flat and the line is one flat run.
        {1, 10.0f, {0, 0, 0, 45, 0, 0, 0}, "F0-8"},
        {0, 10.0f, {0, 0, 0, 45, 0, 0, 0}, "F0-8"},
        {-3, 10.0f, {0, 0, 0, 45, 0, 0, 0}, "F0-8"},
        // Windows 2 and 3 average over three positions; the neighbours become positive.
        {2, 10.0f, {0, 0, 15, 15, 15, 0, 0}, "F0-2 P3-5 F6-8"},
        {3, 10.0f, {0, 0, 15, 15, 15, 0, 0}, "F0-2 P3-5 F6-8"},
        // A smoothed mean below the threshold does not remove the sharp bend: its raw angle comes back.
        {3, 20.0f, {0, 0, 15, 45, 15, 0, 0}, "F0-8"},
        // Windows 4 and 5 average over five positions, fewer near the ends (position 0 has no angle).
        {4, 10.0f, {0, 11.25f, 9, 45, 9, 11.25f, 0}, "F0-8"},
        {5, 10.0f, {0, 11.25f, 9, 45, 9, 11.25f, 0}, "F0-8"},
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE("window " + std::to_string(tc.window) + " upper " + std::to_string(tc.upper));
        STalvorParams params = MakeParams();
        params.angleSmoothWindow = tc.window;
        params.upperAngleThreshold = tc.upper;
        const SProfile prof = Classify(MakeLine(Positions(zs.size()), zs, false), params, false);
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(prof.pts[i].angle, tc.angles[i - 1]) << "position " << i;
        EXPECT_EQ(prof.pts[4].bendType, kBendPositive);
        EXPECT_EQ(RunsText(prof.segs), tc.runs);
    }
}

TEST(LineProfile, LoneBendPointsAndJoinedFlatRuns)
{
    struct SCase {
        const char* name;
        std::vector<float> zs;
        float threshold; // upper = threshold, lower = -threshold
        std::string runs;
    };
    const SCase cases[] = {
        // One positive point between flat runs becomes flat and the three runs join.
        {"lone positive", {0, 0, 0, 0, -1, -2, -3}, 20.0f, "F0-6"},
        // Beside an invalid run a one-point bend remains, on either side of the gap.
        {"lone beside gap", {0, 0, 0, 0, 0, kEmpty, -1, -1, -1, -1}, 20.0f, "F0-3 P4 I5 N6 F7-9"},
        // A positive run of two points remains positive.
        {"two-point run", {0, 0, 0, 0, -1, -3, -5, -7}, 10.0f, "F0-2 P3-4 F5-7"},
    };
    for (const SCase& tc : cases) {
        STalvorParams params = MakeParams();
        params.upperAngleThreshold = tc.threshold;
        params.lowerAngleThreshold = -tc.threshold;
        const SProfile prof = Classify(MakeLine(Positions(tc.zs.size()), tc.zs, false), params, false);
        EXPECT_EQ(RunsText(prof.segs), tc.runs) << tc.name;
    }
}

TEST(LineProfile, InvertedThresholdsFlipAPointThatPassesBoth)
{
    // +45 is above the upper threshold 30 and below the lower threshold 50. Unsmoothed it is classed positive
    // first, and the re-classification, finding it positive, turns it negative.
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 1.0f;
    params.upperAngleThreshold = 30.0f;
    params.lowerAngleThreshold = 50.0f;
    const SProfile prof = Classify(MakeLine({1, 2, 3}, {5, 5, 4}, false), params, false);
    EXPECT_EQ(prof.pts[1].bendType, kBendNegative);
    EXPECT_EQ(prof.pts[1].angle, 45.0f);

    // Smoothed to 15 it is classed negative; the re-classification then makes it positive and stops there.
    params.angleSmoothWindow = 3;
    const std::vector<float> zs = {0, 0, 0, 0, 0, -1, -2, -3, -4};
    const SProfile smoothed = Classify(MakeLine(Positions(zs.size()), zs, false), params, false);
    EXPECT_EQ(smoothed.pts[4].bendType, kBendPositive);
    EXPECT_EQ(smoothed.pts[4].angle, 45.0f);
    EXPECT_EQ(smoothed.pts[3].bendType, kBendNegative);
}

TEST(LineProfile, LineWithoutValidPointIsOneInvalidRunAndKeepsTheFlag)
{
    const SProfile prof = Classify(MakeLine(Positions(5), {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}, false),
                                   MakeParams(), false);
    EXPECT_TRUE(prof.invalidLine);
    EXPECT_EQ(RunsText(prof.segs), "I0-4");

    const SProfile one = Classify(MakeLine(Positions(5), {kEmpty, kEmpty, 3, kEmpty, kEmpty}, false),
                                  MakeParams(), false);
    EXPECT_FALSE(one.invalidLine);
    EXPECT_EQ(RunsText(one.segs), "I0-1 F2 I3-4");
}

TEST(LineProfile, LinePointsCopyTheWholeGridPointAndItsIndex)
{
    std::vector<SQorvPointXYZ> grid = MakeLine(Positions(6), {1, 2, 3, 4, 5, 6}, false);
    for (size_t i = 0; i < grid.size(); ++i) grid[i].data[3] = 100.0f + static_cast<float>(i);
    // Every second cell starting at 1: indices 1, 3, 5.
    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
    bool invalidLine = true;
    ClassifyLineProfile(grid.data(), 1, 2, 3, MakeParams(), &invalidLine, 0, pts, segs);
    ASSERT_EQ(pts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pts[i].gridIdx, 1 + 2 * i);
        EXPECT_EQ(pts[i].point.data[3], 101.0f + 2.0f * static_cast<float>(i));
        EXPECT_EQ(pts[i].point.z, grid[1 + 2 * i].z);
        EXPECT_TRUE(pts[i].valid);
    }
}

} // namespace
