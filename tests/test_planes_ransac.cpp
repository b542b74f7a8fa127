// Plane search: argument checks, sampling, region growing, the printed progress and repeatability.
#include "planes/plane_search.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything one run leaves behind. errCode starts at 12345, a value no test expects, so a check
// for 0 also proves that the search stored it. rc starts at 0 and gives no such proof.
struct SSegmentation {
    int rc = 0;
    int errCode = 12345;
    std::vector<SPlane> planes;
    std::vector<std::string> lines;
};

// Runs one search with the console captured. The capture has to exist before the call and be read
// before it goes out of scope, otherwise the progress lines are lost. The grid must hold rows *
// cols cells, which is not checked here.
SSegmentation Segment(const std::vector<SQorvPointXYZ>& grid, int rows, int cols,
                      const SRansacParams& params = SRansacParams())
{
    SSegmentation out;
    CoutCapture capture;
    out.rc = SegmentPlanesRansac(grid.data(), rows, cols, &params, &out.planes, &out.errCode);
    out.lines = capture.lines();
    return out;
}

// The progress line of one found plane, formatted from the plane's own coefficients.
std::string PlaneLine(int number, const SPlane& plane, int seeds)
{
    // The stream prints floats with its default six significant digits, so a match covers the
    // rounded text, not the exact bits. The growth count comes from plane.pointCount, so this
    // helper fits only planes whose size did not change after their line was printed. Tests with
    // split or removed planes compare the start and end of the line instead.
    std::ostringstream line;
    line << "  Plane " << number << ": normal=(" << plane.a << ", " << plane.b << ", " << plane.c << "), d=" << plane.d
         << ", RANSAC seeds=" << seeds << ", after growth=" << plane.pointCount;
    return line.str();
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The length check must come first: the sizes are unsigned, so a suffix longer than the text
    // would wrap the subtraction to a huge offset and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Both ends are included: Range(0, 99) gives 100 values. A last below first gives an empty list.
std::vector<int32_t> Range(int first, int last)
{
    std::vector<int32_t> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// A rows x cols grid whose cell i holds pointAt(i, column, row), column and row as floats.
template <typename PointAt> std::vector<SQorvPointXYZ> GridOfCells(int rows, int cols, PointAt pointAt)
{
    // The cast widens the product for the allocation, but the loop below still multiplies as int,
    // so rows * cols has to fit an int.
    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols);
    for (int i = 0; i < rows * cols; ++i) {
        grid[i] = pointAt(i, static_cast<float>(i % cols), static_cast<float>(i / cols));
    }
    return grid;
}

// A recognisable entry placed in the output list before a call. If it is still there afterwards,
// the list was left alone; if it is gone, the list was cleared.
SPlane SentinelPlane()
{
    SPlane plane;
    plane.a = 0.25f;
    plane.indices = {7, 8};
    plane.pointCount = 2;
    return plane;
}

TEST(FitPlaneFromThreePoints, UnitNormalFollowsPointOrder)
{
    // The edges from p0 are (3, 0, 0) and (0, 5, 0), and their cross product (0, 0, 15) normalises
    // to (0, 0, 1). With a*x + b*y + c*z + d = 0 at z = 2, d is -2. Swapping the last two points
    // reverses the cross product, so c and d both change sign.
    const SQorvPointXYZ p0 = MakePoint(0.0f, 0.0f, 2.0f);
    const SQorvPointXYZ p1 = MakePoint(3.0f, 0.0f, 2.0f);
    const SQorvPointXYZ p2 = MakePoint(0.0f, 5.0f, 2.0f);
    float a = 9.0f, b = 9.0f, c = 9.0f, d = 9.0f;
    ASSERT_TRUE(FitPlaneFromThreePoints(&p0, &p1, &p2, &a, &b, &c, &d));
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(d, -2.0f);
    ASSERT_TRUE(FitPlaneFromThreePoints(&p0, &p2, &p1, &a, &b, &c, &d));
    EXPECT_EQ(c, -1.0f);
    EXPECT_EQ(d, 2.0f);

    // A tilted plane: normal (-1, 0, 1) / sqrt(2) through the origin.
    const SQorvPointXYZ q0 = MakePoint(1.0f, 0.0f, 1.0f);
    // The edges are (1, 0, 1) and (0, 1, 0), whose cross product is (-1, 0, 1) with length
    // sqrt(2).
    const SQorvPointXYZ q1 = MakePoint(2.0f, 0.0f, 2.0f);
    const SQorvPointXYZ q2 = MakePoint(1.0f, 1.0f, 1.0f);
    ASSERT_TRUE(FitPlaneFromThreePoints(&q0, &q1, &q2, &a, &b, &c, &d));
    EXPECT_FLOAT_EQ(a, -1.0f / std::sqrt(2.0f));
    EXPECT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(c, 1.0f / std::sqrt(2.0f));
    EXPECT_NEAR(d, 0.0f, 1e-7f);
}

TEST(FitPlaneFromThreePoints, CollinearPointsAreDegenerateAndLeaveTheCrossProduct)
{
    // The edges (1, 1, 1) and (2, 2, 2) are parallel, so the cross product is zero.
    const SQorvPointXYZ p0 = MakePoint(1.0f, 1.0f, 1.0f);
    const SQorvPointXYZ p1 = MakePoint(2.0f, 2.0f, 2.0f);
    const SQorvPointXYZ p2 = MakePoint(3.0f, 3.0f, 3.0f);
    float a = 9.0f, b = 9.0f, c = 9.0f, d = 9.0f;
    EXPECT_FALSE(FitPlaneFromThreePoints(&p0, &p1, &p2, &a, &b, &c, &d));
    // On failure a, b and c have already been overwritten with the raw cross product, while d
    // keeps its old 9. A caller therefore has to look at the return value before using any
    // coefficient.
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(d, 9.0f);
}

TEST(FitPlaneFromThreePoints, OverflowingCrossProductIsDegenerate)
{
    // The squared length overflows to infinity; normalising by it would give the zero normal.
    const SQorvPointXYZ p0 = MakePoint(0.0f, 0.0f, 10.0f);
    // The edges are about (0.1, 0, 1e30) and (0, 0.1, 0), so the cross product has an x of about
    // -1e29. Its square, 1e58, is far beyond the largest float, about 3.4e38.
    const SQorvPointXYZ p1 = MakePoint(0.1f, 0.0f, 1e30f);
    const SQorvPointXYZ p2 = MakePoint(0.0f, 0.1f, 10.0f);
    float a = 9.0f, b = 9.0f, c = 9.0f, d = 9.0f;
    EXPECT_FALSE(FitPlaneFromThreePoints(&p0, &p1, &p2, &a, &b, &c, &d));
    // Large but finite cross products still normalise.
    const SQorvPointXYZ q1 = MakePoint(0.1f, 0.0f, 1e17f);
    // Here the cross product's x is about -1e16 and its square about 1e32, which a float still
    // holds, so the fit must succeed.
    ASSERT_TRUE(FitPlaneFromThreePoints(&p0, &q1, &p2, &a, &b, &c, &d));
    EXPECT_NEAR(std::sqrt(a * a + b * b + c * c), 1.0f, 1e-6f);
}

TEST(SegmentPlanesRansac, HugeHeightsDoNotSwallowThePlate)
{
    // One spike and one row of huge (finite) heights on a flat 40 x 40 plate: neither may turn a sample
    // into a zero-normal plane that every point fits.
    struct SCase {
        const char* name;
        std::vector<int> cells;
        float z;
    };
    std::vector<int> row20;
    for (int c = 0; c < 40; ++c) row20.push_back(20 * 40 + c);
    // The spike is cell 410 and the row is cells 800 to 839. The full row also cuts the plate into
    // 800 cells above it and 760 below.
    const SCase cases[] = {{"spike of 1e30", {10 * 40 + 10}, 1e30f}, {"row of 1e19", row20, 1e19f}};
    for (const SCase& tc : cases) {
        std::vector<SQorvPointXYZ> grid = MakeFlatGrid(40, 40, 0.1f, 10.0f);
        for (int cell : tc.cells) grid[cell].z = tc.z;
        const SSegmentation seg = Segment(grid, 40, 40);
        ASSERT_FALSE(seg.planes.empty()) << tc.name;
        int total = 0;
        for (const SPlane& plane : seg.planes) {
            // A zero normal would give c = 0 here. Only the size of c is checked because its sign
            // depends on the order of the sampled points.
            EXPECT_EQ(std::fabs(plane.c), 1.0f) << tc.name;
            for (int32_t idx : plane.indices) EXPECT_EQ(grid[idx].z, 10.0f) << tc.name;
            total += plane.pointCount;
        }
        // Summing over the planes gives the same total whether the plate comes back whole or in
        // pieces: 1599 cells with the spike, 1560 with the row. A lost cell or one listed in two
        // planes would change it.
        EXPECT_EQ(total, 1600 - static_cast<int>(tc.cells.size())) << tc.name;
    }
}

TEST(SegmentPlanesRansac, RejectedArgumentsChangeNothingAndPrintNothing)
{
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(10, 10, 1.0f, 5.0f);
    const SRansacParams params;
    struct SCase {
        const char* name;
        const SQorvPointXYZ* points;
        int rows;
        int cols;
        bool withParams;
    };
    // Two cases get past a plain test of the product: -2 * -5 is a positive 10, and 70000 * 70000
    // is 4.9 billion, more than a 32-bit int holds. The buffer has only 100 points, so the sizes
    // must be rejected before any point is read.
    const SCase cases[] = {
        {"null points", nullptr, 10, 10, true},
        {"1 x 2 grid", grid.data(), 1, 2, true},
        {"empty grid", grid.data(), 0, 10, true},
        {"negative rows and cols", grid.data(), -2, -5, true},
        {"cell count beyond int", grid.data(), 70000, 70000, true},
        {"null params", grid.data(), 10, 10, false},
    };
    for (const SCase& tc : cases) {
        std::vector<SPlane> planes{SentinelPlane()};
        int errCode = 12345;
        CoutCapture capture;
        const int rc = SegmentPlanesRansac(tc.points, tc.rows, tc.cols, tc.withParams ? &params : nullptr, &planes,
                                           &errCode);
        EXPECT_EQ(rc, 0) << tc.name;
        // A return of 0 also means that no plane was found, so the error code is what tells a
        // rejected call apart.
        EXPECT_EQ(errCode, kErrInvalidArgs) << tc.name;
        ASSERT_EQ(planes.size(), 1u) << tc.name;
        EXPECT_EQ(planes[0].indices, (std::vector<int32_t>{7, 8})) << tc.name;
        EXPECT_EQ(capture.str(), "") << tc.name;
    }

    // With no plane list the error code is still stored.
    int errCode = 12345;
    CoutCapture capture;
    EXPECT_EQ(SegmentPlanesRansac(grid.data(), 10, 10, &params, nullptr, &errCode), 0);
    EXPECT_EQ(errCode, kErrInvalidArgs);

    // Without an error-code pointer nothing is stored, the list is not cleared.
    std::vector<SPlane> planes{SentinelPlane()};
    // The null error pointer is itself a rejected argument, so the return value of 0 is the only
    // sign. The capture made above is still active and covers this call too.
    EXPECT_EQ(SegmentPlanesRansac(grid.data(), 10, 10, &params, &planes, nullptr), 0);
    EXPECT_EQ(planes.size(), 1u);
    EXPECT_EQ(capture.str(), "");
}

TEST(SegmentPlanesRansac, TooFewValidPointsGiveMinusThreeSilently)
{
    // 1 x 3 passes the argument check; 99 valid points are one short of a plane.
    const std::vector<SQorvPointXYZ> line = MakeFlatGrid(1, 3, 1.0f, 5.0f);
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(10, 10, 1.0f, 5.0f);
    // Zeroing one of the 100 points leaves 99 valid ones, against a default minimum of 100.
    grid[55] = ZeroPoint();
    struct SCase {
        const std::vector<SQorvPointXYZ>* grid;
        int rows;
        int cols;
    };
    for (const SCase& tc : {SCase{&line, 1, 3}, SCase{&grid, 10, 10}}) {
        std::vector<SPlane> planes{SentinelPlane()};
        int errCode = 0;
        const SRansacParams params;
        CoutCapture capture;
        EXPECT_EQ(SegmentPlanesRansac(tc.grid->data(), tc.rows, tc.cols, &params, &planes, &errCode), 0);
        EXPECT_EQ(errCode, kErrTooFewPoints) << tc.cols;
        // Unlike a rejected argument, this failure empties the list: the entry put there
        // beforehand must be gone.
        EXPECT_TRUE(planes.empty()) << tc.cols;
        EXPECT_EQ(capture.str(), "") << tc.cols;
    }
}

TEST(SegmentPlanesRansac, FlatGridOfExactlyMinPlanePointsIsOnePlane)
{
    // The 100 points equal the default minPlanePoints, so this shows that the minimum is
    // inclusive.
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(10, 10, 1.0f, 5.0f);
    const SSegmentation seg = Segment(grid, 10, 10);
    EXPECT_EQ(seg.rc, 1);
    EXPECT_EQ(seg.errCode, 0);
    ASSERT_EQ(seg.planes.size(), 1u);
    const SPlane& plane = seg.planes[0];
    // The plane is in one piece, so its indices stay in ascending grid order. A plane that gets
    // split is listed in breadth-first order instead.
    EXPECT_EQ(plane.indices, Range(0, 99));
    EXPECT_EQ(plane.pointCount, 100);
    EXPECT_EQ(plane.normalAngle, 0.0f);
    EXPECT_EQ(std::fabs(plane.c), 1.0f);
    // Holds for either direction of the normal: c = 1 with d = -5, or c = -1 with d = 5.
    EXPECT_EQ(plane.c * 5.0f + plane.d, 0.0f);
    // With a single plane no \"After merge\" line is expected; the ring test, which reaches that
    // step with two planes, has one.
    EXPECT_EQ(seg.lines, (std::vector<std::string>{
                             "[RANSAC] Starting plane segmentation with 100 valid points (grid 10x10)",
                             PlaneLine(1, plane, 100),
                             "[RANSAC] Found 1 planes (before merge)",
                             "[RANSAC] Final: 1 planes",
                         }));
}

TEST(SegmentPlanesRansac, MissingCellsAreNeverPlanePoints)
{
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(20, 20, 1.0f, 5.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One cell for each kind of missing point, including a non-finite value in each coordinate.
    // They are scattered so that the other 395 cells stay connected and come back as one plane in
    // ascending order.
    const std::set<int> bad = {0, 21, 133, 250, 399};
    grid[0] = ZeroPoint();
    grid[21].z = nan;
    grid[133].x = inf;
    grid[250].y = -inf;
    // Not exactly zero, yet still treated as missing: the test for the origin has a tolerance.
    grid[399] = MakePoint(5e-7f, -5e-7f, 0.0f);
    const SSegmentation seg = Segment(grid, 20, 20);
    ASSERT_EQ(seg.planes.size(), 1u);
    EXPECT_EQ(seg.planes[0].pointCount, 395);
    std::vector<int32_t> expected;
    for (int i = 0; i < 400; ++i) {
        if (!bad.count(i)) expected.push_back(i);
    }
    EXPECT_EQ(seg.planes[0].indices, expected);
    EXPECT_EQ(seg.lines.front(), "[RANSAC] Starting plane segmentation with 395 valid points (grid 20x20)");

    // A grid of nothing but missing cells has no point to search.
    std::vector<SQorvPointXYZ> empty(400);
    for (size_t i = 0; i < empty.size(); ++i) {
        // Cycles through the three kinds by index: the origin, a NaN y, an infinite y. Two finite
        // coordinates are not enough to make a point valid.
        empty[i] = (i % 3 == 0) ? ZeroPoint() : MakePoint(1.0f, (i % 3 == 1) ? nan : inf, 2.0f);
    }
    const SSegmentation none = Segment(empty, 20, 20);
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.errCode, kErrTooFewPoints);
    EXPECT_TRUE(none.planes.empty());
    EXPECT_TRUE(none.lines.empty());
}

TEST(SegmentPlanesRansac, NoSamplingMeansNoPlaneWithoutError)
{
    SRansacParams params;
    // The 100 points satisfy the minimum, so the search does start and prints its lines, but it
    // draws no sample. Finding nothing this way is a normal result with error code 0, unlike
    // having too few points.
    params.maxIterations = 0;
    const SSegmentation seg = Segment(MakeFlatGrid(10, 10, 1.0f, 5.0f), 10, 10, params);
    EXPECT_EQ(seg.rc, 0);
    EXPECT_EQ(seg.errCode, 0);
    EXPECT_TRUE(seg.planes.empty());
    EXPECT_EQ(seg.lines, (std::vector<std::string>{
                             "[RANSAC] Starting plane segmentation with 100 valid points (grid 10x10)",
                             "[RANSAC] Found 0 planes (before merge)",
                             "[RANSAC] Final: 0 planes",
                         }));
}

TEST(SegmentPlanesRansac, NonPositiveMinPlanePointsNeverDrawsFromNothing)
{
    SRansacParams params;
    params.minPlanePoints = 0;
    params.maxIterations = 0;
    // No candidate, so no plane; and no attempt may sample an empty point list.
    const SSegmentation seg = Segment(MakeFlatGrid(4, 4, 1.0f, 5.0f), 4, 4, params);
    EXPECT_EQ(seg.rc, 0);
    EXPECT_EQ(seg.errCode, 0);
    EXPECT_TRUE(seg.planes.empty());

    params.maxIterations = 50;
    // The first plane takes all 16 points and leaves none. Since 0 is not below -3, the minimum
    // alone cannot end the search, and drawing a position modulo 0 would be undefined behaviour.
    params.minPlanePoints = -3;
    const SSegmentation flat = Segment(MakeFlatGrid(4, 4, 1.0f, 5.0f), 4, 4, params);
    EXPECT_EQ(flat.rc, 1);
    ASSERT_EQ(flat.planes.size(), 1u);
    EXPECT_EQ(flat.planes[0].pointCount, 16);
}

// Rows 0..9, columns 0..199 at z = 10, and one extra column 200 at height edgeZ. No sample plane through an
// edge point can keep the 2000 flat points, so the winner is the horizontal plane z = 10.
std::vector<SQorvPointXYZ> MakeFlatWithEdgeColumn(float edgeZ)
{
    std::vector<SQorvPointXYZ> grid(10 * 201);
    for (int r = 0; r < 10; ++r) {
        // Column 200 is the last in each row, so its ten cells touch the flat part only through
        // column 199. Passing an edgeZ of 10 makes all 2010 cells flat.
        for (int c = 0; c < 201; ++c) grid[r * 201 + c] = MakePoint(c * 1.0f, r * 1.0f, c < 200 ? 10.0f : edgeZ);
    }
    return grid;
}

TEST(SegmentPlanesRansac, RegionGrowingAdmitsNeighboursUpToTheLimitsInclusive)
{
    struct SCase {
        float edgeZ;
        float maxZStep;
        int expectedPoints;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The threshold t is 1.0, so edge points 1.5 or 2.0 away are too far to be seeds and can join
    // only by growth. nextafter gives the closest float past a limit, which pins each limit as
    // inclusive. The maxZStep of 5 keeps the step from deciding the cases about distance.
    const SCase cases[] = {
        {11.5f, 1.5f, 2010},                             // step exactly maxZStep, distance 1.5 within 2t
        {std::nextafter(11.5f, inf), 1.5f, 2000},        // a step just above maxZStep
        {8.5f, 1.5f, 2010},                              // the same below the plane
        {std::nextafter(8.5f, -inf), 1.5f, 2000},
        {12.0f, 5.0f, 2010},                             // distance exactly 2t
        {std::nextafter(12.0f, inf), 5.0f, 2000},        // distance just beyond 2t
        {11.5f, 1.0f, 2000},                             // the default step rejects a 1.5 step
    };
    for (const SCase& tc : cases) {
        SRansacParams params;
        params.maxZStep = tc.maxZStep;
        const SSegmentation seg = Segment(MakeFlatWithEdgeColumn(tc.edgeZ), 10, 201, params);
        // Edge points that are turned away number only ten, too few for a plane of their own, so
        // one plane is expected in each case.
        ASSERT_EQ(seg.planes.size(), 1u) << tc.edgeZ;
        // The ten edge cells share one height and face the same flat neighbours, so they join
        // together or not at all: 2010 or 2000, nothing between.
        EXPECT_EQ(seg.planes[0].pointCount, tc.expectedPoints) << tc.edgeZ << " step " << tc.maxZStep;
        ASSERT_GE(seg.lines.size(), 2u);
        // Every edge point is grown, never a seed.
        EXPECT_TRUE(EndsWith(seg.lines[1], ", RANSAC seeds=2000, after growth=" + std::to_string(tc.expectedPoints)))
            << seg.lines[1];
    }
}

TEST(SegmentPlanesRansac, PointExactlyAtTheThresholdIsASeed)
{
    // One interior cell exactly 1.0 (the threshold) above the flat grid: a seed, not a grown point.
    std::vector<SQorvPointXYZ> grid = MakeFlatWithEdgeColumn(10.0f);
    // This is row 5, column 100. Growth would admit the point as well, since its step and distance
    // are both 1.0, so the final count of 2010 cannot show which way it joined. Only the seed
    // count in the printed line can: it would be 2009 if the threshold were exclusive.
    grid[5 * 201 + 100].z = 11.0f;
    const SSegmentation seg = Segment(grid, 10, 201);
    ASSERT_EQ(seg.planes.size(), 1u);
    EXPECT_EQ(seg.lines[1], PlaneLine(1, seg.planes[0], 2010));
    EXPECT_EQ(seg.planes[0].pointCount, 2010);
}

TEST(SegmentPlanesRansac, OnEqualCountsTheEarliestCandidateStays)
{
    // On a flat grid every usable sample has every point as inlier; its normal's sign follows the point order.
    // The plane found must be the first usable sample of the generator's sequence.
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(8, 8, 1.0f, 5.0f);
    uint32_t seed = 42u;
    // Repeats the search's own generator. The multiplication relies on 32-bit unsigned wraparound,
    // and 64 is the number of points in the 8 x 8 grid.
    auto draw = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % 64u;
    };
    SPlane first;
    bool haveFirst = false;
    int oppositeIteration = -1; // the first later usable sample whose normal points the other way
    for (int iter = 0; iter < 500 && oppositeIteration < 0; ++iter) {
        // All three positions are drawn before any is compared. Skipping a draw after an early
        // duplicate would shift the rest of the sequence out of step with the search.
        const uint32_t i0 = draw();
        const uint32_t i1 = draw();
        const uint32_t i2 = draw();
        if (i0 == i1 || i0 == i2 || i1 == i2) continue;
        SPlane sample;
        if (!FitPlaneFromThreePoints(&grid[i0], &grid[i1], &grid[i2], &sample.a, &sample.b, &sample.c, &sample.d)) {
            continue;
        }
        if (!haveFirst) {
            first = std::move(sample);
            haveFirst = true;
        } else if (sample.c != first.c) {
            // On this flat grid c is either 1 or -1, so a different c means the opposite normal.
            oppositeIteration = iter;
        }
    }
    ASSERT_TRUE(haveFirst);
    // The first usable sample must come before the opposite one, so the index found is at least 1;
    // -1 means none turned up within 500 iterations.
    ASSERT_GT(oppositeIteration, 0);
    // The run ends with the opposite sample, which ties with the first and must not replace it.
    SRansacParams params;
    // The 64 points are below the default minimum of 100, which would end the run before any
    // sampling.
    params.minPlanePoints = 3;
    // The index counts from 0, so an opposite sample at iteration 4 needs a limit of 5 to be drawn
    // at all. If a tie replaced the earlier candidate, c and d would come back with the other
    // sign.
    params.maxIterations = oppositeIteration + 1;
    const SSegmentation seg = Segment(grid, 8, 8, params);
    ASSERT_EQ(seg.planes.size(), 1u);
    EXPECT_EQ(seg.planes[0].c, first.c);
    EXPECT_EQ(seg.planes[0].d, first.d);
}

TEST(SegmentPlanesRansac, TwoPatchesAtOneHeightFormOnePlaneThatIsSplit)
{
    // Patch A: rows 0..9, cols 0..14 (150 points); patch B: rows 0..9, cols 20..25 (60 points); z = 3.
    std::vector<SQorvPointXYZ> grid(10 * 30);
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 30; ++c) {
            // Columns 15 to 19 and 26 to 29 keep their initial points and count as missing, which
            // leaves 150 + 60 = 210 valid ones. The five empty columns separate the patches,
            // though both fit the same plane.
            if (c <= 14 || (c >= 20 && c <= 25)) grid[r * 30 + c] = MakePoint(c * 1.0f, r * 1.0f, 3.0f);
        }
    }
    const SSegmentation seg = Segment(grid, 10, 30);
    EXPECT_EQ(seg.rc, 1);
    ASSERT_EQ(seg.planes.size(), 1u);
    const SPlane& plane = seg.planes[0];
    EXPECT_EQ(plane.pointCount, 150);
    ASSERT_EQ(plane.indices.size(), 150u);
    EXPECT_EQ(plane.indices[0], 0);
    EXPECT_EQ(plane.indices[1], 30); // breadth-first: row below before the column to the right
    EXPECT_EQ(plane.indices[2], 1);
    // The remainder by 30 is the column, so this shows that no point of patch B remains.
    for (int32_t idx : plane.indices) EXPECT_LE(idx % 30, 14);
    ASSERT_EQ(seg.lines.size(), 8u);
    EXPECT_EQ(seg.lines[0], "[RANSAC] Starting plane segmentation with 210 valid points (grid 10x30)");
    EXPECT_TRUE(StartsWith(seg.lines[1], "  Plane 1: normal=(")) << seg.lines[1];
    // The line is printed before the split and reports 210 points, while the plane that is kept
    // has 150. PlaneLine would format 150, so only the start and end are compared.
    EXPECT_TRUE(EndsWith(seg.lines[1], ", RANSAC seeds=210, after growth=210")) << seg.lines[1];
    EXPECT_EQ(std::vector<std::string>(seg.lines.begin() + 2, seg.lines.end()),
              (std::vector<std::string>{
                  "[RANSAC] Found 1 planes (before merge)",
                  "  Plane 1: split into 2 connected components",
                  "    Component 1: 150 points",
                  "    Component 2: 60 points",
                  "    Component 2: skipped (below minPlanePoints=100)",
                  "[RANSAC] Final: 1 planes",
              }));
}

