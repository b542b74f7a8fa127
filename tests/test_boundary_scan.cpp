// Fast line scans: the gathered line profiles, the squared reference test, column blocks at the grid's right
// edge, and the flat shortcut that skips the arc tangent, each checked against the plain computation.
#include "boundary/boundary.h"
#include "boundary/line_scan.h"
#include "synthetic_plate.h"
#include "test_random.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The sample's detection parameters, whose scales suit the lines of these tests.
STalvorParams MakeParams()
{
    return SampleDetectionParams();
}

// IsValidPoint is the reference here, so the table holds no expected values. It puts the epsilon
// and the floats next to it on different axes and with both signs, and adds subnormals, infinities
// and NaNs, where a comparison written the other way round would give a different answer.
TEST(LineScan, GatheredValidityEqualsIsValidPoint)
{
    const float tiny = kZeroPointEpsilon;
    const float below = std::nextafter(tiny, 0.0f);
    const std::vector<SQorvPointXYZ> line = {
        ZeroPoint(),
        MakePoint(-0.0f, 0.0f, -0.0f),
        MakePoint(below, -below, below),
        MakePoint(tiny, 0.0f, 0.0f),
        MakePoint(0.0f, -tiny, 0.0f),
        MakePoint(0.0f, 0.0f, tiny),
        MakePoint(1e-40f, 1e-40f, 1e-40f),
        MakePoint(1.0f, 2.0f, kNaN),
        MakePoint(kInf, 2.0f, 3.0f),
        MakePoint(1.0f, -kInf, 3.0f),
        MakePoint(kNaN, 0.0f, 0.0f),
        MakePoint(FLT_MAX, -FLT_MAX, FLT_MAX),
        MakePoint(1.0f, 2.0f, 3.0f),
        MakePoint(0.0f, 0.0f, -5.0f),
        MakePoint(-tiny, -tiny, -tiny),
        MakePoint(below, below, -tiny),
        MakePoint(-below, -below, -below),
        MakePoint(std::nextafter(tiny, 1.0f), 0.0f, 0.0f),
        MakePoint(-kNaN, 0.0f, 0.0f),
        MakePoint(0.0f, 0.0f, -kInf),
        MakePoint(std::nextafter(kInf, 0.0f), 1.0f, 1.0f),
        MakePoint(-FLT_MAX, 1.0f, kNaN),
        MakePoint(kNaN, kNaN, kNaN),
        MakePoint(1e-45f, -1e-45f, 0.0f),
    };
    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
    bool invalidLine = true;
    ClassifyLineProfile(line.data(), 0, 1, static_cast<int>(line.size()), MakeParams(), &invalidLine, 0, pts, segs);
    // Has to stop the test on a mismatch, because the loop below indexes pts with the positions of
    // line.
    ASSERT_EQ(pts.size(), line.size());
    for (size_t i = 0; i < line.size(); ++i) EXPECT_EQ(pts[i].valid, IsValidPoint(line[i])) << "point " << i;
}

TEST(LineScan, SquaredReachDistanceMatchesTheSquareRootTest)
{
    // Several of these cannot be handled by plain squaring. 1e-42 squared underflows to 0, yet x =
    // 0 must not reach that distance, so the limit has to be the smallest positive float. FLT_MAX
    // squared overflows, and there only an infinite x has a large enough root.
    const float distances[] = {0.3f, 0.1f, 1.0f, 2.5f, 1e-20f, 1e-42f, 3e18f, FLT_MAX, 0.0f, -0.0f, -1.0f, kInf};
    for (float d : distances) {
        const float limit = MinSquaredReachDistance(d);
        SCOPED_TRACE("distance " + std::to_string(d));
        ASSERT_FALSE(std::isnan(limit));
        // The floats around the limit, and spread over the whole range.
        std::vector<float> xs = {0.0f, limit, kInf, FLT_MAX, 1e-45f};
        float below = limit, above = limit;
        // Four neighbouring floats on each side catch a limit that is off by a single rounding
        // step. At a limit of 0 or infinity one of the two directions stays where it is, which
        // merely repeats a value.
        for (int k = 0; k < 4; ++k) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, kInf);
            xs.push_back(below);
            xs.push_back(above);
        }
        SRandom rnd{7};
        // The exponents run from -140 to 109, so the samples reach from subnormal numbers up to
        // about 2^110.
        for (int k = 0; k < 200; ++k) xs.push_back(std::ldexp(rnd.Uniform(1.0f, 2.0f), static_cast<int>(rnd.Next() % 250) - 140));
        // The two tests must agree for every sample, not just approximately: a reference walk that
        // stops one point earlier or later yields a different mean height and so a different
        // angle.
        for (float x : xs) EXPECT_EQ(x >= limit, std::sqrt(x) >= d) << "x " << x;
    }
    // Nothing reaches a NaN distance.
    EXPECT_TRUE(std::isnan(MinSquaredReachDistance(kNaN)));
}

// Three points around a bend of angleDeg degrees at the middle one: the profile comes in level and leaves
// turned by the angle (towards lower z for a positive angle).
std::vector<SQorvPointXYZ> BendLine(double angleDeg, bool column)
{
    // Both neighbours lie at distance 1 from the middle point, so a neighbour distance of 0.5 is
    // reached in one step on either side. For 45 degrees the last point is at c = 1.707, z =
    // -0.707. Beyond 90 degrees the profile folds back, and c falls below 1.
    const double a = angleDeg * 3.14159265358979323846 / 180.0;
    const float cs[] = {0.0f, 1.0f, static_cast<float>(1.0 + std::cos(a))};
    // Rounding to float shifts the real bend slightly away from angleDeg. Close to a threshold the
    // class therefore cannot be predicted from the requested angle, and callers compare with the
    // exact computation instead.
    const float zs[] = {0.0f, 0.0f, static_cast<float>(-std::sin(a))};
    std::vector<SQorvPointXYZ> line;
    for (int i = 0; i < 3; ++i) line.push_back(column ? MakePoint(cs[i], 7.0f, zs[i]) : MakePoint(7.0f, cs[i], zs[i]));
    return line;
}

// Segment types of the fast scan (no stored angles) of one line, which the runs are built from.
std::vector<int8_t> FastTypes(const std::vector<SQorvPointXYZ>& line, const STalvorParams& params, int isColumn)
{
    SLineProfile profile;
    LoadLineProfile(line.data(), 0, 1, static_cast<int>(line.size()), isColumn, profile);
    ClassifyProfile(profile, params, MakeBendSettings(params, false, SelectKernel()));
    return profile.type;
}

