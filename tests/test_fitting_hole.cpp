// Per-cluster hole fitting on small masked grids: surroundings, reference plane, boundary point filter,
// conic fit, acceptance limits, depth test and the diagnostic lines.
#include "fitting/fitting.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A rows x cols masked grid of one flat plane (x = col, y = row, z = planeZ) with a round hole of radius
// holeRadius about (centerCol, centerRow), and a cluster of boundary points on the hole's rim.
struct SHoleFixture {
    int rows = 30;
    int cols = 30;
    float planeZ = 5.0f;
    double centerCol = 15.0;
    double centerRow = 15.0;
    double holeRadius = 5.0;
    // The grid the ring of surrounding points is gathered from. It is row-major, with cell (r, c)
    // at r * cols + c, and empty cells hold ZeroPoint().
    std::vector<SQorvPointXYZ> masked;
    // Read for the hole depth only. BuildGrid makes it equal to the masked grid, so a test that
    // wants a bottom inside the hole has to write those cells itself.
    std::vector<SQorvPointXYZ> full;
    std::vector<SBoundaryPoint> cluster;
    STalvorParams params{};
    SHoleFilterParams limits{};

    // The defaults accept the standard hole: its radius 5 lies well inside 1..20, and margins 2
    // and 5 leave a ring three cells wide on every side. A minimum depth of 0 switches the depth
    // test off.
    SHoleFixture()
    {
        params.minRadius = 1.0f;
        params.maxRadius = 20.0f;
        params.exclusionMargin = 2;
        params.outerMargin = 5;
        limits.maxEccentricity = 0.5f;
        limits.minAngularCoverage = 300.0f;
        limits.maxPlaneResidual = 0.5f;
        limits.maxAngularGap = 60.0f;
        limits.minInlierRatio = 0.8f;
        limits.minQualityScore = 0.5f;
        limits.minHoleDepth = 0.0f;
    }

    // Reads rows, cols, planeZ, the centre and the radius, so a test must change those before
    // calling it. Limits and margins may change afterwards, since they are only read when the fit
    // runs.
    void BuildGrid()
    {
        masked = MakeFlatGrid(rows, cols, 1.0f, planeZ);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double dx = c - centerCol;
                const double dy = r - centerRow;
                // The comparison is strict, so a cell exactly on the radius stays measured: (15,
                // 20) has a squared distance of 25, which is not below 25.
                if (dx * dx + dy * dy < holeRadius * holeRadius) masked[static_cast<size_t>(r) * cols + c] = ZeroPoint();
            }
        // Copied after the hole is cut, so both grids start out empty inside it.
        full = masked;
    }

    // Stores the exact position and also the nearest cell. The spacing is 1 and the origin is cell
    // (0, 0), so rounding y and x gives row and column, from which the cluster's box is formed.
    void AddRimPoint(double x, double y, float z)
    {
        SBoundaryPoint bp;
        bp.point = MakePoint(static_cast<float>(x), static_cast<float>(y), z);
        bp.row = static_cast<int>(std::lround(y));
        bp.col = static_cast<int>(std::lround(x));
        cluster.push_back(bp);
    }

    // n points on an ellipse with semi-axes rx (along x) and ry about the hole centre, at height z.
    void BuildRim(int n, double rx, double ry, float z)
    {
        // Clearing first lets a test swap the rim for another one while keeping the grid.
        cluster.clear();
        for (int i = 0; i < n; ++i) {
            // The full turn is not repeated, so the last point stops one step short: with n = 24
            // the step is 15 degrees and the angles run from 0 to 345.
            const double t = 2.0 * kPi * i / n;
            AddRimPoint(centerCol + rx * std::cos(t), centerRow + ry * std::sin(t), z);
        }
    }

    // The rim lies on the hole's edge at the plane's own height, so residuals and depth are zero
    // unless a test moves points afterwards.
    void Build(int n = 24) { BuildGrid(); BuildRim(n, holeRadius, holeRadius, planeZ); }
};

// What the debug callback received. The start values cannot come from a real call, so a test can
// tell "not called" from "called with an empty ring".
struct SRingSeen {
    int calls = 0;
    const SBoundaryPoint* clusterPtr = nullptr;
    int clusterCount = -1;
    // A non-null start value, needed because an empty ring is expected to arrive as a null
    // pointer. Starting from null would make that check pass without any call. It must not be
    // dereferenced.
    const SQorvPointXYZ* ringPtr = reinterpret_cast<const SQorvPointXYZ*>(1);
    int ringCount = -1;
    std::vector<SQorvPointXYZ> ring;
};

// Matches the callback signature and finds its record through userData, which must therefore point
// to an SRingSeen for the whole fit.
void OnExpanded(const SBoundaryPoint* clusterPoints, int clusterCount, const SQorvPointXYZ* ringPoints,
                int ringCount, void* userData)
{
    auto* seen = static_cast<SRingSeen*>(userData);
    ++seen->calls;
    seen->clusterPtr = clusterPoints;
    seen->clusterCount = clusterCount;
    seen->ringPtr = ringPoints;
    seen->ringCount = ringCount;
    // The ring points are copied so that tests can look at them after the fit has returned. A null
    // pointer with count 0 gives an empty range.
    seen->ring.assign(ringPoints, ringPoints + ringCount);
}

