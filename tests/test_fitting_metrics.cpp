// Hole shape metrics: quality score, corner ratio, angular coverage, roundness and inlier ratio.
#include "fitting/fitting.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Checks the hole shape metrics against small point sets whose right answer can be worked out by
// hand. Rings and arcs come from a list of angles turned into points about a chosen centre, while
// squares, lines and single spots are written out point by point. The metrics take a raw pointer
// and a count, so a test can pass null, or a count below the vector's size, to reach the guards.
// Results of a guard or a cap are compared exactly, while the coverage expected of a ring gets a
// tolerance because its coordinates are rounded. The tests share no changing state and can run in
// any order.
constexpr double kPi = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Points at the given angles (degrees) and distance from (cx, cy).
std::vector<SQorvPointXYZ> PointsAtAngles(const std::vector<double>& degrees, double dist, float cx = 0.0f,
                                          float cy = 0.0f)
{
    std::vector<SQorvPointXYZ> pts;
    for (double deg : degrees) {
        // The angle is worked out in double and only the finished offset is rounded to float, so
        // the ring's error stays far below the tolerances used here.
        const double t = deg * kPi / 180.0;
        pts.push_back(MakePoint(cx + static_cast<float>(dist * std::cos(t)), cy + static_cast<float>(dist * std::sin(t)),
                                0.0f));
    }
    return pts;
}

std::vector<double> AngleSteps(double from, double to, double step)
{
    std::vector<double> out;
    // The end value is included. The small allowance keeps the last step when repeated addition
    // lands just above it; 0 to 350 by 10 gives 36 values, a count the callers pass on as a
    // literal.
    for (double a = from; a <= to + 1e-9; a += step) out.push_back(a);
    return out;
}

TEST(ComputeQualityScore, WeightedTermsAndCaps)
{
    // Zero eccentricity and spread earn their full weights, and span 360 and count 100 are the
    // points where the other two terms reach their caps: 0.4 + 0.3 + 0.2 + 0.1 = 1.
    EXPECT_EQ(ComputeQualityScore(0.0f, 0.0f, 360.0f, 100), 1.0f);
    EXPECT_EQ(ComputeQualityScore(0.5f, 5.0f, 0.0f, 0), 0.0f);
    // Each input is half of its limit (0.25 of 0.5, 2.5 of 5, 180 of 360, 50 of 100), so every
    // term gives half its weight.
    EXPECT_FLOAT_EQ(ComputeQualityScore(0.25f, 2.5f, 180.0f, 50), 0.5f);
    // Each ratio is capped at 1: more points, more span, more eccentricity or spread change nothing.
    EXPECT_EQ(ComputeQualityScore(0.0f, 0.0f, 720.0f, 5000), ComputeQualityScore(0.0f, 0.0f, 360.0f, 100));
    EXPECT_EQ(ComputeQualityScore(0.9f, 50.0f, 0.0f, 0), 0.0f);
    // Weights: eccentricity 0.4, spread 0.3, span 0.2, count 0.1.
    EXPECT_FLOAT_EQ(ComputeQualityScore(0.5f, 5.0f, 360.0f, 0), 0.2f);
    EXPECT_FLOAT_EQ(ComputeQualityScore(0.5f, 5.0f, 0.0f, 100), 0.1f);
    EXPECT_FLOAT_EQ(ComputeQualityScore(0.0f, 5.0f, 0.0f, 0), 0.4f);
    EXPECT_FLOAT_EQ(ComputeQualityScore(0.5f, 0.0f, 0.0f, 0), 0.3f);
}

TEST(ComputeAngularCoverage, LargestGapIncludingWrap)
{
    // 36 points every 10 degrees: largest gap 10, coverage 350.
    EXPECT_NEAR(ComputeAngularCoverage(PointsAtAngles(AngleSteps(0, 350, 10), 5.0).data(), 36, 0.0f, 0.0f),
                350.0f, 1e-3f);
    // Half circle 0..180 in steps of 10: the wrap gap of 180 is the largest.
    EXPECT_NEAR(ComputeAngularCoverage(PointsAtAngles(AngleSteps(0, 180, 10), 5.0).data(), 19, 0.0f, 0.0f),
                180.0f, 1e-3f);
    // About an off-origin centre.
    const auto shifted = PointsAtAngles(AngleSteps(0, 350, 10), 5.0, 7.0f, -3.0f);
    EXPECT_NEAR(ComputeAngularCoverage(shifted.data(), 36, 7.0f, -3.0f), 350.0f, 1e-3f);
    // An arc through 0 degrees (300..60) covers 120.
    std::vector<double> arc = AngleSteps(300, 350, 10);
    // The largest gap runs from 60 to 300, which is 240, and 360 - 240 = 120. Taking the highest
    // minus the lowest angle over 0..360 would give 350 instead.
    for (double a : AngleSteps(0, 60, 10)) arc.push_back(a);
    EXPECT_NEAR(ComputeAngularCoverage(PointsAtAngles(arc, 5.0).data(), static_cast<int>(arc.size()), 0.0f, 0.0f),
                120.0f, 1e-3f);
}