TEST(SegmentPlanesRansac, PlaneInsideTheOpeningOfARingIsRemoved)
{
    // Ring at z = 1: the 30 x 30 grid without rows and cols 8..21 (704 points). Inner plane at z = 11:
    // rows and cols 10..19 (100 points). The cells between them are empty.
    std::vector<SQorvPointXYZ> grid(30 * 30);
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 30; ++c) {
            // The opening is 14 x 14 = 196 cells, which leaves 900 - 196 = 704 for the ring. The
            // inner square lies wholly within it with two empty cells on every side, so the two
            // assignments below cannot hit the same cell.
            const bool hole = r >= 8 && r <= 21 && c >= 8 && c <= 21;
            const bool inner = r >= 10 && r <= 19 && c >= 10 && c <= 19;
            if (!hole) grid[r * 30 + c] = MakePoint(c * 1.0f, r * 1.0f, 1.0f);
            if (inner) grid[r * 30 + c] = MakePoint(c * 1.0f, r * 1.0f, 11.0f);
        }
    }
    const SSegmentation seg = Segment(grid, 30, 30);
    EXPECT_EQ(seg.rc, 1);
    ASSERT_EQ(seg.planes.size(), 1u);
    EXPECT_EQ(seg.planes[0].pointCount, 704);
    ASSERT_EQ(seg.lines.size(), 8u);
    EXPECT_EQ(seg.lines[0], "[RANSAC] Starting plane segmentation with 804 valid points (grid 30x30)");
    // The ring loses no points later, so its full line can be rebuilt. The inner plane is gone
    // from the result, and its coefficients with it, so its line is checked only at both ends.
    EXPECT_EQ(seg.lines[1], PlaneLine(1, seg.planes[0], 704));
    EXPECT_TRUE(StartsWith(seg.lines[2], "  Plane 2: normal=(")) << seg.lines[2];
    EXPECT_TRUE(EndsWith(seg.lines[2], ", RANSAC seeds=100, after growth=100")) << seg.lines[2];
    EXPECT_EQ(std::vector<std::string>(seg.lines.begin() + 3, seg.lines.end()),
              (std::vector<std::string>{
                  "[RANSAC] Found 2 planes (before merge)",
                  "[RANSAC] After merge: 2 planes",
                  "  Plane containment: removing plane (100 pts) enclosed inside plane (704 pts)",
                  "[RANSAC] Removed 1 contained planes, 1 remaining",
                  "[RANSAC] Final: 1 planes",
              }));
}