// Neither a radius nor a score can be negative, so finding -7 after a call means the fit did not
// write those fields.
SHoleResult SentinelHole()
{
    SHoleResult hole;
    hole.radius = -7.0f;
    hole.qualityScore = -7.0f;
    return hole;
}

// One fit with all it produced. The 99 in ret and err is no expected code, so a fit that leaves
// the error code unset is noticed.
struct SFitRun {
    int ret = 99;
    int err = 99;
    SHoleResult hole = SentinelHole();
    SRingSeen seen;
    std::vector<std::string> lines;
};

// Runs the fit on the fixture and gathers return value, error code, record, callback data and
// printed lines. The saved cluster pointer refers to the fixture's own vector, so compare it only
// while the fixture is alive and its cluster unchanged.
SFitRun RunFit(const SHoleFixture& fx, bool withCallbacks = true)
{
    SFitRun run;
    STalvorDebugCallbacks callbacks{};
    callbacks.onExpandedPoints = OnExpanded;
    callbacks.userData = &run.seen;
    // Has to exist before the fit is called, because the diagnostic lines are read from standard
    // output.
    CoutCapture capture;
    run.ret = FitHoleFromCluster(fx.masked.data(), fx.full.data(), fx.rows, fx.cols, fx.cluster, &fx.params,
                                 &fx.limits, &run.hole, &run.err, withCallbacks ? &callbacks : nullptr);
    run.lines = capture.lines();
    return run;
}

bool HasLine(const SFitRun& run, const std::string& line)
{
    for (const std::string& l : run.lines)
        if (l == line) return true;
    return false;
}

