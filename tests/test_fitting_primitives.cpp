// Conic fit and SVD plane fit: main paths, argument errors, degenerate and non-finite input.
#include "fitting/fitting.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Runs FitEllipse and FitPlaneSvd on small point sets whose answers can be worked out by hand. The
// builders make the points, and RunFitEllipse and RunFitPlane call the fit and return its outputs
// in a struct pre-filled with marker values, so a test can tell a written output from an untouched
// one. The ellipse wrapper also captures the console, because the diagnostic lines are part of the
// expected behaviour. The invalid-argument tests call the fits directly, since the wrappers cannot
// pass a null output or a wrong count.
constexpr float kPi = 3.14159265358979f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// n points evenly spread on an ellipse with semi-axes rx, ry about (cx, cy), at height z.
std::vector<SQorvPointXYZ> EllipsePoints(int n, float cx, float cy, float rx, float ry, float z = 0.0f)
{
    std::vector<SQorvPointXYZ> pts;
    for (int i = 0; i < n; ++i) {
        // Dividing by n rather than n - 1 stops the last point one step short of the first, so no
        // point is doubled: n = 4 gives 0, 90, 180 and 270 degrees.
        const float t = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
        pts.push_back(MakePoint(cx + rx * std::cos(t), cy + ry * std::sin(t), z));
    }
    return pts;
}

// The defaults mark outputs that were never written: 99 differs from the success code 0, and a
// radius or eccentricity cannot be -7.
struct SEllipseOut {
    int ret = 99;
    int err = 99;
    float center[3] = {-7.0f, -7.0f, -7.0f};
    float radius = -7.0f;
    float ecc = -7.0f;
    std::vector<std::string> lines;
};

SEllipseOut RunFitEllipse(const std::vector<SQorvPointXYZ>& pts)
{
    SEllipseOut out;
    // Must exist before the fit runs so that its output is caught, and must be read before it goes
    // out of scope.
    CoutCapture capture;
    out.ret = FitEllipse(pts.data(), static_cast<int>(pts.size()), out.center, &out.radius, &out.ecc, &out.err);
    out.lines = capture.lines();
    return out;
}

// ---------------------------------------------------------------- FitEllipse