TEST(SegmentPlanesRansac, SamplesComeOnlyFromTheFirst65536RemainingPoints)
{
    // The first 65536 valid points lie on one line, so every sample drawn from them is degenerate; the
    // 131072 points after them form the plane z = 7, which the inlier count would see but no draw reaches.
    const int rows = 512;
    const int cols = 384;
    const std::vector<SQorvPointXYZ> grid = GridOfCells(rows, cols, [](int i, float col, float row) {
        // The line starts at x = 1 because cell 0 would otherwise be the origin, which counts as a
        // missing point. With y and z at 0, the cross product of any three of these points is
        // zero.
        return (i < 65536) ? MakePoint(1.0f + i, 0.0f, 0.0f) : MakePoint(col, row, 7.0f);
    });
    // A draw uses the upper 16 bits of a 32-bit seed, so a position is at most 65535 however many
    // points remain. The grid has 512 * 384 = 196608 cells, three times that range.
    const SSegmentation seg = Segment(grid, rows, cols);
    EXPECT_EQ(seg.rc, 0);
    EXPECT_EQ(seg.errCode, 0);
    EXPECT_TRUE(seg.planes.empty());
    EXPECT_EQ(seg.lines, (std::vector<std::string>{
                             "[RANSAC] Starting plane segmentation with 196608 valid points (grid 512x384)",
                             "[RANSAC] Found 0 planes (before merge)",
                             "[RANSAC] Final: 0 planes",
                         }));
}