// rfind with start position 0 can match only at the very beginning, so this is a starts-with test
// that does not search the rest of the line.
bool HasLineStarting(const SFitRun& run, const std::string& prefix)
{
    for (const std::string& l : run.lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// A rejection must show in both the return value and the error code, and must leave the caller's
// record as it was.
void ExpectRejectedUntouched(const SFitRun& run)
{
    EXPECT_EQ(run.ret, kErrNoHole);
    EXPECT_EQ(run.err, kErrNoHole);
    EXPECT_EQ(run.hole.radius, -7.0f);
    EXPECT_EQ(run.hole.qualityScore, -7.0f);
}

// Used as the failure message, so a failing assertion shows the whole diagnostic output.
std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// ---------------------------------------------------------------- entry

TEST(FitHoleFromCluster, NullMaskedGridOrErrorCodeGivesInvalidArgs)
{
    SHoleFixture fx;
    fx.Build();
    SHoleResult hole = SentinelHole();
    int err = 99;
    CoutCapture capture;
    EXPECT_EQ(FitHoleFromCluster(nullptr, fx.full.data(), fx.rows, fx.cols, fx.cluster, &fx.params, &fx.limits, &hole,
                                 &err, nullptr),
              kErrInvalidArgs);
    EXPECT_EQ(err, kErrInvalidArgs);
    // With no place to store the error code, the return value alone has to report the bad
    // argument.
    EXPECT_EQ(FitHoleFromCluster(fx.masked.data(), fx.full.data(), fx.rows, fx.cols, fx.cluster, &fx.params,
                                 &fx.limits, &hole, nullptr, nullptr),
              kErrInvalidArgs);
    EXPECT_EQ(hole.radius, -7.0f);
    EXPECT_TRUE(capture.str().empty());
}

TEST(FitHoleFromCluster, FourPointsAreRejectedSilentlyFiveReachTheFit)
{
    SHoleFixture fx;
    fx.Build(4);
    SFitRun run = RunFit(fx);
    ExpectRejectedUntouched(run);
    EXPECT_TRUE(run.lines.empty());
    // The count check comes before the ring is handed out, so four points do not even trigger the
    // callback.
    EXPECT_EQ(run.seen.calls, 0);

    fx.BuildRim(5, fx.holeRadius, fx.holeRadius, fx.planeZ);
    run = RunFit(fx);
    // Only the passage past the count check is tested here; whether five points give an accepted
    // hole is left open.
    EXPECT_EQ(run.seen.calls, 1);
    EXPECT_FALSE(run.lines.empty());
}

// ---------------------------------------------------------------- accepted hole

TEST(FitHoleFromCluster, RoundHoleInFlatPlaneIsAcceptedWithItsLines)
{
    SHoleFixture fx;
    fx.BuildGrid();
    // An offset of 0.25 is within the residual limit of 0.5, so all 24 points are kept. Both 0.25
    // and 5.25 are exact in binary, which allows the exact depth comparison below.
    fx.BuildRim(24, fx.holeRadius, fx.holeRadius, 5.25f); // rim 0.25 above the plane
    const SFitRun run = RunFit(fx);
    ASSERT_EQ(run.ret, 0) << Join(run.lines);
    EXPECT_EQ(run.err, 0);

    // Ring: box rows/cols 10..20 grown by 5 (outer) minus grown by 2 (exclusion): 21^2 - 15^2 cells.
    EXPECT_EQ(run.seen.calls, 1);
    EXPECT_EQ(run.seen.clusterPtr, fx.cluster.data());
    EXPECT_EQ(run.seen.clusterCount, 24);
    // The ring spans 5..25 without 8..22, that is 441 - 225 = 216 cells. The hole lies wholly
    // inside the excluded box, so no ring cell is empty.
    EXPECT_EQ(run.seen.ringCount, 21 * 21 - 15 * 15);

    EXPECT_NEAR(run.hole.center[0], 15.0f, 1e-3f);
    EXPECT_NEAR(run.hole.center[1], 15.0f, 1e-3f);
    EXPECT_EQ(run.hole.center[2], 5.0f); // height of the reference plane, not of the rim
    EXPECT_EQ(run.hole.depth, 0.25f);
    EXPECT_EQ(std::fabs(run.hole.normal[0]), 0.0f);
    EXPECT_EQ(std::fabs(run.hole.normal[1]), 0.0f);
    EXPECT_EQ(run.hole.normal[2], 1.0f);
    EXPECT_NEAR(run.hole.radius, 5.0f, 1e-3f);
    EXPECT_LT(run.hole.eccentricity, 0.05f);
    EXPECT_NEAR(run.hole.radiusVariance, 0.0f, 1e-3f);
    // The span runs from the first to the last angle, 0 to 345 degrees, and does not count the
    // closing step of 15.
    EXPECT_NEAR(run.hole.angularSpan, 345.0f, 1e-2f);
    EXPECT_GT(run.hole.qualityScore, 0.9f);

    ASSERT_EQ(run.lines.size(), 5u) << Join(run.lines);
    EXPECT_EQ(run.lines[0], "    [DIAG EP] planeInliers=24/24 (threshold=0.5)");
    EXPECT_EQ(run.lines[1], "    [DIAG P0] planeResidual=0 (threshold=0.5)");
    // The conic's discriminant is negative for an ellipse, so the sign is checked while the digits
    // are left free.
    EXPECT_EQ(run.lines[2].rfind("    [DIAG FitEllipse] discriminant=-", 0), 0u);
    EXPECT_EQ(run.lines[3].rfind("    [DIAG FitEllipse] fitRet=0, radius=5", 0), 0u) << run.lines[3];
    // Built with the same default stream formatting from the returned values, so small rounding
    // differences cannot break the match. It stops at angCov, whose value the test does not take
    // from the record.
    std::ostringstream diag;
    diag << "    [DIAG] pts=24 radius=" << run.hole.radius << " ecc=" << run.hole.eccentricity
         << " radVar=" << run.hole.radiusVariance << " radFitRatio=" << run.hole.radiusVariance / run.hole.radius
         << " angSpan=" << run.hole.angularSpan << " angCov=";
    EXPECT_EQ(run.lines[4].rfind(diag.str(), 0), 0u) << run.lines[4] << "\n" << diag.str();
    EXPECT_NE(run.lines[4].find(" cornerR=0 inlierR=1 quality=" ), std::string::npos) << run.lines[4];
}

TEST(FitHoleFromCluster, NullCallbackRecordGivesTheSameHole)
{
    SHoleFixture fx;
    fx.Build();
    const SFitRun with = RunFit(fx, true);
    const SFitRun without = RunFit(fx, false);
    ASSERT_EQ(with.ret, 0);
    ASSERT_EQ(without.ret, 0);
    EXPECT_EQ(without.seen.calls, 0);
    // The lines must match as well, so neither the result nor the printed output may depend on a
    // callback being present.
    EXPECT_EQ(with.lines, without.lines);
    EXPECT_EQ(with.hole.radius, without.hole.radius);
    EXPECT_EQ(with.hole.center[0], without.hole.center[0]);
}

// ---------------------------------------------------------------- surroundings

TEST(FitHoleFromCluster, BoxesAreClampedAtTheGridCorner)
{
    SHoleFixture fx;
    fx.centerCol = 3.0;
    fx.centerRow = 3.0;
    fx.holeRadius = 3.0;
    // Ten cells reach past row and column 0 from a box starting at 0, which forces the clamp on
    // the low side only.
    fx.params.outerMargin = 10;
    fx.Build(16);
    const SFitRun run = RunFit(fx);
    // Inner box rows/cols 0..6; outer 0..16 (clamped at 0); exclusion -2..8 (not clamped).
    ASSERT_EQ(run.seen.calls, 1);
    // The outer box has 17 cells per side. The excluded box -2..8 covers just 0..8 within the
    // grid, so 9 per side are taken out: 289 - 81 = 208.
    EXPECT_EQ(run.seen.ringCount, 17 * 17 - 9 * 9);
    for (const SQorvPointXYZ& p : run.seen.ring) {
        // A ring point must leave the excluded box in at least one direction; being past 8 in x or
        // in y is enough.
        EXPECT_TRUE(p.x > 8.0f || p.y > 8.0f) << p.x << "," << p.y;
        EXPECT_LE(p.x, 16.0f);
        EXPECT_LE(p.y, 16.0f);
    }
    EXPECT_EQ(run.ret, 0) << Join(run.lines);
}

TEST(FitHoleFromCluster, HugeMarginsDoNotOverflowTheBoxes)
{
    SHoleFixture fx;
    // Growing the box edge at 20 by this margin exceeds a 32-bit int, so the sum has to be formed
    // in a way that does not wrap.
    fx.params.outerMargin = std::numeric_limits<int32_t>::max();
    // The lowest value plus one can still be negated within 32 bits. As a margin it turns the
    // excluded box inside out, so no cell falls into it.
    fx.params.exclusionMargin = std::numeric_limits<int32_t>::min() + 1;
    fx.Build();
    const SFitRun run = RunFit(fx);
    // The outer box is the whole grid; a hugely negative exclusion margin excludes nothing.
    int valid = 0;
    // Empty hole cells lie inside the outer box too but are not ring points, so only the measured
    // cells are counted.
    for (const SQorvPointXYZ& p : fx.masked) valid += IsValidPoint(p) ? 1 : 0;
    EXPECT_EQ(run.seen.ringCount, valid);

    // Now the excluded box covers the whole grid and nothing is left for the ring.
    fx.params.exclusionMargin = std::numeric_limits<int32_t>::max();
    const SFitRun all = RunFit(fx);
    EXPECT_EQ(all.seen.ringCount, 0);
}

// Each case leaves a ring that cannot define a plane: no points, two points, or points on one
// line. The fit must still succeed, with the mean rim height as centre height, zero depth and a
// normal along +z.
TEST(FitHoleFromCluster, NoReferencePlaneKeepsEveryPointAndUsesTheRimHeight)
{
    struct SCase {
        const char* name;
        int outerMargin;
        // Any value from 0 up selects the two fixed cells written below.
        int keepRingCells; // -1 keeps the whole masked grid
        bool oneRow;
    };
    const SCase cases[] = {
        {"outer margin equal to exclusion margin (empty ring)", 2, -1, false},
        {"outer margin below exclusion margin", 1, -1, false},
        {"ring of two points", 5, 2, false},
        {"ring on one grid row", 5, -1, true},
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        SHoleFixture fx;
        fx.params.outerMargin = tc.outerMargin;
        // The hole would fail this limit if depth were measured, so acceptance proves that the
        // test was skipped.
        fx.limits.minHoleDepth = 10.0f; // no depth test without a reference plane
        fx.BuildGrid();
        fx.cluster.clear();
        for (int i = 0; i < 24; ++i) {
            const double t = 2.0 * kPi * i / 24;
            // Alternating heights of 5.2 and 5.0 set the rim's mean, about 5.1, apart from the
            // grid's 5.0, so the source of the centre height can be told.
            fx.AddRimPoint(15.0 + 5.0 * std::cos(t), 15.0 + 5.0 * std::sin(t), i % 2 ? 5.0f : 5.2f);
        }
        if (tc.keepRingCells >= 0 || tc.oneRow) {
            std::vector<SQorvPointXYZ> sparse(fx.masked.size(), ZeroPoint());
            if (tc.oneRow) {
                // Row 6 lies between the outer limit 5 and the excluded rows 8..22, so its cells
                // do reach the ring, but they are collinear.
                for (int c = 0; c < fx.cols; ++c) sparse[static_cast<size_t>(6) * fx.cols + c] = fx.masked[6 * fx.cols + c];
            } else {
                // Both cells are in the ring: row 6 is above the excluded rows 8..22 and row 24 is
                // below them, and both are inside 5..25.
                sparse[static_cast<size_t>(6) * fx.cols + 6] = fx.masked[6 * fx.cols + 6];
                sparse[static_cast<size_t>(24) * fx.cols + 12] = fx.masked[24 * fx.cols + 12];
            }
            fx.masked = sparse;
        }
        const SFitRun run = RunFit(fx);
        ASSERT_EQ(run.seen.calls, 1);
        if (tc.outerMargin <= fx.params.exclusionMargin) {
            EXPECT_EQ(run.seen.ringCount, 0);
            EXPECT_EQ(run.seen.ringPtr, nullptr);
        }
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0], "    [DIAG EP] reference plane unavailable, skip extreme point plane filtering");
        ASSERT_EQ(run.ret, 0) << Join(run.lines);
        // Summed in float and in cluster order, because the comparison with the centre height is
        // exact and another order could round differently.
        float sumZ = 0.0f;
        for (const SBoundaryPoint& bp : fx.cluster) sumZ += bp.point.z;
        EXPECT_EQ(run.hole.center[2], sumZ / 24.0f);
        EXPECT_EQ(run.hole.depth, 0.0f);
        EXPECT_EQ(run.hole.normal[0], 0.0f);
        EXPECT_EQ(run.hole.normal[1], 0.0f);
        EXPECT_EQ(run.hole.normal[2], 1.0f);
        EXPECT_FALSE(HasLineStarting(run, "    [DIAG] holeActualDepth="));
    }
}