TEST(FitEllipse, CircleGivesCentreRadiusAndZeroEccentricity)
{
    const std::vector<SQorvPointXYZ> pts = EllipsePoints(36, 3.0f, 4.0f, 10.0f, 10.0f, 2.5f);
    const SEllipseOut out = RunFitEllipse(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_EQ(out.err, 0);
    EXPECT_NEAR(out.center[0], 3.0f, 1e-3f);
    EXPECT_NEAR(out.center[1], 4.0f, 1e-3f);
    EXPECT_FLOAT_EQ(out.center[2], 2.5f);
    EXPECT_NEAR(out.radius, 10.0f, 1e-3f);
    // The tolerance is wider than for the radius because e = sqrt(1 - ratio^2) magnifies rounding
    // near a circle: an axis ratio of 0.9999 already gives 0.014.
    EXPECT_NEAR(out.ecc, 0.0f, 0.02f);
    ASSERT_EQ(out.lines.size(), 1u);
    // rfind with position 0 returns 0 only when the line starts with this text. The prefix ends in
    // the minus sign, so it also demands a negative value while leaving the digits free.
    EXPECT_EQ(out.lines[0].rfind("    [DIAG FitEllipse] discriminant=-", 0), 0u) << out.lines[0];
}

TEST(FitEllipse, AxisAlignedEllipseGivesEccentricityOfQuarterAxisRatio)
{
    const std::vector<SQorvPointXYZ> pts = EllipsePoints(40, 0.0f, 0.0f, 10.0f, 5.0f);
    const SEllipseOut out = RunFitEllipse(pts);
    ASSERT_EQ(out.ret, 0);
    // The axis ratio is 5 / 10, so e = sqrt(1 - 0.25), about 0.866.
    EXPECT_NEAR(out.ecc, std::sqrt(0.75f), 1e-3f);
    // Bounded by the two semi-axes only, so this test does not fix how they are combined into one
    // radius.
    EXPECT_GT(out.radius, 5.0f);
    EXPECT_LT(out.radius, 10.0f);
    EXPECT_NEAR(out.center[0], 0.0f, 1e-3f);
    EXPECT_NEAR(out.center[1], 0.0f, 1e-3f);
}

// The normal matrix of a conic about its centroid scales with the fourth power of the size in its quadratic
// part and the square in its linear part, so a tiny ellipse has a large condition ratio. Above 1e6 the fit adds
// a ridge of 1e-6 to the diagonal, which outweighs the quadratic part of a micrometre ellipse and pulls the
// centre off by more than the ellipse's size; below it the centre is found exactly. Semi-axes r and 0.8 r:
// r = 3 um gives a ratio of about 7e5, r = 2 um about 1.6e6.
TEST(FitEllipse, RidgeIsAddedOnlyAboveTheConditionLimit)
{
    struct SCase {
        float rx;
        bool ridged;
    };
    // The ratio grows as 1 / r^2: going from 3 um to 2 um multiplies 7e5 by 2.25, which crosses
    // the limit, and 1 um lies near 6e6.
    for (const SCase& testCase : {SCase{0.003f, false}, SCase{0.002f, true}, SCase{0.001f, true}}) {
        SCOPED_TRACE(testCase.rx);
        const SEllipseOut out = RunFitEllipse(EllipsePoints(24, 10.0f, 20.0f, testCase.rx, 0.8f * testCase.rx));
        // The ridged cases must succeed too: the ridge shows up as a shifted centre, not as an
        // error code.
        ASSERT_EQ(out.ret, 0);
        const float offset = std::fabs(out.center[0] - 10.0f) + std::fabs(out.center[1] - 20.0f);
        if (testCase.ridged) {
            EXPECT_GT(offset, testCase.rx);
        } else {
            // For 3 um this allows 3e-5, still well above the float spacing of about 2e-6 near 20.
            EXPECT_LT(offset, 0.01f * testCase.rx);
            // The band of 0.85 to 0.95 times rx holds both the arithmetic mean of the semi-axes
            // (0.9) and the geometric one (0.894).
            EXPECT_NEAR(out.radius, 0.9f * testCase.rx, 0.05f * testCase.rx);
            // 0.6 is sqrt(1 - 0.8^2).
            EXPECT_NEAR(out.ecc, 0.6f, 0.01f);
        }
    }
}

TEST(FitEllipse, PrintsDiscriminantLineWithCoefficients)
{
    // Integer points of the circle of radius 5 about the origin: a = c = 1/25, bxy = 0, disc = -4/625.
    std::vector<SQorvPointXYZ> pts;
    // Eight points here and four on the axes below. Every point has its mirror images, so sums of
    // odd terms such as x y cancel exactly in integers, and the printed text can be compared
    // whole.
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            pts.push_back(MakePoint(3.0f * sx, 4.0f * sy, 0.0f));
            pts.push_back(MakePoint(4.0f * sx, 3.0f * sy, 0.0f));
        }
    for (float s : {-5.0f, 5.0f}) {
        pts.push_back(MakePoint(s, 0.0f, 0.0f));
        pts.push_back(MakePoint(0.0f, s, 0.0f));
    }
    const SEllipseOut out = RunFitEllipse(pts);
    ASSERT_EQ(out.ret, 0);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "    [DIAG FitEllipse] discriminant=-0.0064 (a=0.04, bxy=0, c=0.04)");
    EXPECT_FLOAT_EQ(out.radius, 5.0f);
    EXPECT_NEAR(out.ecc, 0.0f, 1e-3f);
    EXPECT_EQ(out.center[2], 0.0f);
}

TEST(FitEllipse, NearParabolicDiscriminantPrintsClampLineAndSucceeds)
{
    // Radius 100: a = c = 1e-4, disc = -4e-8, inside [-1e-6, -1e-10].
    const std::vector<SQorvPointXYZ> pts = EllipsePoints(24, 0.0f, 0.0f, 100.0f, 100.0f);
    const SEllipseOut out = RunFitEllipse(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_EQ(out.err, 0);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].rfind("    [DIAG FitEllipse] discriminant=-", 0), 0u) << out.lines[0];
    // The clamp turns -4e-8 into a value 25 times larger in size, yet the radius checked next must
    // still come out as 100.
    EXPECT_EQ(out.lines[1], "    [DIAG FitEllipse] Clamped discriminant to -1e-06");
    EXPECT_NEAR(out.radius, 100.0f, 0.1f);
}