// The exact line points of ClassifyLineProfile, which computes every angle.
std::vector<SLinePoint> ExactPoints(const std::vector<SQorvPointXYZ>& line, const STalvorParams& params, int isColumn)
{
    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
    bool invalidLine = true;
    ClassifyLineProfile(line.data(), 0, 1, static_cast<int>(line.size()), params, &invalidLine, isColumn, pts, segs);
    return pts;
}

// The segment type of every exact line point.
std::vector<int8_t> ExactTypes(const std::vector<SQorvPointXYZ>& line, const STalvorParams& params, int isColumn)
{
    // Types are compared per point rather than per run, because a lone bend between flat runs is
    // absorbed in the run list while its point keeps the bend type. With the three-point lines of
    // BendLine a comparison of runs would hide the bend at the middle.
    std::vector<int8_t> types;
    for (const SLinePoint& p : ExactPoints(line, params, isColumn)) {
        // Validity is tested first, since an invalid point has no meaningful bend type. The last
        // branch takes both kBendFlat and kBendNone, so points without an angle, such as the two
        // ends of a line, count as flat.
        const ESegmentType type = !p.valid                         ? kSegmentInvalid
                                  : p.bendType == kBendPositive ? kSegmentPositive
                                  : p.bendType == kBendNegative ? kSegmentNegative
                                                                : kSegmentFlat;
        types.push_back(static_cast<int8_t>(type));
    }
    return types;
}

TEST(LineScan, ShortcutIsUsedOnlyForFiniteThresholdsAroundZeroWithoutExactAngles)
{
    struct SCase {
        float upper, lower;
        int window;
        bool exactAngles;
        bool shortcut;
        bool flatMeans;
    };
    const SCase cases[] = {
        {30.0f, -30.0f, 1, false, true, false},   {45.0f, -20.0f, 0, false, true, false},
        {100.0f, -95.0f, 1, false, true, false},  {0.02f, -0.02f, 1, false, true, false},
        {30.0f, -30.0f, 1, true, false, false},   {30.0f, -30.0f, 2, false, true, true},
        {30.0f, -30.0f, 5, false, true, true},    {kNaN, -30.0f, 1, false, false, false},
        {30.0f, kNaN, 1, false, false, false},    {kInf, -30.0f, 1, false, false, false},
        {30.0f, -kInf, 1, false, false, false},   {0.0f, -30.0f, 1, false, false, false},
        {30.0f, 0.0f, 1, false, false, false},    {-5.0f, -30.0f, 1, false, false, false},
        {30.0f, 50.0f, 1, false, false, false},   {0.005f, -30.0f, 1, false, false, false},
        {0.01f, -0.01f, 1, false, false, false},
        // With smoothing: the same limits, and exact angles that leave nothing out.
        {30.0f, -30.0f, 3, true, false, false},   {30.0f, kNaN, 3, false, false, false},
        {30.0f, -kInf, 3, false, false, false},   {30.0f, 0.0f, 3, false, false, false},
        {30.0f, 50.0f, 3, false, false, false},   {0.01f, -0.01f, 3, false, false, false},
        {0.02f, -0.02f, 512, false, true, true},
    };
    for (const SCase& tc : cases) {
        STalvorParams params = MakeParams();
        params.upperAngleThreshold = tc.upper;
        params.lowerAngleThreshold = tc.lower;
        params.angleSmoothWindow = tc.window;
        const SBendSettings settings = MakeBendSettings(params, tc.exactAngles, SelectKernel());
        EXPECT_EQ(settings.flatShortcut, tc.shortcut)
            << tc.upper << " " << tc.lower << " window " << tc.window << " exact " << tc.exactAngles;
        EXPECT_EQ(settings.flatMeans, tc.flatMeans)
            << tc.upper << " " << tc.lower << " window " << tc.window << " exact " << tc.exactAngles;
        EXPECT_EQ(settings.needAngles, tc.exactAngles || tc.window > 1);
    }
}

TEST(LineScan, ShortcutGivesTheClassOfTheExactAngleNearEveryThreshold)
{
    struct SThresholds {
        float upper, lower;
        int window;
    };
    // The list deliberately mixes sets that use the shortcut with sets that must fall back to full
    // angles (0.005, NaN, infinite, inverted, and windows 3 and 5), so both ways through
    // ClassifyProfile are compared.
    const SThresholds sets[] = {
        {30.0f, -30.0f, 1}, {45.0f, -20.0f, 1}, {20.0f, -45.0f, 1},  {0.02f, -0.02f, 1}, {0.005f, -0.005f, 1},
        {89.5f, -89.5f, 1}, {100.0f, -95.0f, 1}, {170.0f, -170.0f, 1}, {kNaN, -30.0f, 1},  {30.0f, -kInf, 1},
        {30.0f, 50.0f, 1},  {30.0f, -30.0f, 3}, {10.0f, -10.0f, 5},
    };
    // The steps crowd around 0 and around 0.01 degrees, on both sides of each, where a shortcut
    // that decides slightly too early would first differ from the exact class.
    const double offsets[] = {-0.5, -0.011, -0.01, -0.0099, -1e-3, -1e-5, 0.0, 1e-5, 1e-3, 0.0099, 0.01, 0.011, 0.5};
    int differingFromFlat = 0;
    for (const SThresholds& th : sets) {
        STalvorParams params = MakeParams();
        params.angleNeighborDistance = 0.5f;
        params.upperAngleThreshold = th.upper;
        params.lowerAngleThreshold = th.lower;
        params.angleSmoothWindow = th.window;
        std::vector<double> angles;
        // The lower threshold is negated because each limit is used with both signs below: for
        // thresholds 45 and -20 the angles cluster around 45, -45, 20 and -20. The added 0 and 89
        // cover the straight line and the region just before a right angle.
        for (double limit : {static_cast<double>(th.upper), -static_cast<double>(th.lower), 0.0, 89.0}) {
            // A NaN or infinite limit would make sine and cosine NaN, and the line would lose its
            // last point.
            if (!std::isfinite(limit)) continue;
            for (double off : offsets) {
                angles.push_back(limit + off);
                angles.push_back(-(limit + off));
            }
        }
        for (double a = -179.0; a <= 179.0; a += 7.0) angles.push_back(a);
        for (double angle : angles) {
            for (int isColumn : {0, 1}) {
                const std::vector<SQorvPointXYZ> line = BendLine(angle, isColumn != 0);
                const std::vector<SLinePoint> pts = ExactPoints(line, params, isColumn);
                EXPECT_EQ(FastTypes(line, params, isColumn), ExactTypes(line, params, isColumn))
                    << "thresholds " << th.upper << " " << th.lower << " window " << th.window << " angle " << angle;
                // Without an angle at the middle point both sides would report flat and the
                // comparison above would prove nothing.
                ASSERT_TRUE(pts[1].hasAngle);
                if (pts[1].bendType != kBendFlat) ++differingFromFlat;
            }
        }
    }
    // The table reaches both sides of the thresholds.
    EXPECT_GT(differingFromFlat, 100);
}