TEST(SegmentPlanesRansac, SamplesComeFromTheSeededGenerator)
{
    // Rough heights: every triple spans its own plane, so the plane found is exactly the plane of the one
    // usable sample. The generator: seed 42, seed = seed * 1103515245 + 12345, position (seed >> 16) mod n.
    const int rows = 8;
    const int cols = 8;
    const std::vector<SQorvPointXYZ> grid = GridOfCells(rows, cols, [](int i, float col, float row) {
        // Heights run from 1 to 53, so no cell is the origin. Cell 0 gets 1 + 11 = 12, cell 1 gets
        // 1 + 48 = 49.
        return MakePoint(col, row, 1.0f + static_cast<float>((i * 37 + 11) % 53));
    });
    uint32_t seed = 42u;
    uint32_t draws[6];
    // Six draws make two samples of three: positions 0 to 2 are the first iteration and 3 to 5 the
    // second.
    for (uint32_t& draw : draws) {
        seed = seed * 1103515245u + 12345u;
        draw = (seed >> 16) % 64u;
    }
    // With 64 points the first sample repeats a position; the second one is usable.
    ASSERT_EQ(draws[0], draws[1]);
    // States the premise of the test: if the generator or grid size changes, it stops here rather
    // than failing later for an unclear reason.
    ASSERT_TRUE(draws[3] != draws[4] && draws[3] != draws[5] && draws[4] != draws[5]);
    SPlane expected;
    ASSERT_TRUE(FitPlaneFromThreePoints(&grid[draws[3]], &grid[draws[4]], &grid[draws[5]], &expected.a, &expected.b,
                                        &expected.c, &expected.d));

    SRansacParams params;
    params.minPlanePoints = 3;
    params.maxPlanes = 1;
    params.maxIterations = 1; // the dropped sample still uses up the iteration
    const SSegmentation dropped = Segment(grid, rows, cols, params);
    EXPECT_TRUE(dropped.planes.empty());
    ASSERT_EQ(dropped.lines.size(), 3u);
    EXPECT_EQ(dropped.lines[1], "[RANSAC] Found 0 planes (before merge)");

    params.maxIterations = 2;
    const SSegmentation seg = Segment(grid, rows, cols, params);
    ASSERT_GE(seg.lines.size(), 2u);
    const std::string line = PlaneLine(1, expected, 0);
    // The seed and growth counts of the expected plane are unknown, so the line is cut before
    // them. The check below adds the separator back, so that d must match in full: without it, a d
    // of 1.2 would also match 1.23.
    const std::string prefix = line.substr(0, line.find(", RANSAC seeds="));
    EXPECT_TRUE(StartsWith(seg.lines[1], prefix + ", RANSAC seeds=")) << seg.lines[1] << " vs " << prefix;
}