// Clusters rejected by the plane tests before the conic fit: the record stays untouched and only the plane
// lines print.
TEST(FitHoleFromCluster, PlaneTestsRejectWithTheirLinesOnly)
{
    struct SCase {
        const char* name;
        int rimPoints;
        // Changes point heights after the fixture is built, so the ring plane stays at z = 5.
        void (*lift)(SHoleFixture& fx);
        std::vector<std::string> lines;
    };
    const SCase cases[] = {
        {"two of six points off the ring plane", 6,
         [](SHoleFixture& fx) {
             // Both points end up 2 from the plane against a limit of 0.5, so four remain, one
             // fewer than the five needed.
             fx.cluster[1].point.z = 7.0f;
             fx.cluster[4].point.z = 3.0f;
         },
         {"    [DIAG EP] planeInliers=4/6 (threshold=0.5)", "    -> FAILED: plane-filtered extreme points 4 < 5"}},
        // Eight rim points each within 0.5 of the ring plane; six above, two below, so their own best plane
        // sits at about +0.25 and the two low points are 0.75 from it.
        {"points leaving their own plane", 8,
         [](SHoleFixture& fx) {
             // Points 0 and 4 face each other, so the best plane shifts but does not tilt: (6 *
             // 0.5 - 2 * 0.5) / 8 = 0.25. The line reports the largest distance, 0.75; the mean
             // distance of 0.375 would have passed.
             for (int i = 0; i < 8; ++i) fx.cluster[i].point.z = (i == 0 || i == 4) ? 4.5f : 5.5f;
         },
         {"    [DIAG EP] planeInliers=8/8 (threshold=0.5)", "    [DIAG P0] planeResidual=0.75 (threshold=0.5)"}},
    };
    for (const SCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SHoleFixture fx;
        fx.Build(testCase.rimPoints);
        testCase.lift(fx);
        const SFitRun run = RunFit(fx);
        ExpectRejectedUntouched(run);
        // Comparing the full list also proves that no conic line was printed after the rejection.
        EXPECT_EQ(run.lines, testCase.lines) << Join(run.lines);
    }
}