TEST(LineScan, ShortcutKeepsTheClassOfAnglesWithinAFewUlpsOfEachThreshold)
{
    // Bends swept in steps of a millionth of a degree across each threshold, with and without smoothing (a
    // three-point line has one angle, the mean of its window): a point whose computed angle rounds to the
    // other side of a threshold than its exact angle must still get the computed angle's class.
    struct SThresholds {
        float upper, lower;
    };
    const SThresholds sets[] = {{30.0f, -30.0f}, {20.0f, -20.0f}, {45.0f, -10.0f}, {16.5f, -33.0f},
                                {2.0f, -2.0f},   {0.5f, -64.5f},  {60.0f, -0.3f},  {88.9f, -88.9f}};
    int compared = 0;
    for (const SThresholds& th : sets) {
        for (const int window : {1, 3}) {
            STalvorParams params = MakeParams();
            params.angleNeighborDistance = 0.5f;
            params.upperAngleThreshold = th.upper;
            params.lowerAngleThreshold = th.lower;
            params.angleSmoothWindow = window;
            for (const double limit : {static_cast<double>(th.upper), static_cast<double>(th.lower)}) {
                for (int step = -60; step <= 60; ++step) {
                    const double angle = limit + step * 1e-6;
                    for (const int isColumn : {0, 1}) {
                        const std::vector<SQorvPointXYZ> line = BendLine(angle, isColumn != 0);
                        EXPECT_EQ(FastTypes(line, params, isColumn), ExactTypes(line, params, isColumn))
                            << "thresholds " << th.upper << " " << th.lower << " window " << window << " angle "
                            << angle;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 7000);
}

TEST(LineScan, LaneShortcutKeepsTheClassOfBendsThatRoundAcrossTheThreshold)
{
    // Bends whose exact angle lies within a millionth of a degree below 14.5 degrees while their single-
    // precision angle is 14.500001: above the threshold. The bend sits at the fourth point of a line, so that
    // the four-point lanes judge it; only the shortcut's margin keeps them from calling it flat.
    struct SBend {
        float c, z; // the point after the bend; the line runs level through c = -2, -1, 0, 1 before it
    };
    const SBend bends[] = {{0x1.7d7b5ep+0f, -0x1.039d58p-3f}, {0x1.fab36cp+0f, -0x1.0357b6p-2f},
                           {0x1.f8d656p+0f, -0x1.016a2ep-2f}};
    int bendsAboveThreshold = 0;
    for (const SBend& bend : bends) {
        for (const float side : {1.0f, -1.0f}) { // -1 mirrors the heights: a negative bend
            for (const int window : {1, 3}) {
                for (const int isColumn : {0, 1}) {
                    STalvorParams params = MakeParams();
                    params.angleNeighborDistance = 0.5f;
                    params.upperAngleThreshold = 14.5f;
                    params.lowerAngleThreshold = -14.5f;
                    params.angleSmoothWindow = window;
                    std::vector<SQorvPointXYZ> line;
                    const auto add = [&](float c, float z) {
                        line.push_back(isColumn ? MakePoint(c, 7.0f, side * z) : MakePoint(7.0f, c, side * z));
                    };
                    for (const float c : {-2.0f, -1.0f, 0.0f, 1.0f}) add(c, 0.0f);
                    add(bend.c, bend.z);
                    add(2.0f * bend.c - 1.0f, 2.0f * bend.z);
                    const std::vector<SLinePoint> pts = ExactPoints(line, params, isColumn);
                    if (pts[3].bendType != kBendFlat) ++bendsAboveThreshold;
                    EXPECT_EQ(FastTypes(line, params, isColumn), ExactTypes(line, params, isColumn))
                        << "bend " << bend.c << " " << bend.z << " side " << side << " window " << window;
                }
            }
        }
    }
    EXPECT_EQ(bendsAboveThreshold, 24);
}

// The products overflow float, whose largest value is about 3.4e38. In the first case the steps
// are (1e20, 0) and (1e20, -1e20), so the cross product is -1e40 and the dot product 1e40, and
// both become infinite. A shortcut that compares only these two would call the point flat.
TEST(LineScan, OverflowingCrossAndDotKeepTheClassOfTheirAngle)
{
    // Heights and positions so large that cross and dot overflow: atan2 of two infinities is 45 degrees, so the
    // point is a bend although |cross| <= dot * tan holds for the infinite values.
    struct SCase {
        std::vector<float> cs, zs;
        EBendType bend;
    };
    const SCase cases[] = {
        {{0.0f, 1e20f, 2e20f}, {0.0f, 0.0f, -1e20f}, kBendPositive}, // cross -inf, dot +inf: +45
        {{0.0f, 1e20f, 2e20f}, {0.0f, 0.0f, 1e20f}, kBendNegative},  // cross +inf, dot +inf: -45
        {{0.0f, 1e20f, 2e20f}, {0.0f, 0.0f, 1.0f}, kBendFlat},       // finite cross, dot +inf: 0
        {{0.0f, 1.0f, 2.0f}, {-1e20f, 0.0f, -1e20f}, kBendPositive}, // cross -inf, dot -inf
    };
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 0.5f;
    for (const SCase& tc : cases) {
        std::vector<SQorvPointXYZ> line;
        for (int i = 0; i < 3; ++i) line.push_back(MakePoint(1.0f, tc.cs[i], tc.zs[i]));
        // The literal class pins down the exact path first; the next check then ties the fast path
        // to it. Comparing the two paths alone would also pass if both were wrong in the same way.
        EXPECT_EQ(ExactPoints(line, params, 0)[1].bendType, tc.bend) << tc.zs[2];
        EXPECT_EQ(FastTypes(line, params, 0), ExactTypes(line, params, 0)) << tc.zs[2];
    }
}

// A line of n points `step` apart along the line (x on a column, y on a row), each height the previous one
// plus heightStep(); a point is left empty when isEmpty() says so (drawn after its height step).
template <typename HeightStep, typename IsEmpty>
std::vector<SQorvPointXYZ> RandomProfile(int n, float step, bool column, HeightStep heightStep, IsEmpty isEmpty)
{
    std::vector<SQorvPointXYZ> line;
    float z = 0.0f;
    for (int i = 0; i < n; ++i) {
        z += heightStep();
        const float c = step * static_cast<float>(i);
        line.push_back(isEmpty() ? ZeroPoint() : column ? MakePoint(c, 1.0f, z) : MakePoint(1.0f, c, z));
    }
    return line;
}

TEST(LineScan, ShortcutMatchesExactClassesOnRandomProfiles)
{
    SRandom rnd{12345};
    for (int trial = 0; trial < 300; ++trial) {
        STalvorParams params = MakeParams();
        params.upperAngleThreshold = rnd.Uniform(0.001f, 60.0f);
        params.lowerAngleThreshold = -rnd.Uniform(0.001f, 60.0f);
        params.angleNeighborDistance = rnd.Uniform(-0.1f, 0.6f);
        const int n = 20 + static_cast<int>(rnd.Next() % 200);
        const float step = rnd.Uniform(0.02f, 0.2f);
        const float roughness = rnd.Uniform(0.0f, 0.3f);
        const bool column = (trial % 2) == 1;
        const std::vector<SQorvPointXYZ> line = RandomProfile(
            n, trial % 3 == 0 ? -step : step, column,
            [&] { return rnd.Uniform(-roughness, roughness) * ((rnd.Next() % 10) == 0 ? 10.0f : 1.0f); },
            [&] { return (rnd.Next() % 13) == 0; });
        const int isColumn = column ? 1 : 0;
        EXPECT_EQ(FastTypes(line, params, isColumn), ExactTypes(line, params, isColumn)) << "trial " << trial;
    }
}

TEST(LineScan, SmoothedClassesWithoutFlatAnglesMatchExactClassesOnRandomProfiles)
{
    // Mostly gentle profiles with a few sharp bends and steps, so that most windows hold only certainly flat
    // angles and some hold a bend: near the line's ends, in the middle, and windows over the whole line. The
    // longest lines hold more angles than a flat window mean may sum.
    SRandom rnd{2718};
    const int windows[] = {2, 3, 4, 5, 9, 64, 512, 1 << 30};
    for (int trial = 0; trial < 160; ++trial) {
        STalvorParams params = MakeParams();
        params.upperAngleThreshold = rnd.Uniform(0.5f, 40.0f);
        params.lowerAngleThreshold = -rnd.Uniform(0.5f, 40.0f);
        params.angleNeighborDistance = rnd.Uniform(0.05f, 0.4f);
        params.angleSmoothWindow = windows[trial % 8];
        const int n = trial % 40 == 39 ? 6000 : 20 + static_cast<int>(rnd.Next() % 700);
        const float step = rnd.Uniform(0.05f, 0.15f);
        const float gentle = rnd.Uniform(0.0f, 0.01f);
        const bool column = (trial % 2) == 1;
        const std::vector<SQorvPointXYZ> line = RandomProfile(
            n, trial % 3 == 0 ? -step : step, column,
            [&] { return rnd.Next() % 200 == 0 ? rnd.Uniform(-2.0f, 2.0f) : rnd.Uniform(-gentle, gentle); },
            [&] { return rnd.Next() % 200 == 0; });
        const int isColumn = column ? 1 : 0;
        EXPECT_EQ(FastTypes(line, params, isColumn), ExactTypes(line, params, isColumn))
            << "trial " << trial << " window " << params.angleSmoothWindow;
    }
}

// A zigzag profile whose every bend is the same sharp turn just inside the flat band: c alternates between
// about 0 and y while z climbs by 1 per point, and the even points step back by 2^-24 each, so that the sign
// of every bend comes out alike. On long lines the float sum of a window's angles drifts up, so that a window
// over the whole line may have its mean above the threshold although every angle lies below it.
std::vector<SQorvPointXYZ> ZigzagLine(int n, float y, bool column)
{
    std::vector<SQorvPointXYZ> line;
    for (int k = 0; k < n; ++k) {
        const float c = (k % 2 == 1) ? y : -static_cast<float>(k / 2) * std::ldexp(1.0f, -24);
        const float z = static_cast<float>(k);
        line.push_back(column ? MakePoint(c, 10.0f, z) : MakePoint(10.0f, c, z));
    }
    return line;
}

TEST(LineScan, FlatWindowsLongerThanTheirTermBoundAreAveragedExactly)
{
    // Every bend of the 31000-point zigzag lies between 88.83 and 88.888 degrees, inside the certainly flat band
    // of the thresholds +-88.8979; the float mean of a window over the whole line is 88.89798, above them. The
    // window sums far more angles than a flat window's mean may, so the literal means must decide: every point
    // with an angle is a positive bend, in the fast scan as in the exact one. A window of 3 stays flat.
    STalvorParams params = MakeParams();
    params.upperAngleThreshold = 88.8979f;
    params.lowerAngleThreshold = -88.8979f;
    params.angleNeighborDistance = 1.0f;
    const int n = 31000;
    ASSERT_GT(n, MakeBendSettings(params, false, SelectKernel()).maxFlatMeanTerms);
    for (const int isColumn : {0, 1}) {
        const std::vector<SQorvPointXYZ> line = ZigzagLine(n, 0.979849935f, isColumn != 0);
        for (const int window : {2 * n + 1, 3}) {
            params.angleSmoothWindow = window;
            const std::vector<int8_t> exact = ExactTypes(line, params, isColumn);
            EXPECT_EQ(FastTypes(line, params, isColumn), exact) << "window " << window << " column " << isColumn;
            const int8_t inner = window == 3 ? kSegmentFlat : kSegmentPositive;
            EXPECT_EQ(std::count(exact.begin() + 1, exact.end() - 1, inner), n - 2) << "window " << window;
        }
    }
}

TEST(LineScan, LinesAreCalmExactlyWhenEveryCertainlyFlatAngleIsWithinAQuarterOfTheLimit)
{
    // A level line of 40 points with bends of the given angles at the given positions (every other point
    // runs straight on): the line lets its flat windows sum up to 2^24 angles only while each bend that the
    // shortcut finds certainly flat also lies within the calm band, a quarter of the limit (7.4975 degrees at
    // +-30). Bends sit at every lane position, alone and beside a sharp one, on rows and columns.
    struct SCase {
        std::vector<double> angles; // degrees, at positions at, at + 9, ...
        bool calm;
    };
    const SCase cases[] = {
        {{3.0}, true}, {{-6.5}, true}, {{12.0}, false}, {{-25.0}, false}, {{40.0}, true},
        {{40.0, 3.0}, true}, {{40.0, 12.0}, false}, {{-3.0, -12.0}, false}, {{}, true},
    };
    STalvorParams params = MakeParams();
    params.angleNeighborDistance = 0.05f;
    params.angleSmoothWindow = 3;
    const SBendSettings settings = MakeBendSettings(params, false, SelectKernel());
    ASSERT_TRUE(settings.flatMeans);
    for (const SCase& tc : cases) {
        for (int at = 1; at + 9 * static_cast<int>(tc.angles.size()) < 39; ++at) {
            for (const int isColumn : {0, 1}) {
                // Walk the profile in steps of 0.1, turning by each bend's angle where it sits.
                std::vector<SQorvPointXYZ> line;
                double c = 0.0, z = 0.0, heading = 0.0;
                for (int i = 0; i < 40; ++i) {
                    line.push_back(isColumn ? MakePoint(static_cast<float>(c), 3.0f, static_cast<float>(z))
                                            : MakePoint(3.0f, static_cast<float>(c), static_cast<float>(z)));
                    for (size_t b = 0; b < tc.angles.size(); ++b) {
                        if (i == at + 9 * static_cast<int>(b)) heading -= tc.angles[b] * 3.14159265358979323846 / 180.0;
                    }
                    c += 0.1 * std::cos(heading);
                    z += 0.1 * std::sin(heading);
                }
                SLineProfile profile;
                LoadLineProfile(line.data(), 0, 1, 40, isColumn, profile);
                ClassifyProfile(profile, params, settings);
                EXPECT_EQ(profile.flatAnglesCalm, tc.calm)
                    << "first bend " << (tc.angles.empty() ? 0.0 : tc.angles[0]) << " at " << at << " column "
                    << isColumn;
            }
        }
    }
}

TEST(LineScan, PointsWithoutBothReferencesHaveNoBendClassInTheFastScan)
{
    // Lines that end on flat stretches, so that the four-point lanes judge their last points (which have no
    // reference on the outer side) together with certainly flat ones. Such a point has no bend class: with
    // smoothing a flat class would add an angle of 0 to its neighbours' windows. The lines run both ways along
    // the axis, start at negative and positive positions, and are scanned through one reused profile, as a
    // row scan does, so that the reference arrays hold the previous line's values.
    STalvorParams params = MakeParams();
    params.angleSmoothWindow = 3;
    SLineProfile reused;
    int withoutRefs = 0;
    for (const int isColumn : {0, 1}) {
        for (const float start : {-5.0f, -0.35f, 2.0f}) {
            for (const float step : {0.1f, -0.1f}) {
                for (int n = 5; n <= 24; ++n) {
                    std::vector<SQorvPointXYZ> line;
                    for (int i = 0; i < n; ++i) {
                        const float c = start + step * static_cast<float>(i);
                        // A step up halfway gives the line bends; both ends stay flat at z = 0 or 0.5.
                        const float z = i >= n / 2 ? 0.5f : 0.0f;
                        line.push_back(isColumn ? MakePoint(c, 3.0f, z) : MakePoint(3.0f, c, z));
                    }
                    const std::vector<SLinePoint> exact = ExactPoints(line, params, isColumn);
                    for (const bool reuse : {false, true}) {
                        SLineProfile fresh;
                        SLineProfile& profile = reuse ? reused : fresh;
                        LoadLineProfile(line.data(), 0, 1, n, isColumn, profile);
                        ClassifyProfile(profile, params, MakeBendSettings(params, false, SelectKernel()));
                        for (int i = 0; i < n; ++i) {
                            EXPECT_EQ(profile.bend[i] != kBendNone, exact[i].hasAngle)
                                << "n " << n << " start " << start << " step " << step << " column " << isColumn
                                << " reuse " << reuse << " at " << i;
                            if (!exact[i].hasAngle) ++withoutRefs;
                        }
                        EXPECT_EQ(profile.type, ExactTypes(line, params, isColumn)) << "n " << n;
                    }
                }
            }
        }
    }
    EXPECT_GT(withoutRefs, 0);
}

TEST(LineScan, SmoothedAnglesEqualThePlainWindowMeans)
{
    // The window means as first written: for every point with an angle, the float sum over its window in line
    // order, divided by the number of angles summed. Thresholds beyond every angle keep each smoothed angle.
    SRandom rnd{31415};
    for (int trial = 0; trial < 60; ++trial) {
        STalvorParams params = MakeParams();
        params.upperAngleThreshold = 180.0f;
        params.lowerAngleThreshold = -180.0f;
        params.angleNeighborDistance = rnd.Uniform(0.05f, 0.4f);
        const int n = 10 + static_cast<int>(rnd.Next() % 400);
        std::vector<SQorvPointXYZ> line;
        float z = 0.0f;
        for (int i = 0; i < n; ++i) {
            z += rnd.Uniform(-0.1f, 0.1f);
            line.push_back(rnd.Next() % 10 == 0 ? ZeroPoint() : MakePoint(1.0f, 0.1f * static_cast<float>(i), z));
        }
        params.angleSmoothWindow = 1;
        const std::vector<SLinePoint> raw = ExactPoints(line, params, 0);
        for (const int window : {2, 3, 5, 64, n - 1, 2 * n + 1, 1 << 30}) {
            params.angleSmoothWindow = window;
            const std::vector<SLinePoint> smoothed = ExactPoints(line, params, 0);
            const int64_t half = window / 2;
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(smoothed[i].hasAngle, raw[i].hasAngle);
                if (!raw[i].hasAngle) continue;
                float sum = 0.0f;
                int count = 0;
                for (int64_t j = std::max<int64_t>(0, i - half); j <= std::min<int64_t>(n - 1, i + half); ++j) {
                    if (!raw[j].hasAngle) continue;
                    sum += raw[j].angle;
                    ++count;
                }
                const float mean = sum / static_cast<float>(count);
                EXPECT_EQ(std::memcmp(&smoothed[i].angle, &mean, sizeof(float)), 0)
                    << "trial " << trial << " window " << window << " at " << i;
            }
        }
    }
}

// The reference walk as first written: over the line positions, passing over invalid points, with the
// square-root distance test.
bool PlainReference(const std::vector<SQorvPointXYZ>& line, int i, int step, float minDist, int isColumn,
                    float& cRef, float& zRef)
{
    // The reference height is the mean of all valid points walked, including the one that finally
    // reaches minDist, while the coordinate is that last point's alone. Heights 2 and 4 on the way
    // give zRef = 3 at the position of the second point.
    float sum = 0.0f;
    int n = 0;
    for (int j = i + step; j >= 0 && j < static_cast<int>(line.size()); j += step) {
        if (!IsValidPoint(line[j])) continue;
        sum += line[j].z;
        ++n;
        // Testing after the point was added keeps n at 1 or more in the division. With minDist 0
        // the first valid point already ends the walk.
        if (GetProfilePlaneDist(line[i], line[j], isColumn) >= minDist) {
            cRef = GetProfileCoord(line[j], isColumn);
            zRef = sum / static_cast<float>(n);
            return true;
        }
    }
    // The line ended before minDist was reached; cRef and zRef keep the caller's values and must
    // not be used.
    return false;
}

// Loads the line, finds its references with the given kernel family and expects for every valid point the
// references of the plain walk, bit for bit. Returns the loaded profile.
SLineProfile ExpectPlainReferences(const std::vector<SQorvPointXYZ>& line, float minDist, int isColumn, EKernel kernel,
                                   const std::string& trace)
{
    SLineProfile profile;
    LoadLineProfile(line.data(), 0, 1, static_cast<int>(line.size()), isColumn, profile);
    FindReferences(profile, MinSquaredReachDistance(minDist), kernel);
    for (int k = 0; k < profile.validCount; ++k) {
        const int i = profile.validPos[k];
        float cL = 0, zL = 0, cR = 0, zR = 0;
        const bool both = PlainReference(line, i, -1, minDist, isColumn, cL, zL) &&
                          PlainReference(line, i, +1, minDist, isColumn, cR, zR);
        EXPECT_EQ(profile.hasRefs[k] != 0, both) << trace << " position " << i;
        if (!both || profile.hasRefs[k] == 0) continue;
        EXPECT_EQ(std::memcmp(&profile.refLeftC[k], &cL, sizeof(float)), 0) << trace << " at " << i;
        EXPECT_EQ(std::memcmp(&profile.refLeftZ[k], &zL, sizeof(float)), 0) << trace << " at " << i;
        EXPECT_EQ(std::memcmp(&profile.refRightC[k], &cR, sizeof(float)), 0) << trace << " at " << i;
        EXPECT_EQ(std::memcmp(&profile.refRightZ[k], &zR, sizeof(float)), 0) << trace << " at " << i;
    }
    return profile;
}

TEST(LineScan, ReferenceWalksMatchThePlainWalk)
{
    // Lines long enough for the four-point lanes, with walks from one step to far beyond the lanes' eight,
    // gaps, steps and single spikes; every reference is compared bit for bit.
    SRandom rnd{4242};
    int lanePoints = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int n = static_cast<int>(rnd.Next() % 300) + 1;
        // Every fifth line lies on a lattice of halves, where distances equal the limit exactly.
        const bool lattice = trial % 5 == 0;
        const float step = lattice ? 0.5f : rnd.Uniform(0.01f, 0.3f);
        const float minDist = lattice           ? 0.5f * static_cast<float>(rnd.Next() % 4 + 1)
                              : trial % 17 == 0 ? 0.0f
                                                : rnd.Uniform(0.0f, 2.5f);
        const int isColumn = trial % 2;
        std::vector<SQorvPointXYZ> line;
        float z = trial % 5 == 0 ? 1.0f : rnd.Uniform(-5.0f, 5.0f);
        for (int i = 0; i < n; ++i) {
            const uint32_t r = rnd.Next() % 100;
            if (lattice) {
                z = r < 20 ? 0.5f * static_cast<float>(rnd.Next() % 3) : z;
            } else {
                z += r < 3 ? rnd.Uniform(-2.0f, 2.0f) : rnd.Uniform(-0.02f, 0.02f);
            }
            const float c = step * static_cast<float>(trial % 3 == 0 ? n - i : i);
            const float spike = r == 50 && !lattice ? 1.5f : 0.0f;
            line.push_back(r >= 90 ? ZeroPoint() : isColumn ? MakePoint(c, 3.0f, z + spike) : MakePoint(3.0f, c, z + spike));
        }
        // Both the walks of this processor's kernel family and the portable ones, alternately.
        const EKernel kernel = (trial / 2) % 2 == 0 ? SelectKernel() : EKernel::kPortable;
        const std::string trace = "trial " + std::to_string(trial);
        const SLineProfile profile = ExpectPlainReferences(line, minDist, isColumn, kernel, trace);
        for (int k = 8; k + 8 < profile.validCount; ++k) lanePoints += profile.hasRefs[k];
    }
    EXPECT_GT(lanePoints, 10000);
}

TEST(LineScan, LongWalksEndWhereTheRestOfTheLineCannotReach)
{
    // A middle point with 30 near points on each side and one far point at each end (positions along the line
    // mirrored, heights the same on both sides): its walks run past the point where they ask whether the rest
    // of the line can still hold a reference. The far points sit at exactly the reach distance of 1 mm (a
    // reference), or one float step inside it (none). Along the line, the line's extent is twice the distance;
    // in height it is the distance itself, which the whole line's bound must still count as reaching.
    const float kInside = std::nextafter(1.0f, 0.0f);
    struct SCase {
        const char* name;
        float nearC, nearZ, farC, farZ; // offsets from the middle point of the right-hand points
        bool middleHasRefs;
    };
    const SCase cases[] = {
        {"along the line, at the distance", 0.5f, 0.0f, 1.0f, 0.0f, true},
        {"along the line, one step inside", 0.5f, 0.0f, kInside, 0.0f, false},
        {"in height, at the distance", 0.0f, 0.5f, 0.0f, 1.0f, true},
        {"in height, one step inside", 0.0f, 0.5f, 0.0f, kInside, false},
        {"repeated point", 0.0f, 0.0f, 0.0f, 0.0f, false},
    };
    const int kNear = 30;
    for (const SCase& tc : cases) {
        for (const int isColumn : {0, 1}) {
            const auto point = [isColumn](float c, float z) {
                return isColumn ? MakePoint(c, 7.0f, z) : MakePoint(7.0f, c, z);
            };
            std::vector<SQorvPointXYZ> line;
            line.push_back(point(-tc.farC, tc.farZ));
            for (int k = 0; k < kNear; ++k) line.push_back(point(-tc.nearC, tc.nearZ));
            line.push_back(point(0.0f, 0.0f));
            for (int k = 0; k < kNear; ++k) line.push_back(point(tc.nearC, tc.nearZ));
            line.push_back(point(tc.farC, tc.farZ));
            for (const EKernel kernel : {SelectKernel(), EKernel::kPortable}) {
                const std::string trace = std::string(tc.name) + (isColumn ? ", column" : ", row");
                const SLineProfile profile = ExpectPlainReferences(line, 1.0f, isColumn, kernel, trace);
                EXPECT_EQ(profile.hasRefs[kNear + 1] != 0, tc.middleHasRefs) << trace;
            }
        }
    }
}

// A line of positions along the line and heights, NaN positions for invalid points, checked against the
// plain walk forwards and backwards, as a row and as a column, with both kernel families. A non-finite point
// closes every line: the gather leaves its values just past the last valid point, where a walk that ran past
// the line's end would find it as a reference.
void ExpectPlainReferencesBothWays(const std::vector<std::pair<float, float>>& profile, float minDist,
                                   const std::string& name)
{
    for (const bool backwards : {false, true}) {
        for (const int isColumn : {0, 1}) {
            std::vector<SQorvPointXYZ> line;
            for (const auto& [c, z] : profile) {
                const float y = std::isnan(c) ? 0.0f : c;
                line.push_back(std::isnan(c) ? ZeroPoint() : isColumn ? MakePoint(y, 7.0f, z) : MakePoint(7.0f, y, z));
            }
            if (backwards) std::reverse(line.begin(), line.end());
            line.push_back(isColumn ? MakePoint(1.0f, 7.0f, kInf) : MakePoint(7.0f, 1.0f, kInf));
            for (const EKernel kernel : {SelectKernel(), EKernel::kPortable}) {
                const std::string trace = name + (backwards ? ", backwards" : "") + (isColumn ? ", column" : ", row") +
                                          (kernel == EKernel::kPortable ? ", portable" : ", selected");
                ExpectPlainReferences(line, minDist, isColumn, kernel, trace);
            }
        }
    }
}

TEST(LineScan, LongLaneWalksEndAtTheLineBounds)
{
    // Points one unit apart at height 0, so that distances are whole numbers and a walk of d steps reaches
    // d exactly. The lane walks of the points from 16 on (a group start in four and in eight lanes) take up
    // to 16 steps towards the start; the group whose last lane is 16 points before the end takes up to 16
    // towards the end (the backwards lines).
    const auto flat = [](int n) {
        std::vector<std::pair<float, float>> line;
        for (int i = 0; i < n; ++i) line.emplace_back(static_cast<float>(i), 0.0f);
        return line;
    };
    struct SCase {
        const char* name;
        std::vector<std::pair<float, float>> line;
        float minDist;
    };
    std::vector<SCase> cases;
    // Point 16 reaches point 0 with the last step its lanes can take.
    cases.push_back({"references on the first point, at the lanes' last step", flat(64), 16.0f});
    // Points 17 to 19 (to 23 in eight lanes) reach their references one step past their lanes' bound: the
    // walks go on one point at a time; point 16 has none.
    cases.push_back({"references one step past the lanes' bound", flat(64), 17.0f});
    // A raised point next to each end: its height and the end's position make the bound of the rest of the
    // line reach, while no point does, so no walk near an end is cut short and the lanes walk up to the line's
    // first and last points. In the line of 65 points, the last group in four and in eight lanes (points 52
    // to 55, 48 to 55) can take 9 steps towards the end, an odd count, while its walks towards the start go
    // on; point 61, raised closer to them, keeps the bound of their rest reaching up to point 55.
    for (const int n : {64, 65}) {
        std::vector<std::pair<float, float>> line = flat(n);
        line[1].second = 6.0f;
        line[n - 2].second = 6.0f;
        if (n == 65) line[61].second = 15.0f;
        const char* name = n == 64 ? "no reference, walks up to both ends" : "no reference, walks up to both ends, odd";
        cases.push_back({name, line, 17.0f});
    }
    // At the checks after 8 and 16 steps, the rest of point 26 lies exactly at the distance (26 squared is
    // the least squared distance that reaches it): its reference, point 0.
    EXPECT_EQ(MinSquaredReachDistance(26.0f), 676.0f);
    cases.push_back({"a rest exactly at the distance", flat(64), 26.0f});
    {
        // The lanes from 16 reach point 0 on the left (far away). On the right the line folds back after point
        // 33: point 16 reaches it with step 17, the first after the check after 16 steps, and nothing after it.
        std::vector<std::pair<float, float>> line = flat(34);
        line[0].first = -100.0f;
        for (int c = 32; c >= 13; --c) line.emplace_back(static_cast<float>(c), 0.0f);
        cases.push_back({"a reference right after a rest check, the line folding back", line, 17.0f});
    }
    {
        // The same towards the start for point 23, the last lane of a group in four and in eight lanes: it
        // reaches point 6 with step 17, and points 0 to 5 lie back between it and its group. Every lane
        // reaches the far last point.
        std::vector<std::pair<float, float>> line = flat(40);
        for (int i = 0; i < 6; ++i) line[i].first = static_cast<float>(7 + i);
        line.back().first = 1000.0f;
        cases.push_back({"a reference right after a rest check towards the start, the line folding back", line, 17.0f});
    }
    {
        // Gaps inside the walks: invalid points between valid ones, where lanes of one group walk over
        // different numbers of points.
        std::vector<std::pair<float, float>> line = flat(90);
        for (const int gap : {3, 4, 5, 20, 21, 30, 45, 46, 47, 48, 60, 80, 81}) line[gap].first = kNaN;
        cases.push_back({"gaps", line, 12.0f});
    }
    {
        // Walks of up to 100 steps over a slope with steps, repeated points and raised points.
        std::vector<std::pair<float, float>> line;
        for (int i = 0; i < 600; ++i) {
            const float c = static_cast<float>(i / 3) + (i % 97 == 0 ? 30.0f : 0.0f);
            line.emplace_back(c, i % 50 == 7 ? 40.0f : 0.05f * static_cast<float>(i % 7));
        }
        cases.push_back({"long walks", line, 33.5f});
    }
    for (const SCase& tc : cases) ExpectPlainReferencesBothWays(tc.line, tc.minDist, tc.name);
}

TEST(LineScan, FarLaneWalksMatchThePlainWalk)
{
    // Walks of tens to hundreds of steps on lines that wander back and forth along themselves, so that the
    // rest of a line often looks reachable without holding a reference; positions and heights on a lattice
    // of halves, where distances equal the limit exactly; gaps.
    SRandom rnd{909};
    for (int trial = 0; trial < 120; ++trial) {
        const int n = rnd.Range(16, 420);
        const float minDist = 0.5f * static_cast<float>(rnd.Range(4, 60));
        const int forward = rnd.Range(55, 90); // percent of steps forwards
        std::vector<std::pair<float, float>> line;
        int c = 0, z = 0;
        for (int i = 0; i < n; ++i) {
            c += rnd.Range(0, 99) < forward ? 1 : -1;
            if (rnd.Range(0, 99) < 4) z = rnd.Range(-6, 6);
            const bool gap = rnd.Range(0, 99) < 8;
            line.emplace_back(gap ? kNaN : 0.5f * static_cast<float>(c), 0.5f * static_cast<float>(z));
        }
        ExpectPlainReferencesBothWays(line, minDist, "trial " + std::to_string(trial));
    }
}


// Every array of the gathered profile that the classification reads.
void ExpectSameProfile(const SLineProfile& a, const SLineProfile& b)
{
    EXPECT_EQ(a.startIndex, b.startIndex);
    EXPECT_EQ(a.stride, b.stride);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.anyValid, b.anyValid);
    // The loops below read both profiles up to a's counts. A failed assertion leaves only this
    // helper; the calling test carries on with its next column.
    ASSERT_EQ(a.validCount, b.validCount);
    for (int i = 0; i < a.count; ++i) {
        EXPECT_EQ(a.type[i], b.type[i]) << i;
    }
    for (int k = 0; k < a.validCount; ++k) {
        EXPECT_EQ(a.validPos[k], b.validPos[k]);
        // Coordinates and heights are compared for valid points only, so the NaN heights of empty
        // cells cannot make equal profiles look different.
        EXPECT_EQ(a.validCoord[k], b.validCoord[k]);
        EXPECT_EQ(a.validHeight[k], b.validHeight[k]);
    }
}

TEST(LineScan, ColumnBlockEqualsTheColumnsGatheredOneByOne)
{
    // Rows in chunks of 16 and a partial last chunk.
    const int rows = 37;
    const int cols = 37;
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(rows, cols, 0.1f, 2.0f);
    SRandom rnd{99};
    for (SQorvPointXYZ& p : grid) {
        const uint32_t r = rnd.Next() % 10;
        if (r == 0) p = ZeroPoint();
        if (r == 1) p.z = kNaN;
        if (r == 2) p.z += 0.5f;
    }
    // A full block, the partial block at the right edge, and a single column, over all rows or over a range of
    // rows (first row, row count): a partial last chunk, a range within one chunk, the last row alone.
    const int blocks[][2] = {{0, 16}, {16, 16}, {32, 5}, {36, 1}};
    const int rowRanges[][2] = {{0, rows}, {5, 20}, {17, 3}, {rows - 1, 1}};
    for (const auto& block : blocks) {
        for (const auto& range : rowRanges) {
            std::vector<SLineProfile> lines(static_cast<size_t>(block[1]));
            LoadColumnBlock(grid.data(), cols, range[0], range[1], block[0], block[1], lines.data());
            for (int b = 0; b < block[1]; ++b) {
                SCOPED_TRACE("column " + std::to_string(block[0] + b) + " rows from " + std::to_string(range[0]));
                SLineProfile single;
                LoadLineProfile(grid.data(), range[0] * cols + block[0] + b, cols, range[1], 1, single);
                ExpectSameProfile(lines[b], single);
            }
        }
    }
}

// The extraction composed of its stages, each line scanned on its own.
struct SComposed {
    // Row pairs come first, then column pairs, both as they stand after all filters.
    std::vector<SSegmentPair> pairs;
    std::vector<SBoundaryPoint> points;
    ClusterList clusters;
};

// Returns one list per grid line, empty ones included, so that the index in the result is the row
// or column number.
LinePairLists ScanEachLine(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const STalvorParams& params,
                           bool columns)
{
    const int lineCount = columns ? cols : rows;
    LinePairLists lines(static_cast<size_t>(lineCount));
    int first = -1, last = -1;
    for (int l = 0; l < lineCount; ++l) {
        // Starts as true because the scan leaves the flag alone for a line without valid points or
        // with too few points to scan.
        bool invalid = true;
        if (columns) {
            ExtractLineSegmentPairs(grid.data(), rows, cols, l, cols, rows, params, lines[l], &invalid, 1);
        } else {
            ExtractLineSegmentPairs(grid.data(), rows, cols, l * cols, 1, cols, params, lines[l], &invalid, 0);
        }
        if (!invalid) {
            if (first < 0) first = l;
            last = l;
        }
    }
    if (first >= 0) {
        lines[first].clear();
        lines[last].clear();
    }
    return lines;
}

SComposed ComposeExtraction(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const STalvorParams& params)
{
    LinePairLists rowLines = ScanEachLine(grid, rows, cols, params, false);
    LinePairLists colLines = ScanEachLine(grid, rows, cols, params, true);
    // The order matters: each direction is first filtered against its own neighbouring lines, and
    // only the survivors of both take part in the crossing filter. Swapping the steps could let a
    // pair be confirmed by one that is about to be removed.
    FilterPairsByNeighborLines(rowLines, true, params);
    FilterPairsByNeighborLines(colLines, false, params);
    FilterPairsByCrossing(rowLines, colLines);
    SComposed out;
    for (const auto& line : rowLines) out.pairs.insert(out.pairs.end(), line.begin(), line.end());
    for (const auto& line : colLines) out.pairs.insert(out.pairs.end(), line.begin(), line.end());
    ClusterCrossingPairs(rowLines, colLines, params, out.points, out.clusters);
    return out;
}

// An empty vector may return a null data pointer, which memcmp must not be given even for a length
// of zero.
bool SameBytes(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

TEST(LineScan, ExtractionEqualsItsStagesAtEveryGridWidth)
{
    // Widths around the column block size, with holes touching the right edge.
    const int widths[] = {1, 2, 3, 15, 16, 17, 33, 47, 64};
    int withPoints = 0;
    for (int cols : widths) {
        for (int rows : {2, 3, 40, 61}) {
            SPlateLayout layout;
            layout.rows = rows;
            layout.cols = cols;
            layout.noise = 0.01f;
            const float width = (cols - 1) * layout.spacing;
            const float height = (rows - 1) * layout.spacing;
            layout.holes = {{height * 0.5f, width - 0.2f, 1.2f}, {height * 0.3f, width * 0.4f, 0.9f},
                          {height * 0.75f, width * 0.5f, 0.8f, 0.3f}};
            const std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
            const STalvorParams params = MakeParams();
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));

            struct SLog {
                std::vector<SSegmentPair> pairs;
            } log;
            STalvorDebugCallbacks callbacks{};
            callbacks.userData = &log;
            callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* u) {
                static_cast<SLog*>(u)->pairs.assign(pairs, pairs + count);
            };
            const SComposed ref = ComposeExtraction(grid, rows, cols, params);
            // This processor's kernel family and the portable one give the same output.
            for (const EKernel kernel : {SelectKernel(), EKernel::kPortable}) {
                std::vector<SBoundaryPoint> points;
                ClusterList clusters;
                int err = 0;
                const int rc = ExtractBoundaryClusters(grid.data(), rows, cols, params, points, clusters, &err,
                                                       nullptr, nullptr, &callbacks, kernel);
                EXPECT_EQ(rc, ref.points.empty() ? kErrNothingFound : 0);
                ASSERT_EQ(log.pairs.size(), ref.pairs.size());
                EXPECT_TRUE(SameBytes(log.pairs.data(), ref.pairs.data(), ref.pairs.size() * sizeof(SSegmentPair)));
                ASSERT_EQ(points.size(), ref.points.size());
                EXPECT_TRUE(
                    SameBytes(points.data(), ref.points.data(), ref.points.size() * sizeof(SBoundaryPoint)));
                EXPECT_EQ(clusters, ref.clusters);
                if (!points.empty() && kernel == EKernel::kPortable) ++withPoints;
            }
        }
    }
    EXPECT_GT(withPoints, 5);
}

} // namespace