TEST(ComputeAngularCoverage, OneDirectionCentrePointsAndGuards)
{
    const std::vector<SQorvPointXYZ> diagonal = {MakePoint(1, 1, 0), MakePoint(2, 2, 0), MakePoint(3, 3, 0)};
    // All three points lie at 45 degrees, so the single gap is the full turn and nothing is
    // covered.
    EXPECT_EQ(ComputeAngularCoverage(diagonal.data(), 3, 0.0f, 0.0f), 0.0f);
    // The point at the centre has no angle but counts towards the three points needed.
    const std::vector<SQorvPointXYZ> withCentre = {MakePoint(0, 0, 0), MakePoint(1, 0, 0), MakePoint(0, 1, 0)};
    // The usable angles are 0 and 90, with gaps of 90 and 270, so the coverage is 360 - 270 = 90.
    EXPECT_FLOAT_EQ(ComputeAngularCoverage(withCentre.data(), 3, 0.0f, 0.0f), 90.0f);
    // The same two directions without the centre point: a count of two is below the minimum, so
    // the result is 0 and not 90.
    EXPECT_EQ(ComputeAngularCoverage(withCentre.data() + 1, 2, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(ComputeAngularCoverage(nullptr, 5, 0.0f, 0.0f), 0.0f);
    // Only one usable angle.
    const std::vector<SQorvPointXYZ> oneAngle = {MakePoint(0, 0, 0), MakePoint(0, 0, 0), MakePoint(2, 0, 0)};
    EXPECT_EQ(ComputeAngularCoverage(oneAngle.data(), 3, 0.0f, 0.0f), 0.0f);
}

TEST(ComputeAngularCoverage, NaNPointsHaveNoDirection)
{
    std::vector<SQorvPointXYZ> pts = PointsAtAngles(AngleSteps(0, 350, 10), 5.0);
    const float clean = ComputeAngularCoverage(pts.data(), 36, 0.0f, 0.0f);
    pts.insert(pts.begin() + 5, MakePoint(kNaN, 1.0f, 0.0f));
    pts.insert(pts.begin() + 20, MakePoint(2.0f, kNaN, 0.0f));
    // Exact equality is right here: the two NaN points drop out and the same 36 directions remain
    // as in the first call.
    EXPECT_EQ(ComputeAngularCoverage(pts.data(), static_cast<int>(pts.size()), 0.0f, 0.0f), clean);
    const std::vector<SQorvPointXYZ> allNaN(6, MakePoint(kNaN, kNaN, 0.0f));
    EXPECT_EQ(ComputeAngularCoverage(allNaN.data(), 6, 0.0f, 0.0f), 0.0f);
}

TEST(ComputeCentroidAngularCoverage, UsesThePointsOwnCentroid)
{
    const auto ring = PointsAtAngles(AngleSteps(0, 350, 10), 5.0, 40.0f, 20.0f);
    // The tolerance is wider than for a given centre, because the centroid is itself computed from
    // rounded coordinates.
    EXPECT_NEAR(ComputeCentroidAngularCoverage(ring.data(), 36), 350.0f, 1e-2f);
    EXPECT_EQ(ComputeCentroidAngularCoverage(ring.data(), 2), 0.0f);
    EXPECT_EQ(ComputeCentroidAngularCoverage(nullptr, 36), 0.0f);
}

TEST(ComputeCornerRatio, CornersCircleAndDegenerateSets)
{
    const std::vector<SQorvPointXYZ> square = {MakePoint(1, 1, 0), MakePoint(-1, 1, 0), MakePoint(-1, -1, 0),
                                               MakePoint(1, -1, 0)};
    EXPECT_EQ(ComputeCornerRatio(square.data(), 4), 1.0f);
    const auto circle = PointsAtAngles(AngleSteps(0, 315, 45), 3.0, 2.0f, 1.0f);
    // The eight points include the diagonals, but those lie about 2.12 from the centre along each
    // axis while the bounding box corners lie at 3, so none is taken for a corner.
    EXPECT_EQ(ComputeCornerRatio(circle.data(), 8), 0.0f);
    // A 4 x 2 box with two edge midpoints: only the four corners count.
    const std::vector<SQorvPointXYZ> rectangle = {MakePoint(2, 1, 0), MakePoint(-2, 1, 0), MakePoint(-2, -1, 0),
                                                  MakePoint(2, -1, 0), MakePoint(0, 1, 0), MakePoint(0, -1, 0)};
    EXPECT_FLOAT_EQ(ComputeCornerRatio(rectangle.data(), 6), 4.0f / 6.0f);
    // All three points are true corners, yet a set of fewer than four gives 0.
    EXPECT_EQ(ComputeCornerRatio(square.data(), 3), 0.0f);
    EXPECT_EQ(ComputeCornerRatio(nullptr, 8), 0.0f);
    const std::vector<SQorvPointXYZ> line = {MakePoint(0, 0, 0), MakePoint(1, 0, 0), MakePoint(2, 0, 0),
                                             MakePoint(3, 0, 0)};
    // The box around these points has no height, and the one around the spot below has neither
    // width nor height; both give 0, not a division by zero.
    EXPECT_EQ(ComputeCornerRatio(line.data(), 4), 0.0f);
    const std::vector<SQorvPointXYZ> spot(5, MakePoint(4, 4, 0));
    EXPECT_EQ(ComputeCornerRatio(spot.data(), 5), 0.0f);
}

TEST(ComputeInlierRatio, BandAroundTheRadiusIncludesItsEdges)
{
    std::vector<SQorvPointXYZ> atDistances = {MakePoint(7, 0, 0), MakePoint(0, 10, 0), MakePoint(-13, 0, 0),
                                              MakePoint(0, -14, 0)};
    // The tolerance is a fraction of the radius: 10 +/- 3 gives the band 7 to 13. The points at 7
    // and 13 sit on its edges and count, 14 does not, so 3 of 4 are inliers.
    EXPECT_EQ(ComputeInlierRatio(atDistances.data(), 4, 0.0f, 0.0f, 10.0f, 0.3f), 0.75f);
    EXPECT_EQ(ComputeInlierRatio(atDistances.data(), 4, 0.0f, 0.0f, 0.0f, 0.3f), 0.0f);
    EXPECT_EQ(ComputeInlierRatio(nullptr, 4, 0.0f, 0.0f, 10.0f, 0.3f), 0.0f);
    EXPECT_EQ(ComputeInlierRatio(atDistances.data(), 0, 0.0f, 0.0f, 10.0f, 0.3f), 0.0f);
    atDistances.push_back(MakePoint(kNaN, 0, 0)); // never an inlier
    // The NaN point still counts in the total, so the ratio falls from 3/4 to 3/5.
    EXPECT_EQ(ComputeInlierRatio(atDistances.data(), 5, 0.0f, 0.0f, 10.0f, 0.3f), 0.6f);
}

TEST(IsCircularByRadiusVariance, RatioOfSpreadToMeanDistance)
{
    const auto circle = PointsAtAngles(AngleSteps(0, 330, 30), 5.0, 10.0f, 10.0f);
    EXPECT_TRUE(IsCircularByRadiusVariance(circle.data(), 12, 0.01f));
    const auto ellipse = std::vector<SQorvPointXYZ>{MakePoint(10, 0, 0), MakePoint(0, 2, 0), MakePoint(-10, 0, 0),
                                                    MakePoint(0, -2, 0)};
    // The distances are 10, 2, 10 and 2: mean 6, standard deviation 4 (dividing by the count),
    // ratio 0.667. The limits 0.3 and 0.7 lie on either side of it.
    EXPECT_FALSE(IsCircularByRadiusVariance(ellipse.data(), 4, 0.3f));
    EXPECT_TRUE(IsCircularByRadiusVariance(ellipse.data(), 4, 0.7f));
    // All points at one spot: the ratio is taken as 1.
    const std::vector<SQorvPointXYZ> spot(4, MakePoint(3, 3, 0));
    // The limit is inclusive: a ratio of exactly 1 passes 1.0 and fails 0.999.
    EXPECT_TRUE(IsCircularByRadiusVariance(spot.data(), 4, 1.0f));
    EXPECT_FALSE(IsCircularByRadiusVariance(spot.data(), 4, 0.999f));
    // Two points are too few, and even a limit of 10 does not let them pass.
    EXPECT_FALSE(IsCircularByRadiusVariance(circle.data(), 2, 10.0f));
    EXPECT_FALSE(IsCircularByRadiusVariance(nullptr, 12, 10.0f));
}

} // namespace