TEST(FitHoleFromCluster, PointExactlyAtTheResidualLimitIsKept)
{
    SHoleFixture fx;
    fx.Build(6);
    fx.cluster[1].point.z = 5.5f; // exactly maxPlaneResidual above the plane
    // At 0.75 from the plane this point is dropped, which shows that the limit is active. The five
    // left are just enough to go on.
    fx.cluster[4].point.z = 5.75f;
    const SFitRun run = RunFit(fx);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "    [DIAG EP] planeInliers=5/6 (threshold=0.5)");
    EXPECT_FALSE(HasLineStarting(run, "    -> FAILED: plane-filtered"));
}

// ---------------------------------------------------------------- conic fit and shape

TEST(FitHoleFromCluster, CollinearRimFailsTheConicFit)
{
    SHoleFixture fx;
    fx.BuildGrid();
    fx.cluster.clear();
    // All points share row 15, but the ring around them reaches rows 10..20, so a reference plane
    // exists and the failure comes from the conic fit alone.
    for (int c = 10; c <= 20; ++c) fx.AddRimPoint(c, 15.0, 5.0f);
    const SFitRun run = RunFit(fx);
    ExpectRejectedUntouched(run);
    ASSERT_EQ(run.lines.size(), 4u) << Join(run.lines);
    EXPECT_EQ(run.lines[0], "    [DIAG EP] planeInliers=11/11 (threshold=0.5)");
    EXPECT_EQ(run.lines[1], "    [DIAG P0] planeResidual=0 (threshold=0.5)");
    EXPECT_EQ(run.lines[2], "    [DIAG FitEllipse] fitRet=-4, radius=0, ecc=0");
    EXPECT_EQ(run.lines[3], "    [DIAG] FitEllipse failed with fitRet=-4");
}

TEST(FitHoleFromCluster, DegenerateClustersNeverCrash)
{
    struct SCase {
        const char* name;
        // With 2, equal to the exclusion margin, the ring is empty and no plane filter runs, so
        // bad coordinates reach the conic fit.
        int outerMargin;
        std::vector<SQorvPointXYZ> pts;
        int fitRet; // expected on the fitRet line; 0 when no such line is expected
    };
    // Finite as a float, yet its square of 1e38 is already near the float maximum of about 3.4e38
    // and its cube is beyond it.
    const float big = 1e19f;
    std::vector<SQorvPointXYZ> nanRim;
    for (int i = 0; i < 8; ++i) {
        const double t = 2.0 * kPi * i / 8;
        nanRim.push_back(MakePoint(static_cast<float>(15 + 5 * std::cos(t)), static_cast<float>(15 + 5 * std::sin(t)), 5.0f));
    }
    nanRim[3].x = kNaN;
    std::vector<SQorvPointXYZ> hugeRim;
    for (int i = 0; i < 8; ++i) {
        const double t = 2.0 * kPi * i / 8;
        hugeRim.push_back(MakePoint(static_cast<float>(big * std::cos(t)), static_cast<float>(big * std::sin(t)), 5.0f));
    }
    const SCase cases[] = {
        {"points at one spot", 5, std::vector<SQorvPointXYZ>(6, MakePoint(15, 15, 5)), kErrNotEllipse},
        {"NaN coordinate without reference plane", 2, nanRim, kErrNumerical},
        {"huge coordinates without reference plane", 2, hugeRim, kErrNumerical},
    };
    for (const SCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        SHoleFixture fx;
        fx.params.outerMargin = tc.outerMargin;
        fx.BuildGrid();
        fx.cluster.clear();
        for (const SQorvPointXYZ& p : tc.pts) {
            SBoundaryPoint bp;
            bp.point = p;
            // Row and column are fixed because they cannot be rounded from these coordinates: NaN
            // has no integer value and 1e19 exceeds a 64-bit one.
            bp.row = 15;
            bp.col = 15;
            fx.cluster.push_back(bp);
        }
        const SFitRun run = RunFit(fx);
        ExpectRejectedUntouched(run);
        std::ostringstream fitLine;
        fitLine << "    [DIAG] FitEllipse failed with fitRet=" << tc.fitRet;
        EXPECT_TRUE(HasLine(run, fitLine.str())) << Join(run.lines);
    }
}

// The distance of a NaN point is NaN and must not count as within the limit. Unlike the NaN case
// without a reference plane, the point is gone before the conic fit and the other eleven still
// give the hole.
TEST(FitHoleFromCluster, NaNPointIsDroppedByTheReferencePlaneFilter)
{
    SHoleFixture fx;
    fx.Build(12);
    fx.cluster[5].point.y = kNaN;
    const SFitRun run = RunFit(fx);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "    [DIAG EP] planeInliers=11/12 (threshold=0.5)");
    EXPECT_EQ(run.ret, 0) << Join(run.lines);
    EXPECT_NEAR(run.hole.radius, 5.0f, 1e-3f);
}