TEST(FitEllipse, HyperbolaFailsWithDiscriminantLine)
{
    std::vector<SQorvPointXYZ> pts;
    // Seven points on each branch of x^2 - y^2 = 1, where b^2 - 4ac = 4 is clearly positive.
    for (int i = -3; i <= 3; ++i) {
        const float t = 0.4f * static_cast<float>(i);
        pts.push_back(MakePoint(std::cosh(t), std::sinh(t), 0.0f));
        pts.push_back(MakePoint(-std::cosh(t), std::sinh(t), 0.0f));
    }
    const SEllipseOut out = RunFitEllipse(pts);
    EXPECT_EQ(out.ret, kErrNotEllipse);
    EXPECT_EQ(out.err, kErrNotEllipse);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[1], "    [DIAG FitEllipse] FAILED: discriminant > epsilon");
    // The centre is written before the sign test; radius and eccentricity are not.
    EXPECT_NE(out.center[0], -7.0f);
    EXPECT_EQ(out.radius, -7.0f);
    EXPECT_EQ(out.ecc, -7.0f);
}

TEST(FitEllipse, DegenerateInputFailsSilentlyWithoutTouchingOutputs)
{
    struct SCase {
        const char* name;
        std::vector<SQorvPointXYZ> pts;
        int expected;
    };
    // Eight points here and seven below pass the minimum count of five, so the failure has to come
    // from the fit itself.
    std::vector<SQorvPointXYZ> onAxis;
    for (int i = 0; i < 8; ++i) onAxis.push_back(MakePoint(static_cast<float>(i), 0.0f, 1.0f));
    std::vector<SQorvPointXYZ> oneSpot(7, MakePoint(2.0f, 3.0f, 1.0f));
    std::vector<SQorvPointXYZ> withNaN = EllipsePoints(12, 0.0f, 0.0f, 5.0f, 5.0f);
    withNaN[4].y = kNaN;
    std::vector<SQorvPointXYZ> withInf = EllipsePoints(12, 0.0f, 0.0f, 5.0f, 5.0f);
    withInf[2].x = std::numeric_limits<float>::infinity();
    // Finite but so large that dx^4 overflows the normal matrix.
    std::vector<SQorvPointXYZ> huge = EllipsePoints(12, 0.0f, 0.0f, 1e19f, 1e19f);
    const std::vector<SCase> cases = {
        {"points on the x axis", onAxis, kErrNotEllipse},
        {"points at one spot", oneSpot, kErrNotEllipse},
        {"NaN coordinate", withNaN, kErrNumerical},
        {"infinite coordinate", withInf, kErrNumerical},
        {"huge finite coordinates", huge, kErrNumerical},
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const SEllipseOut out = RunFitEllipse(tc.pts);
        EXPECT_EQ(out.ret, tc.expected);
        EXPECT_EQ(out.err, tc.expected);
        // Unlike the hyperbola, which can return the same code, these cases must stop before the
        // discriminant is printed and before the centre is stored.
        EXPECT_TRUE(out.lines.empty());
        EXPECT_EQ(out.center[0], -7.0f);
        EXPECT_EQ(out.radius, -7.0f);
        EXPECT_EQ(out.ecc, -7.0f);
    }
}