// Two tilted patches, a step, a noisy strip and missing cells: several planes and every refinement step.
std::vector<SQorvPointXYZ> MakeMixedGrid(int rows, int cols)
{
    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols);
    uint32_t state = 7u;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The state advances for each cell, including those cleared below, so the noise of one
            // cell does not depend on which others are missing.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give a value from 0 up to but not including 1, and
            // a float holds 24 bits exactly. Shifted down, the noise runs from -0.5 to just under
            // 0.5.
            const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
            const float x = c * 0.5f;
            const float y = r * 0.5f;
            float z;
            // With 60 columns the strips are 0 to 19, 20 to 39 and 40 to 59. The first two vary by
            // about 0.05 around their tilt, while the last scatters between 1 and 5.
            if (c < cols / 3) {
                z = 5.0f + 0.05f * x + 0.1f * noise;
            } else if (c < 2 * cols / 3) {
                z = 9.0f - 0.02f * y + 0.1f * noise;
            } else {
                z = 3.0f + 4.0f * noise;
            }
            grid[static_cast<size_t>(r) * cols + c] = MakePoint(x, y, z);
            if ((r * 7 + c * 3) % 37 == 0) grid[static_cast<size_t>(r) * cols + c] = ZeroPoint();
        }
    }
    return grid;
}