TEST(FitHoleFromCluster, ElongatedRimFailsTheAspectRatioTest)
{
    struct SCase {
        double ry;
        bool rejected;
    };
    // Semi-axis ratio 0.6 gives eccentricity 0.8 (aspect 0.6, passes); 0.43589 gives 0.9 (aspect 0.436).
    for (const SCase& tc : {SCase{6.0, false}, SCase{0.43589 * 10.0, true}}) {
        SHoleFixture fx;
        fx.holeRadius = 10.0;
        fx.BuildGrid();
        fx.BuildRim(36, 10.0, tc.ry, fx.planeZ);
        // Raised to 1 so that the eccentricity limit cannot reject the 0.8 case before the quality
        // score is reached.
        fx.limits.maxEccentricity = 1.0f;
        const SFitRun run = RunFit(fx);
        EXPECT_EQ(run.ret, kErrNoHole);
        if (tc.rejected) {
            ASSERT_FALSE(run.lines.empty());
            const std::string& last = run.lines.back();
            ASSERT_EQ(last.rfind("    -> FAILED: aspectRatio 0.43", 0), 0u) << Join(run.lines);
            EXPECT_NE(last.find(" < 0.5 (too elongated)"), std::string::npos);
            // The metrics line comes after the aspect test, so its absence shows that the fit
            // stopped there.
            EXPECT_FALSE(HasLineStarting(run, "    [DIAG] pts="));
        } else {
            EXPECT_FALSE(HasLineStarting(run, "    -> FAILED: aspectRatio"));
            EXPECT_TRUE(HasLineStarting(run, "    [DIAG] pts=")) << Join(run.lines);
            EXPECT_EQ(run.lines.back().rfind("    -> FAILED: qualityScore ", 0), 0u) << Join(run.lines);
        }
    }
}

TEST(FitHoleFromCluster, RadiusRangeIsInclusiveAndRejectsSilently)
{
    SHoleFixture fx;
    fx.Build();
    const SFitRun base = RunFit(fx);
    ASSERT_EQ(base.ret, 0);
    // The radius as computed, not the nominal 5, is used for the limits, since the fit may differ
    // from 5 in the last digits.
    const float radius = base.hole.radius;

    fx.params.minRadius = radius;
    fx.params.maxRadius = radius;
    EXPECT_EQ(RunFit(fx).ret, 0);

    for (int side = 0; side < 2; ++side) {
        // A full copy, so each pass moves just one end of the range and the other still equals the
        // radius.
        SHoleFixture out = fx;
        // One float step is the smallest change that puts the radius outside the range.
        if (side == 0)
            out.params.minRadius = std::nextafter(radius, 100.0f);
        else
            out.params.maxRadius = std::nextafter(radius, 0.0f);
        const SFitRun run = RunFit(out);
        ExpectRejectedUntouched(run);
        ASSERT_FALSE(run.lines.empty());
        // The successful fit line is still the last one, so a radius out of range adds no message
        // of its own.
        EXPECT_EQ(run.lines.back().rfind("    [DIAG FitEllipse] fitRet=0", 0), 0u) << Join(run.lines);
    }
}

// ---------------------------------------------------------------- acceptance limits

// The metrics that the fit computes for the flat fixture, recomputed from the same projection: with the
// ring plane exactly z = const the in-plane axes are exactly x and y about the rim's centroid.
struct SExpectedMetrics {
    float angCov = 0.0f;
    float inlierR = 0.0f;
};

// Repeats the projection for a level plane and calls the same metric functions. The results serve
// as limits that must hold exactly, so the float sums run in cluster order as well.
SExpectedMetrics MetricsOfFlatFixture(const SHoleFixture& fx)
{
    float sx = 0.0f, sy = 0.0f;
    for (const SBoundaryPoint& bp : fx.cluster) {
        sx += bp.point.x;
        sy += bp.point.y;
    }
    const float n = static_cast<float>(fx.cluster.size());
    std::vector<SQorvPointXYZ> projected;
    for (const SBoundaryPoint& bp : fx.cluster) projected.push_back(MakePoint(bp.point.x - sx / n, bp.point.y - sy / n, 0));
    float center[3];
    float radius = 0.0f, ecc = 0.0f;
    int err = 0;
    // Keeps the lines printed by this extra fit out of the test output.
    CoutCapture quiet;
    EXPECT_EQ(FitEllipse(projected.data(), static_cast<int>(projected.size()), center, &radius, &ecc, &err), 0);
    SExpectedMetrics m;
    const int count = static_cast<int>(projected.size());
    m.angCov = ComputeAngularCoverage(projected.data(), count, center[0], center[1]);
    // The tolerance 0.3f has to give the same ratio as the fit's own, because the caller uses the
    // result as an exact limit.
    m.inlierR = ComputeInlierRatio(projected.data(), count, center[0], center[1], radius, 0.3f);
    return m;
}