TEST(FitEllipse, InvalidArguments)
{
    const std::vector<SQorvPointXYZ> five = EllipsePoints(5, 0.0f, 0.0f, 3.0f, 3.0f);
    float center[3] = {-7.0f, -7.0f, -7.0f};
    float radius = -7.0f;
    float ecc = -7.0f;
    int err = 99;
    CoutCapture capture;
    // The array holds five points, so the count of 4 is the only thing wrong with this call.
    EXPECT_EQ(FitEllipse(five.data(), 4, center, &radius, &ecc, &err), kErrInvalidArgs);
    EXPECT_EQ(err, kErrInvalidArgs);
    // Reset so that the code left by the previous call cannot satisfy the next check.
    err = 99;
    EXPECT_EQ(FitEllipse(nullptr, 5, center, &radius, &ecc, &err), kErrInvalidArgs);
    EXPECT_EQ(err, kErrInvalidArgs);
    err = 99;
    EXPECT_EQ(FitEllipse(five.data(), 5, nullptr, &radius, &ecc, &err), kErrInvalidArgs);
    EXPECT_EQ(FitEllipse(five.data(), 5, center, nullptr, &ecc, &err), kErrInvalidArgs);
    EXPECT_EQ(FitEllipse(five.data(), 5, center, &radius, nullptr, &err), kErrInvalidArgs);
    EXPECT_EQ(err, kErrInvalidArgs);
    EXPECT_EQ(FitEllipse(five.data(), 5, center, &radius, &ecc, nullptr), kErrInvalidArgs);
    EXPECT_EQ(center[0], -7.0f);
    EXPECT_EQ(radius, -7.0f);
    EXPECT_EQ(ecc, -7.0f);
    // Has to come before the last call, because a successful fit prints its discriminant line and
    // overwrites the three outputs checked above.
    EXPECT_TRUE(capture.str().empty());
    // Five points are enough.
    EXPECT_EQ(FitEllipse(five.data(), 5, center, &radius, &ecc, &err), 0);
}

// ---------------------------------------------------------------- FitPlaneSvd

struct SPlaneOut {
    // A component of a unit normal cannot be -7, so that value marks a normal that was not
    // written.
    int ret = 99;
    int err = 99;
    float normal[3] = {-7.0f, -7.0f, -7.0f};
    float d = -7.0f;
};

SPlaneOut RunFitPlane(const std::vector<SQorvPointXYZ>& pts)
{
    SPlaneOut out;
    out.ret = FitPlaneSvd(pts.data(), static_cast<int>(pts.size()), out.normal, &out.d, &out.err);
    return out;
}

// Equals the distance from p to the plane only for a unit normal. An all-zero normal with d = 0
// would also give 0, so tests that use this check NormalLength as well.
float Residual(const SPlaneOut& out, const SQorvPointXYZ& p)
{
    return std::fabs(out.normal[0] * p.x + out.normal[1] * p.y + out.normal[2] * p.z + out.d);
}

float NormalLength(const SPlaneOut& out)
{
    return std::sqrt(out.normal[0] * out.normal[0] + out.normal[1] * out.normal[1] + out.normal[2] * out.normal[2]);
}