TEST(SegmentPlanesRansac, SameGridGivesTheSamePlanesAndLines)
{
    const std::vector<SQorvPointXYZ> grid = MakeMixedGrid(40, 60);
    const SSegmentation first = Segment(grid, 40, 60);
    const SSegmentation second = Segment(grid, 40, 60);
    // With fewer than two planes, the check below for shared points would prove little.
    ASSERT_GE(first.planes.size(), 2u);
    EXPECT_EQ(first.lines, second.lines);
    EXPECT_EQ(first.rc, second.rc);
    ASSERT_EQ(first.planes.size(), second.planes.size());
    std::set<int32_t> seen;
    for (size_t k = 0; k < first.planes.size(); ++k) {
        const SPlane& p = first.planes[k];
        const SPlane& q = second.planes[k];
        // Comparing bytes is stricter than comparing floats: it tells 0 from -0, which == treats
        // as equal.
        EXPECT_EQ(std::memcmp(&p.a, &q.a, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&p.b, &q.b, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&p.c, &q.c, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&p.d, &q.d, sizeof(float)), 0);
        EXPECT_EQ(p.indices, q.indices);
        EXPECT_EQ(p.pointCount, static_cast<int32_t>(p.indices.size()));
        // No two planes share a point, and every plane point is a measurement.
        for (int32_t idx : p.indices) {
            // The set spans all planes, so the insertion fails for a point shared by two planes as
            // well as for one listed twice in the same plane.
            EXPECT_TRUE(seen.insert(idx).second) << idx;
            EXPECT_TRUE(IsValidPoint(grid[idx])) << idx;
        }
    }
}