TEST(FitHoleFromCluster, AcceptanceLimitsAreInclusiveAndTestedInOrder)
{
    SHoleFixture fx;
    fx.BuildGrid();
    // An uneven rim: a gap of 60 degrees and a little radial noise, so that no metric sits at its bound.
    fx.cluster.clear();
    for (int i = 0; i < 30; ++i) {
        // Points 0 to 24 remain, 12 degrees apart, so they cover 0 to 288 degrees.
        if (i >= 25) continue;
        const double t = 2.0 * kPi * i / 30;
        // The radius cycles through 4.85, 5.0 and 5.15.
        const double r = 5.0 + ((i % 3) - 1) * 0.15;
        fx.AddRimPoint(15.0 + r * std::cos(t), 15.0 + r * std::sin(t), fx.planeZ);
    }
    // With every limit opened wide, the first run is accepted and supplies the real metrics, which
    // then become the limits themselves.
    fx.limits.maxEccentricity = 1.0f;
    fx.limits.minAngularCoverage = 0.0f;
    fx.limits.maxAngularGap = 360.0f;
    fx.limits.minInlierRatio = 0.0f;
    fx.limits.minQualityScore = 0.0f;
    const SFitRun lax = RunFit(fx);
    ASSERT_EQ(lax.ret, 0) << Join(lax.lines);
    const SExpectedMetrics m = MetricsOfFlatFixture(fx);
    ASSERT_GT(m.angCov, 250.0f);
    ASSERT_LT(m.angCov, 360.0f);

    // Every limit now equals its metric, so acceptance here proves that all five comparisons let
    // equality pass.
    SHoleFixture exact = fx;
    exact.limits.maxEccentricity = lax.hole.eccentricity;
    exact.limits.minAngularCoverage = m.angCov;
    exact.limits.maxAngularGap = 360.0f - m.angCov;
    exact.limits.minInlierRatio = m.inlierR;
    exact.limits.minQualityScore = lax.hole.qualityScore;
    const SFitRun atLimits = RunFit(exact);
    ASSERT_EQ(atLimits.ret, 0) << Join(atLimits.lines);
    EXPECT_EQ(atLimits.lines, lax.lines);

    struct SCase {
        const char* name;
        // A pointer to member lets one loop move a different limit in each case.
        float SHoleFilterParams::*field;
        // The direction that makes the limit stricter: downwards for a maximum, upwards for a
        // minimum.
        float toward;
        std::string prefix;
        float value;
    };
    // The rows follow the order in which the fit tests the limits. The inner loop below relies on
    // that, and the relation texts are matched by index, so keep all three in step.
    const SCase cases[] = {
        {"eccentricity", &SHoleFilterParams::maxEccentricity, -1.0f, "    -> FAILED: eccentricity ",
         lax.hole.eccentricity},
        {"coverage", &SHoleFilterParams::minAngularCoverage, 400.0f, "    -> FAILED: angularCoverage ", m.angCov},
        {"gap", &SHoleFilterParams::maxAngularGap, -1.0f, "    -> FAILED: maxAngularGap ", 360.0f - m.angCov},
        {"inlier", &SHoleFilterParams::minInlierRatio, 2.0f, "    -> FAILED: inlierRatio ", m.inlierR},
        {"quality", &SHoleFilterParams::minQualityScore, 2.0f, "    -> FAILED: qualityScore ", lax.hole.qualityScore},
    };
    const char* relation[] = {" > maxEccentricity ", " < minAngularCoverage ", " > maxAngularGap ",
                              " < minInlierRatio ", " < minQualityScore "};
    for (size_t i = 0; i < 5; ++i) {
        const SCase& tc = cases[i];
        SCOPED_TRACE(tc.name);
        SHoleFixture beyond = exact;
        // One float step past the metric is enough to reject. Printed with six digits, value and
        // limit can look the same, so the expected text is built from the same floats.
        const float limit = std::nextafter(exact.limits.*tc.field, tc.toward);
        beyond.limits.*tc.field = limit;
        const SFitRun run = RunFit(beyond);
        ExpectRejectedUntouched(run);
        std::ostringstream expected;
        expected << tc.prefix << tc.value << relation[i] << limit;
        // The metrics and everything before them print as in the accepted run, and the rejection
        // adds exactly one line.
        ASSERT_EQ(run.lines.size(), lax.lines.size() + 1);
        EXPECT_EQ(run.lines.back(), expected.str());
        EXPECT_EQ(run.lines[run.lines.size() - 2].rfind("    [DIAG] pts=25 ", 0), 0u);

        // With every later limit also broken, the earlier test still reports first.
        SHoleFixture all = beyond;
        for (size_t j = i + 1; j < 5; ++j) all.limits.*cases[j].field = std::nextafter(exact.limits.*cases[j].field, cases[j].toward);
        // The depth test comes after the five metric tests, so breaking it as well must not change
        // the message.
        all.limits.minHoleDepth = 1000.0f;
        EXPECT_EQ(RunFit(all).lines.back(), expected.str());
    }
}

// ---------------------------------------------------------------- depth test

