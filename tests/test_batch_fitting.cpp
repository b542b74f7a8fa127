// Batch hole fitting: roundness screen, conic fit, radius range, ring plane, order of results and failures.
#include "fitting/batch_fitting.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks FitHolesFromClusters on synthetic scenes whose geometry is known. AddCircle appends
// points to a boundary vector and returns their indices as a cluster, so a cluster has meaning
// only together with the vector it was built on. RunBatch makes the call with standard output
// captured, and RunScene does the same for the shared scene. The tests follow a cluster through
// the screens that can drop it, the conic fit, the radius limits and the ring of surrounding grid
// points that gives height, normal and depth. Refused arguments come last.
constexpr double kPi = 3.141592653589793;

STalvorParams MakeParams(float minRadius, float maxRadius, int exclusionMargin, int outerMargin)
{
    // Value-initialisation keeps any field not set below from holding an indeterminate value.
    STalvorParams params{};
    params.minRadius = minRadius;
    params.maxRadius = maxRadius;
    // Both margins are added to the fitted radius: 2 and 5 around a 10 mm hole select grid points
    // 12 to 15 mm from the centre.
    params.exclusionMargin = exclusionMargin;
    params.outerMargin = outerMargin;
    return params;
}

// Appends `count` boundary points evenly on a circle (on a grid with 1 mm spacing, x = row, y = col, as
// MakeFlatGrid lays it out) and returns their indices as one cluster. zOf gives each point's height from its
// position on the circle.
template <typename ZOf>
std::vector<int> AddCircle(std::vector<SBoundaryPoint>& boundary, float cx, float cy, float radius, int count,
                           ZOf zOf)
{
    std::vector<int> cluster;
    for (int k = 0; k < count; ++k) {
        // The last angle stops one step short of the full circle, so the first point is not
        // repeated: 36 points run from 0 to 350 degrees. The product is formed in double before
        // the division, so no integer division occurs.
        const double angle = 2.0 * kPi * k / count;
        SBoundaryPoint bp;
        const float x = static_cast<float>(cx + radius * std::cos(angle));
        const float y = static_cast<float>(cy + radius * std::sin(angle));
        bp.point = MakePoint(x, y, zOf(k));
        // With 1 mm spacing the nearest whole coordinate is the grid index. Truncation would turn
        // 9.99 into 9.
        bp.row = static_cast<int>(std::lround(x));
        bp.col = static_cast<int>(std::lround(y));
        // The size before push_back is the index of the new point, which lets several circles
        // share one vector.
        cluster.push_back(static_cast<int>(boundary.size()));
        boundary.push_back(bp);
    }
    return cluster;
}

// Constant-height form. The height must be a float: an int or double would match the template
// better and fail to compile, because it cannot be called. The lambda passed on selects the
// template, so this does not call itself.
std::vector<int> AddCircle(std::vector<SBoundaryPoint>& boundary, float cx, float cy, float radius, int count, float z)
{
    return AddCircle(boundary, cx, cy, radius, count, [z](int) { return z; });
}

struct SBatchRun {
    int result = -99;
    int errCode = -99;
    std::vector<SHoleResult> holes;
    std::vector<std::string> lines;
};

SBatchRun RunBatch(const std::vector<SQorvPointXYZ>& grid, int rows, int cols,
                   const std::vector<SBoundaryPoint>& boundary, const ClusterList& clusters,
                   const STalvorParams& params)
{
    SBatchRun run;
    // Two stale entries make it visible if the call appends to old results or leaves them behind
    // on kErrNoHole.
    run.holes.resize(2); // cleared by the call
    CoutCapture capture;
    run.result = FitHolesFromClusters(grid.data(), rows, cols, boundary, clusters, &params, &run.holes, &run.errCode);
    run.lines = capture.lines();
    return run;
}

// The scene most cases share: a flat 41 x 41 grid at height 2 with one cluster of 36 boundary points on a
// circle of radius 10 mm around (20, 20), at height circleZ.
struct SCircleScene {
    std::vector<SQorvPointXYZ> grid;
    std::vector<SBoundaryPoint> boundary;
    // Holds indices into boundary above, so the two must be passed on together.
    ClusterList clusters;
};

SCircleScene CircleScene(float circleZ)
{
    SCircleScene scene;
    scene.grid = MakeFlatGrid(41, 41, 1.0f, 2.0f);
    // The grid stays at height 2, so a different circleZ shows whether a result came from the
    // surface or from the cluster.
    scene.clusters = {AddCircle(scene.boundary, 20.0f, 20.0f, 10.0f, 36, circleZ)};
    return scene;
}

SBatchRun RunScene(const SCircleScene& scene, const STalvorParams& params)
{
    return RunBatch(scene.grid, 41, 41, scene.boundary, scene.clusters, params);
}

} // namespace