// ---- Through the detection driver ----

struct SPlaneLog {
    // Each entry is a plain copy whose indices member still points at the driver's data. Tests
    // read the separate copy in the next field, which stays valid after the run.
    std::vector<SPlaneInfo> planes;
    std::vector<std::vector<int32_t>> indices;
    // Remains -1 if the plane callback is not called.
    int totalPoints = -1;
    std::vector<std::vector<SQorvPointXYZ>> masked;
};

void LogPlanes(const SPlaneInfo* planes, int count, int totalPoints, void* userData)
{
    // userData has to be the address of an SPlaneLog, which RunDetection sets; the cast cannot
    // verify it.
    SPlaneLog* log = static_cast<SPlaneLog*>(userData);
    log->totalPoints = totalPoints;
    for (int i = 0; i < count; ++i) {
        log->planes.push_back(planes[i]);
        log->indices.emplace_back(planes[i].indices, planes[i].indices + planes[i].pointCount);
    }
}

void LogMasked(const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* userData)
{
    SPlaneLog* log = static_cast<SPlaneLog*>(userData);
    // Must run before the append: the number of clouds logged so far is the index expected next,
    // so the calls have to arrive as 0, 1, 2 with no gap or repeat.
    EXPECT_EQ(planeIndex, static_cast<int>(log->masked.size()));
    log->masked.emplace_back(points, points + static_cast<size_t>(rows) * cols);
}