TEST(FitPlaneSvd, ThreePointsGiveThePlaneThroughThem)
{
    const std::vector<SQorvPointXYZ> pts = {MakePoint(0, 0, 1), MakePoint(4, 0, 3), MakePoint(0, 2, 2)};
    const SPlaneOut out = RunFitPlane(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_EQ(out.err, 0);
    EXPECT_NEAR(NormalLength(out), 1.0f, 1e-6f);
    for (const SQorvPointXYZ& p : pts) EXPECT_NEAR(Residual(out, p), 0.0f, 1e-5f);
    // z = 1 + 0.5 x + 0.5 y has normal parallel to (0.5, 0.5, -1).
    const float s = 1.0f / std::sqrt(1.5f);
    // Compared by absolute value because a plane fixes its normal only up to sign. The expected
    // sizes are about 0.408, 0.408 and 0.816.
    EXPECT_NEAR(std::fabs(out.normal[0]), 0.5f * s, 1e-5f);
    EXPECT_NEAR(std::fabs(out.normal[1]), 0.5f * s, 1e-5f);
    EXPECT_NEAR(std::fabs(out.normal[2]), s, 1e-5f);
}

TEST(FitPlaneSvd, HorizontalPointsGiveVerticalNormalAndOffset)
{
    const std::vector<SQorvPointXYZ> pts = {MakePoint(0, 0, 5), MakePoint(3, 0, 5), MakePoint(0, 4, 5),
                                            MakePoint(3, 4, 5), MakePoint(1, 2, 5)};
    const SPlaneOut out = RunFitPlane(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_NEAR(std::fabs(out.normal[2]), 1.0f, 1e-6f);
    // The sign of d follows the normal: n z + d = 0 at z = 5 gives -5 for an upward normal and 5
    // for a downward one.
    EXPECT_NEAR(out.d, out.normal[2] > 0 ? -5.0f : 5.0f, 1e-5f);
}

TEST(FitPlaneSvd, CollinearPointsStillGiveAPlaneContainingTheLine)
{
    std::vector<SQorvPointXYZ> pts;
    // The points run from (1, 2, 3) along (1, 2, -1). Many planes contain that line, so the checks
    // ask for a unit normal perpendicular to it rather than for one particular normal.
    for (int i = 0; i < 6; ++i) pts.push_back(MakePoint(1.0f + i, 2.0f + 2.0f * i, 3.0f - i));
    const SPlaneOut out = RunFitPlane(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_NEAR(NormalLength(out), 1.0f, 1e-6f);
    EXPECT_NEAR(out.normal[0] * 1.0f + out.normal[1] * 2.0f - out.normal[2], 0.0f, 1e-5f); // perpendicular
    for (const SQorvPointXYZ& p : pts) EXPECT_NEAR(Residual(out, p), 0.0f, 1e-4f);
}

TEST(FitPlaneSvd, PointsAtOneSpotGiveAUnitNormalThroughThem)
{
    // Every centred coordinate is zero, so no direction is preferred: whichever unit normal comes
    // back, d must place the plane through the spot.
    const std::vector<SQorvPointXYZ> pts(5, MakePoint(1.0f, 2.0f, 3.0f));
    const SPlaneOut out = RunFitPlane(pts);
    ASSERT_EQ(out.ret, 0);
    EXPECT_NEAR(NormalLength(out), 1.0f, 1e-6f);
    EXPECT_NEAR(Residual(out, pts[0]), 0.0f, 1e-6f);
}

TEST(FitPlaneSvd, NonFiniteMatrixFailsWithoutTouchingOutputs)
{
    std::vector<SQorvPointXYZ> withNaN = {MakePoint(0, 0, 1), MakePoint(1, 0, 1), MakePoint(0, 1, 1),
                                          MakePoint(1, 1, 1)};
    withNaN[2].z = kNaN;
    // Copied with the NaN still in it; the next line overwrites that same coordinate, leaving
    // infinity as the only bad value.
    std::vector<SQorvPointXYZ> withInf = withNaN;
    withInf[2].z = std::numeric_limits<float>::infinity();
    // Finite coordinates whose sum overflows the centroid.
    const std::vector<SQorvPointXYZ> overflow = {MakePoint(3e38f, 0, 1), MakePoint(3e38f, 1, 1),
                                                 MakePoint(3e38f, 0, 2)};
    // In the overflow set, two x values already add up to 6e38, above the float limit, although
    // each one is finite.
    for (const auto& pts : {withNaN, withInf, overflow}) {
        const SPlaneOut out = RunFitPlane(pts);
        EXPECT_EQ(out.ret, kErrNumerical);
        EXPECT_EQ(out.err, kErrNumerical);
        EXPECT_EQ(out.normal[0], -7.0f);
        EXPECT_EQ(out.d, -7.0f);
    }
}

TEST(FitPlaneSvd, InvalidArgumentsLeaveOutputsUntouched)
{
    const std::vector<SQorvPointXYZ> pts = {MakePoint(0, 0, 1), MakePoint(1, 0, 1), MakePoint(0, 1, 1)};
    // Shared by all the calls below, so the marker checks at the end cover every one of them.
    SPlaneOut out;
    EXPECT_EQ(FitPlaneSvd(pts.data(), 2, out.normal, &out.d, &out.err), kErrInvalidArgs);
    EXPECT_EQ(out.err, kErrInvalidArgs);
    out.err = 99;
    EXPECT_EQ(FitPlaneSvd(nullptr, 3, out.normal, &out.d, &out.err), kErrInvalidArgs);
    EXPECT_EQ(out.err, kErrInvalidArgs);
    EXPECT_EQ(FitPlaneSvd(pts.data(), 3, nullptr, &out.d, &out.err), kErrInvalidArgs);
    EXPECT_EQ(FitPlaneSvd(pts.data(), 3, out.normal, nullptr, &out.err), kErrInvalidArgs);
    EXPECT_EQ(FitPlaneSvd(pts.data(), 3, out.normal, &out.d, nullptr), kErrInvalidArgs);
    EXPECT_EQ(out.normal[0], -7.0f);
    EXPECT_EQ(out.d, -7.0f);
}

} // namespace