TEST(BatchFitting, CircleOnAFlatGridGivesOneHole)
{
    const SBatchRun run = RunScene(CircleScene(2.0f), MakeParams(5.0f, 15.0f, 2, 5));

    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.errCode, 0);
    ASSERT_EQ(run.holes.size(), 1u);
    const SHoleResult& hole = run.holes[0];
    EXPECT_NEAR(hole.center[0], 20.0f, 1e-3f);
    EXPECT_NEAR(hole.center[1], 20.0f, 1e-3f);
    EXPECT_FLOAT_EQ(hole.center[2], 2.0f);
    EXPECT_FLOAT_EQ(hole.normal[0], 0.0f);
    EXPECT_FLOAT_EQ(hole.normal[1], 0.0f);
    EXPECT_FLOAT_EQ(hole.normal[2], 1.0f);
    EXPECT_NEAR(hole.depth, 0.0f, 1e-5f);
    EXPECT_NEAR(hole.radius, 10.0f, 1e-3f);
    // Eccentricity magnifies small errors: axes that differ by one part in 10,000 already give
    // about 0.014, hence the wider tolerance.
    EXPECT_NEAR(hole.eccentricity, 0.0f, 0.02f);
    EXPECT_NEAR(hole.radiusVariance, 0.0f, 1e-3f);
    // Points 10 degrees apart leave one gap of 10 degrees, so the span is 360 - 10.
    EXPECT_NEAR(hole.angularSpan, 350.0f, 1e-2f);
    // Exact equality works because the score is recomputed from the very floats stored in the
    // result, with the cluster's 36 points.
    EXPECT_EQ(hole.qualityScore, ComputeQualityScore(hole.eccentricity, hole.radiusVariance, hole.angularSpan, 36));

    // Only the conic fit's own diagnostic lines appear.
    ASSERT_FALSE(run.lines.empty());
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test.
    for (const std::string& line : run.lines) EXPECT_EQ(line.rfind("    [DIAG FitEllipse] ", 0), 0u) << line;
}

TEST(BatchFitting, TiltedRingPlaneGivesHeightNormalAndDepth)
{
    // Grid surface z = 0.1 x + 2; the cluster points lie 3 mm lower at the centre.
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(41, 41, 1.0f, 0.0f);
    for (SQorvPointXYZ& p : grid) p.z = 0.1f * p.x + 2.0f;
    std::vector<SBoundaryPoint> boundary;
    const ClusterList clusters = {AddCircle(boundary, 20.0f, 20.0f, 10.0f, 36, 1.0f)};
    const SBatchRun run = RunBatch(grid, 41, 41, boundary, clusters, MakeParams(5.0f, 15.0f, 2, 5));

    ASSERT_EQ(run.holes.size(), 1u);
    const SHoleResult& hole = run.holes[0];
    const float length = std::sqrt(1.01f);
    // The height is that of the ring plane at the centre, 0.1 * 20 + 2 = 4, not the cluster's 1.
    // The depth below is the difference, 3. A slope of 0.1 along x gives the upward normal (-0.1,
    // 0, 1) divided by sqrt(1.01).
    EXPECT_NEAR(hole.center[2], 4.0f, 1e-4f);
    EXPECT_NEAR(hole.normal[0], -0.1f / length, 1e-5f);
    EXPECT_NEAR(hole.normal[1], 0.0f, 1e-5f);
    EXPECT_NEAR(hole.normal[2], 1.0f / length, 1e-5f);
    EXPECT_NEAR(hole.depth, 3.0f, 1e-4f);
}

TEST(BatchFitting, NoRingPointsKeepTheFittedHeight)
{
    // The inner limit (radius + 100 mm) lies beyond every grid point of the grown box.
    const SBatchRun run = RunScene(CircleScene(1.5f), MakeParams(5.0f, 15.0f, 100, 200));

    ASSERT_EQ(run.holes.size(), 1u);
    // The farthest grid corner is about 28 mm from the centre, well short of 110 mm. With no ring,
    // the height comes from the cluster (1.5, not the grid's 2), the depth is 0 and the normal
    // points straight up.
    EXPECT_FLOAT_EQ(run.holes[0].center[2], 1.5f);
    EXPECT_FLOAT_EQ(run.holes[0].depth, 0.0f);
    EXPECT_FLOAT_EQ(run.holes[0].normal[0], 0.0f);
    EXPECT_FLOAT_EQ(run.holes[0].normal[1], 0.0f);
    EXPECT_FLOAT_EQ(run.holes[0].normal[2], 1.0f);
}