TEST(FitHoleFromCluster, DepthTestMeasuresTheFullGridOnThePlusZSide)
{
    SHoleFixture fx;
    // With the plane at 0, a cell's z is directly its height above the plane.
    fx.planeZ = 0.0f;
    fx.Build();
    // Inside the hole the full grid sees a bottom at z = 3, one cell at 4, one at -1 and one without a
    // measurement; a high cell inside the box but beyond the radius takes no part.
    for (int r = 0; r < fx.rows; ++r)
        for (int c = 0; c < fx.cols; ++c) {
            const double dx = c - 15.0, dy = r - 15.0;
            // Only the full grid is filled; the masked grid keeps its hole, so the reference plane
            // does not see the bottom.
            if (dx * dx + dy * dy < 25.0) fx.full[static_cast<size_t>(r) * fx.cols + c] = MakePoint(c, r, 3.0f);
        }
    // The deepest reading on the plus side. The expected depth is this maximum of 4, not the
    // average near 3.
    fx.full[15 * fx.cols + 15].z = 4.0f;
    fx.full[15 * fx.cols + 16].z = -1.0f;
    fx.full[14 * fx.cols + 15] = MakePoint(15, 14, kNaN);
    // Row and column 11 are inside the box 10..20, but 4 * 4 + 4 * 4 = 32 exceeds the squared
    // radius 25, so the value 10 must not count.
    fx.full[11 * fx.cols + 11].z = 10.0f;
    fx.full[25 * fx.cols + 15].z = 50.0f; // outside the cluster's box

    fx.limits.minHoleDepth = 4.5f;
    SFitRun run = RunFit(fx);
    ExpectRejectedUntouched(run);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "    [DIAG] holeActualDepth=4 (minHoleDepth=4.5)");
    EXPECT_EQ(run.lines.back(), "    -> FAILED: holeActualDepth 4 < minHoleDepth 4.5");

    // A depth equal to the limit is accepted, and the depth line is then the last one printed.
    fx.limits.minHoleDepth = 4.0f;
    run = RunFit(fx);
    ASSERT_EQ(run.ret, 0) << Join(run.lines);
    EXPECT_EQ(run.lines.back(), "    [DIAG] holeActualDepth=4 (minHoleDepth=4)");
    EXPECT_EQ(run.hole.depth, 0.0f); // the hole record's depth is the rim's height over the plane

    fx.limits.minHoleDepth = 0.0f;
    run = RunFit(fx);
    ASSERT_EQ(run.ret, 0);
    EXPECT_FALSE(HasLineStarting(run, "    [DIAG] holeActualDepth="));
}

// ---------------------------------------------------------------- tilted plate

// The plate cells that border an empty cell, as boundary points of one cluster.
std::vector<SBoundaryPoint> RimOfThroughHole(const std::vector<SQorvPointXYZ>& grid, int rows, int cols)
{
    std::vector<SBoundaryPoint> rim;
    auto valid = [&](int r, int c) { return IsValidPoint(grid[static_cast<size_t>(r) * cols + c]); };
    // The outermost rows and columns are left out, which keeps the four neighbour reads inside the
    // grid.
    for (int r = 1; r + 1 < rows; ++r)
        for (int c = 1; c + 1 < cols; ++c) {
            if (!valid(r, c)) continue;
            if (valid(r - 1, c) && valid(r + 1, c) && valid(r, c - 1) && valid(r, c + 1)) continue;
            SBoundaryPoint bp;
            bp.point = grid[static_cast<size_t>(r) * cols + c];
            bp.row = r;
            bp.col = c;
            rim.push_back(bp);
        }
    return rim;
}

TEST(FitHoleFromCluster, HoleInTiltedPlateIsMeasuredInThePlatesOwnPlane)
{
    SPlateLayout layout;
    layout.rows = 128;
    layout.cols = 128;
    layout.tiltDeg = 10.0f;
    layout.holes.push_back({6.4f, 6.4f, 2.0f});
    const std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    const std::vector<SBoundaryPoint> rim = RimOfThroughHole(grid, layout.rows, layout.cols);
    ASSERT_GT(rim.size(), 50u);

    STalvorParams params{};
    params.minRadius = 0.5f;
    params.maxRadius = 6.0f;
    params.exclusionMargin = 3;
    params.outerMargin = 10;
    const SHoleFilterParams limits = SampleAcceptanceLimits();
    SHoleResult hole;
    int err = 0;
    CoutCapture capture;
    // One grid serves as both masked and full input, since nothing has been masked out of this
    // plate.
    ASSERT_EQ(FitHoleFromCluster(grid.data(), grid.data(), layout.rows, layout.cols, rim, &params, &limits, &hole, &err,
                                 nullptr),
              0)
        << capture.str();
    // The rim cells lie just outside the hole, so the radius comes out up to one spacing large.
    EXPECT_NEAR(hole.center[0], 6.4f, 0.2f);
    EXPECT_NEAR(hole.center[1], 6.4f, 0.2f);
    EXPECT_NEAR(hole.radius, 2.0f, 0.2f);
    // z rises along y by tan(10 deg); the normal is (0, -sin 10, cos 10) and the centre lies on the plate.
    const double tilt = 10.0 * kPi / 180.0;
    // The dot product of two unit vectors is the cosine of the angle between them. Requiring more
    // than cos(1 degree) also fixes the sign, as a normal pointing the other way would give about
    // -1.
    const double cosAngle = hole.normal[1] * -std::sin(tilt) + hole.normal[2] * std::cos(tilt);
    EXPECT_GT(cosAngle, std::cos(1.0 * kPi / 180.0));
    const double midY = 0.5 * (layout.rows - 1) * layout.spacing;
    // The plate has height baseZ at midY, the middle of its rows, so the centre's distance from
    // there times tan(10 deg) gives the expected height.
    EXPECT_NEAR(hole.center[2], layout.baseZ + std::tan(tilt) * (hole.center[1] - midY), 1e-3);
    EXPECT_LT(hole.eccentricity, 0.3f);
}

} // namespace