SPlaneLog RunDetection(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, std::vector<std::string>& lines)
{
    SPlaneLog log;
    // The braces zero any member not set below, so no callback is left holding a stray pointer.
    STalvorDebugCallbacks callbacks{};
    callbacks.onPlanes = LogPlanes;
    callbacks.onMaskedCloud = LogMasked;
    callbacks.userData = &log;
    SHoleFilterParams filter{};
    SMultiHoleResult result{};
    CoutCapture capture;
    DetectMultipleHoles(grid.data(), rows, cols, SampleDetectionParams(), filter, &result, &callbacks);
    // The caller has to free the hole array. Deleting is harmless when it is still null from the
    // initialisation above.
    delete[] result.holes;
    lines = capture.lines();
    return log;
}

TEST(SegmentPlanesRansac, DriverProcessesTheFoundPlane)
{
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(20, 20, 1.0f, 5.0f);
    grid[44].z = std::numeric_limits<float>::quiet_NaN();
    grid[300] = ZeroPoint();
    std::vector<std::string> lines;
    const SPlaneLog log = RunDetection(grid, 20, 20, lines);
    ASSERT_EQ(log.planes.size(), 1u);
    // The total counts grid cells, missing ones included, whereas the plane has 400 - 2 = 398
    // points.
    EXPECT_EQ(log.totalPoints, 400);
    EXPECT_EQ(log.planes[0].pointCount, 398);
    EXPECT_EQ(log.planes[0].normalAngle, 0.0f);
    EXPECT_EQ(std::fabs(log.planes[0].c), 1.0f);
    std::vector<int32_t> expected;
    for (int i = 0; i < 400; ++i) {
        if (i != 44 && i != 300) expected.push_back(i);
    }
    EXPECT_EQ(log.indices[0], expected);
    ASSERT_EQ(log.masked.size(), 1u);
    for (int i = 0; i < 400; ++i) {
        const bool member = i != 44 && i != 300;
        // Cells outside the plane must be zeroed in the masked cloud. This covers the NaN cell
        // too: a NaN copied through would not equal 0.
        EXPECT_EQ(log.masked[0][i].z, member ? 5.0f : 0.0f) << i;
    }
    // The normal filter reports after the search, then the driver processes the plane.
    bool sawFilter = false;
    bool sawProcessing = false;
    for (const std::string& line : lines) {
        if (line == "[Normal-Filter] Removed 0 planes by normal direction, 1 remaining") sawFilter = true;
        // Takes the value of sawFilter instead of true, so the final check passes only if the
        // filter line came first.
        if (line == "[DetectMultipleHoles] Processing plane 1/1 (398 points)") sawProcessing = sawFilter;
        EXPECT_NE(line, "[DetectMultipleHoles] No valid planes after filtering, processing entire point cloud");
    }
    EXPECT_TRUE(sawFilter);
    EXPECT_TRUE(sawProcessing);
}

TEST(SegmentPlanesRansac, DriverFallsBackWhenOnlyMissingCellsExist)
{
    std::vector<SQorvPointXYZ> grid(20 * 20);
    for (size_t i = 0; i < grid.size(); ++i) {
        // Odd cells get an infinite x and even cells keep their initial point, so no cell is a
        // valid measurement.
        if (i % 2) grid[i] = MakePoint(std::numeric_limits<float>::infinity(), 1.0f, 1.0f);
    }
    std::vector<std::string> lines;
    const SPlaneLog log = RunDetection(grid, 20, 20, lines);
    ASSERT_EQ(log.planes.size(), 1u);
    // The fallback plane covers all 400 cells, although none of them is valid.
    EXPECT_EQ(log.planes[0].pointCount, 400);
    ASSERT_GE(lines.size(), 3u);
    // The filter line comes first because the search ends before printing when it has too few
    // points.
    EXPECT_EQ(lines[0], "[Normal-Filter] Removed 0 planes by normal direction, 0 remaining");
    EXPECT_EQ(lines[1], "[DetectMultipleHoles] No valid planes after filtering, processing entire point cloud");
    EXPECT_EQ(lines[2], "[DetectMultipleHoles] Processing plane 1/1 (400 points)");
}

} // namespace