TEST(BatchFitting, SingularRingPlaneTakesTheClusterHeightRange)
{
    // Only grid row 0 (x = 0) has finite heights, so every ring point has x = 0.
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(41, 41, 1.0f, 2.0f);
    // Index 41 is the first cell of row 1. The ring is not empty: around x = 12 its limits of 12
    // and 15 mm still take in cells of row 0, such as the one 5 mm off in y, at distance 13.
    // Points that share one x leave the slope along x undetermined.
    for (size_t i = 41; i < grid.size(); ++i) grid[i].z = std::numeric_limits<float>::quiet_NaN();
    std::vector<SBoundaryPoint> boundary;
    const ClusterList clusters = {
        AddCircle(boundary, 12.0f, 20.0f, 10.0f, 36, [](int k) { return 2.0f + 0.25f * static_cast<float>(k % 3); })};
    const SBatchRun run = RunBatch(grid, 41, 41, boundary, clusters, MakeParams(5.0f, 15.0f, 2, 5));

    ASSERT_EQ(run.holes.size(), 1u);
    float sumZ = 0.0f;
    for (const SBoundaryPoint& bp : boundary) sumZ += bp.point.z;
    // The heights cycle through 2, 2.25 and 2.5, so the fallback height is their mean, 2.25, and
    // the depth is their range, 0.5. A depth of 0 would mean the case without ring points had been
    // taken.
    EXPECT_FLOAT_EQ(run.holes[0].center[2], sumZ / 36.0f);
    EXPECT_FLOAT_EQ(run.holes[0].depth, 0.5f);
    EXPECT_FLOAT_EQ(run.holes[0].normal[2], 1.0f);
    EXPECT_FLOAT_EQ(run.holes[0].normal[0], 0.0f);
}

TEST(BatchFitting, RingTestsOnlyTheFinitenessOfZ)
{
    // An all-zero cell inside the box counts as a ring point at (0, 0, 0) when its distance fits the limits;
    // a cell with a non-finite z does not.
    const STalvorParams params = MakeParams(5.0f, 15.0f, 2, 20); // outer limit 30 mm reaches (0, 0)

    SCircleScene zeroCell = CircleScene(2.0f);
    // The blanked cell has coordinates (0, 0, 0), about 28.3 mm from the centre and so within 30
    // mm. It pulls the plane below 2.
    zeroCell.grid[6 * 41 + 6] = ZeroPoint();
    const SBatchRun withZero = RunScene(zeroCell, params);
    ASSERT_EQ(withZero.holes.size(), 1u);
    EXPECT_LT(withZero.holes[0].center[2], 1.999f) << withZero.holes[0].center[2];

    SCircleScene nanCell = CircleScene(2.0f);
    // If this cell were taken in, the NaN would spread through the plane fit into the height.
    nanCell.grid[6 * 41 + 6].z = std::numeric_limits<float>::quiet_NaN();
    const SBatchRun withNan = RunScene(nanCell, params);
    ASSERT_EQ(withNan.holes.size(), 1u);
    EXPECT_FLOAT_EQ(withNan.holes[0].center[2], 2.0f);
}

TEST(BatchFitting, ScreensDropClustersSilentlyAndKeepClusterOrder)
{
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(41, 81, 1.0f, 2.0f);
    std::vector<SBoundaryPoint> boundary;
    const std::vector<int> first = AddCircle(boundary, 20.0f, 20.0f, 10.0f, 36, 2.0f);
    const std::vector<int> second = AddCircle(boundary, 20.0f, 60.0f, 8.0f, 24, 2.0f);
    std::vector<int> line;
    for (int i = 0; i < 10; ++i) {
        SBoundaryPoint bp;
        // Ten points on a straight line: their distances from the centroid run from 0.5 to 4.5,
        // with mean 2.5 and deviation 1.41, and 1.41 / 2.5 is about 0.57.
        bp.point = MakePoint(36.0f, 5.0f + i, 2.0f);
        bp.row = 36;
        bp.col = 5 + i;
        line.push_back(static_cast<int>(boundary.size()));
        boundary.push_back(bp);
    }
    std::vector<int> samePoint;
    for (int i = 0; i < 6; ++i) {
        SBoundaryPoint bp;
        // Six identical points pass the count, but their mean distance from the centroid is 0, so
        // no ordinary ratio exists.
        bp.point = MakePoint(30.0f, 30.0f, 2.0f);
        bp.row = 30;
        bp.col = 30;
        samePoint.push_back(static_cast<int>(boundary.size()));
        boundary.push_back(bp);
    }
    // The first index past the end. It must be taken after the last push_back, or it would name a
    // real point.
    const int outside = static_cast<int>(boundary.size());
    // The second circle is listed before the first, so the expected order of holes shows that
    // results follow the cluster list and not the boundary indices.
    const ClusterList clusters = {
        {first[0], first[9], first[18], first[27]},                       // 4 indices
        {first[0], -1, first[9], outside, first[18], first[27]},          // 6 indices, 4 in range
        line,                                                             // roundness ratio about 0.57
        samePoint,                                                        // degenerate: ratio 999
        second,
        first,
    };
    const STalvorParams params = MakeParams(5.0f, 15.0f, 2, 5);
    const SBatchRun run = RunBatch(grid, 41, 81, boundary, clusters, params);
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(run.holes.size(), 2u);
    EXPECT_NEAR(run.holes[0].center[1], 60.0f, 1e-3f);
    EXPECT_NEAR(run.holes[0].radius, 8.0f, 1e-3f);
    EXPECT_NEAR(run.holes[1].center[1], 20.0f, 1e-3f);

    // The dropped clusters never reach the conic fit: the lines are those of the two fits alone.
    const SBatchRun fitsOnly = RunBatch(grid, 41, 81, boundary, {second, first}, params);
    EXPECT_EQ(run.lines, fitsOnly.lines);

    // When no cluster survives, the call reports kErrNoHole and still empties the two entries
    // RunBatch put in.
    const SBatchRun none = RunBatch(grid, 41, 81, boundary, {clusters[0], clusters[1], line, samePoint}, params);
    EXPECT_EQ(none.result, kErrNoHole);
    EXPECT_EQ(none.errCode, kErrNoHole);
    EXPECT_TRUE(none.holes.empty());
    EXPECT_TRUE(none.lines.empty());
}

TEST(BatchFitting, RadiusLimitsAreInclusive)
{
    const SCircleScene scene = CircleScene(2.0f);
    const SBatchRun wide = RunScene(scene, MakeParams(5.0f, 15.0f, 2, 5));
    ASSERT_EQ(wide.holes.size(), 1u);
    // The limits below are built from the fitted value itself, because rounding may keep it from
    // being exactly 10.
    const float radius = wide.holes[0].radius;

    EXPECT_EQ(RunScene(scene, MakeParams(radius, radius, 2, 5)).holes.size(), 1u);
    // nextafter gives the adjacent float, the smallest step that puts the radius outside a limit.
    const float below = std::nextafter(radius, 0.0f);
    const float above = std::nextafter(radius, 100.0f);
    EXPECT_EQ(RunScene(scene, MakeParams(5.0f, below, 2, 5)).result, kErrNoHole);
    EXPECT_EQ(RunScene(scene, MakeParams(above, 15.0f, 2, 5)).result, kErrNoHole);
}

TEST(BatchFitting, ArgumentFailuresLeaveTheHoles)
{
    const SCircleScene scene = CircleScene(2.0f);
    const std::vector<SQorvPointXYZ>& grid = scene.grid;
    const std::vector<SBoundaryPoint>& boundary = scene.boundary;
    const ClusterList& clusters = scene.clusters;
    const std::vector<SBoundaryPoint> noBoundary;
    const ClusterList noClusters;
    const STalvorParams params = MakeParams(5.0f, 15.0f, 2, 5);

    struct SCase {
        const char* name;
        const SQorvPointXYZ* points;
        int rows;
        int cols;
        const std::vector<SBoundaryPoint>* boundary;
        const ClusterList* clusters;
        const STalvorParams* params;
        // The holes vector is created anew for each case, so the table holds a flag instead of its
        // address.
        bool nullHoles;
    };
    const SCase cases[] = {
        {"null points", nullptr, 41, 41, &boundary, &clusters, &params, false},
        {"rows 0", grid.data(), 0, 41, &boundary, &clusters, &params, false},
        {"cols 0", grid.data(), 41, 0, &boundary, &clusters, &params, false},
        {"no boundary points", grid.data(), 41, 41, &noBoundary, &clusters, &params, false},
        {"no clusters", grid.data(), 41, 41, &boundary, &noClusters, &params, false},
        {"null params", grid.data(), 41, 41, &boundary, &clusters, nullptr, false},
        {"null holes", grid.data(), 41, 41, &boundary, &clusters, &params, true},
    };
    for (const SCase& c : cases) {
        // Three entries that must survive: arguments are checked before the results are cleared.
        std::vector<SHoleResult> holes(3);
        int errCode = 0;
        CoutCapture capture;
        EXPECT_EQ(FitHolesFromClusters(c.points, c.rows, c.cols, *c.boundary, *c.clusters, c.params,
                                       c.nullHoles ? nullptr : &holes, &errCode),
                  kErrInvalidArgs)
            << c.name;
        EXPECT_EQ(errCode, kErrInvalidArgs) << c.name;
        EXPECT_EQ(holes.size(), 3u) << c.name;
        EXPECT_EQ(capture.str(), "") << c.name;
    }
    std::vector<SHoleResult> holes(3);
    // Without an error code pointer, the return value alone can report the failure, so this case
    // stands outside the table.
    EXPECT_EQ(FitHolesFromClusters(grid.data(), 41, 41, boundary, clusters, &params, &holes, nullptr),
              kErrInvalidArgs);
    EXPECT_EQ(holes.size(), 3u);
}
