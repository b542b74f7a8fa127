// Normal filter: angle to the reference direction, removal of leaning planes, pruning of far points.
#include "planes/planes.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Kept as a float so that tests can repeat the same float expression and compare exactly, as the
// check of std::sin(30.0f * kDegToRad) against a stored coefficient does.
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

// Takes the coefficients as given, without normalising them, so a test can pass a normal of length
// 2 or one holding NaN. The point count is derived from the index list, and normalAngle keeps its
// default.
SPlane MakePlane(float a, float b, float c, float d, const std::vector<int32_t>& indices)
{
    SPlane plane;
    plane.a = a;
    plane.b = b;
    plane.c = c;
    plane.d = d;
    plane.indices = indices;
    plane.pointCount = static_cast<int32_t>(indices.size());
    return plane;
}

// A plane tilted from +z towards +x by the given angle.
SPlane TiltedPlane(float degrees)
{
    // For 60 degrees this gives about (0.866, 0, 0.5), whose angle to +z is 60 again. The single
    // index 0 makes such a plane report points=1.
    return MakePlane(std::sin(degrees * kDegToRad), 0.0f, std::cos(degrees * kDegToRad), 0.0f, {0});
}

// The count starts at -1 so that a result which was not stored cannot pass for "0 removed".
struct SFilterRun {
    int removed = -1;
    std::vector<SPlane> planes;
    std::vector<std::string> lines;
};

// The list comes in by value because the filter edits it in place; a test can therefore run the
// same planes twice with different parameters. Without a grid the filter gets a null pointer and a
// count of 0.
SFilterRun Filter(std::vector<SPlane> planes, const SNormalFilterParams& params,
                  const std::vector<SQorvPointXYZ>* grid = nullptr)
{
    SFilterRun run;
    CoutCapture capture;
    run.removed = FilterPlanesByNormal(&planes, &params, grid ? grid->data() : nullptr,
                                       grid ? static_cast<int>(grid->size()) : 0);
    run.planes = std::move(planes);
    run.lines = capture.lines();
    return run;
}

// Uses the default stream format with six significant digits, so an angle that is off by a few
// float steps still prints as a round number. The number k counts from 1 among the planes that are
// left.
std::string PlaneLine(size_t k, const SPlane& plane)
{
    std::ostringstream line;
    line << "  Plane " << k << ": normal angle=" << plane.normalAngle << " deg, points=" << plane.pointCount;
    return line.str();
}

// The angles go in as 0, 60, 30, 90 and 0 degrees. The default limit drops the 60 and the 90; the
// survivors keep their order and are numbered anew from 1.
TEST(FilterPlanesByNormal, RemovesPlanesLeaningBeyondTheLimit)
{
    const SFilterRun run = Filter({MakePlane(0, 0, 1, 0, {0}), TiltedPlane(60.0f), TiltedPlane(30.0f),
                                   MakePlane(1, 0, 0, 0, {0}), MakePlane(0, 0, -1, 0, {0})},
                                  SNormalFilterParams());
    EXPECT_EQ(run.removed, 2);
    ASSERT_EQ(run.planes.size(), 3u);
    EXPECT_EQ(run.planes[0].normalAngle, 0.0f);
    EXPECT_NEAR(run.planes[1].normalAngle, 30.0f, 1e-3f);
    EXPECT_EQ(run.planes[1].a, std::sin(30.0f * kDegToRad)); // coefficients are left as they were
    EXPECT_EQ(run.planes[2].normalAngle, 0.0f);              // the normal's sign does not matter
    EXPECT_EQ(run.planes[2].c, -1.0f);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "[Normal-Filter] Removed 2 planes by normal direction, 3 remaining",
                             "  Plane 1: normal angle=0 deg, points=1",
                             PlaneLine(2, run.planes[1]),
                             "  Plane 3: normal angle=0 deg, points=1",
                         }));
    // PlaneLine follows whatever angle was stored, so this literal also pins the printed value.
    EXPECT_EQ(run.lines[2], "  Plane 2: normal angle=30 deg, points=1");
}

TEST(FilterPlanesByNormal, AnglesOfTypicalNormals)
{
    SNormalFilterParams params;
    // The sign of the normal is ignored, so angles end at 90 and a limit of 180 removes nothing;
    // all five angles can then be read back.
    params.maxAngleDeg = 180.0f;
    const SFilterRun run = Filter({TiltedPlane(60.0f), MakePlane(1, 0, 0, 0, {0}), MakePlane(0, -1, 0, 0, {0}),
                                   MakePlane(0, 0, 2, 0, {0}),
                                   MakePlane(std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, {0})},
                                  params);
    ASSERT_EQ(run.planes.size(), 5u);
    EXPECT_NEAR(run.planes[0].normalAngle, 60.0f, 1e-3f);
    EXPECT_FLOAT_EQ(run.planes[1].normalAngle, 90.0f);
    EXPECT_FLOAT_EQ(run.planes[2].normalAngle, 90.0f);
    // The dot product here is 2, and acos(2) would be NaN without the clamp.
    EXPECT_EQ(run.planes[3].normalAngle, 0.0f); // |dot| above 1 is clamped
    EXPECT_EQ(run.planes[4].normalAngle, 0.0f); // a NaN dot counts as parallel
}

TEST(FilterPlanesByNormal, LimitIsInclusiveAndNaNLimitRemovesNothing)
{
    // Takes the angle as the filter itself computes it. Rounding may move it off 40.0f, and the
    // boundary cases below need the exact float.
    const SFilterRun measured = Filter({TiltedPlane(40.0f)}, SNormalFilterParams());
    ASSERT_EQ(measured.planes.size(), 1u);
    const float angle = measured.planes[0].normalAngle;

    // The list holds that plane and a perpendicular one (90 degrees).
    struct SCase {
        const char* name;
        float maxAngleDeg;
        int removed;
    };
    // At the limit itself only the 90 degree plane goes; one float step lower both go. Ordered
    // comparisons with NaN are false, so a test of the form angle > limit removes nothing for a
    // NaN limit.
    const SCase cases[] = {
        {"limit equal to the angle", angle, 1},
        {"limit just below the angle", std::nextafter(angle, 0.0f), 2},
        {"limit 90 keeps a perpendicular plane", 90.0f, 0},
        {"NaN limit", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const SCase& tc : cases) {
        SNormalFilterParams params;
        params.maxAngleDeg = tc.maxAngleDeg;
        const SFilterRun run = Filter({TiltedPlane(40.0f), MakePlane(1, 0, 0, 0, {0})}, params);
        EXPECT_EQ(run.removed, tc.removed) << tc.name;
        EXPECT_EQ(static_cast<int>(run.planes.size()), 2 - tc.removed) << tc.name;
        // The 40 degree plane is at index 0 when just the perpendicular one was removed. With two
        // removals the list is empty and must not be indexed.
        if (tc.removed == 1) {
            EXPECT_EQ(run.planes[0].normalAngle, angle) << tc.name;
        }
    }
}

TEST(FilterPlanesByNormal, ReferenceDirectionIsNormalised)
{
    SNormalFilterParams doubled;
    // The reference becomes (0, 0, 2). Used without normalising, the 44 degree plane would give a
    // dot of 2 * 0.719 = 1.44, which clamps to 1 and yields 0 degrees.
    doubled.referenceNormal[2] = 2.0f;
    // The third normal is already of unit length, with an angle of acos(0.8), about 36.87 degrees.
    const std::vector<SPlane> planes = {TiltedPlane(20.0f), TiltedPlane(44.0f), MakePlane(0.6f, 0.0f, 0.8f, 0, {0})};
    const SFilterRun unit = Filter(planes, SNormalFilterParams());
    const SFilterRun twice = Filter(planes, doubled);
    ASSERT_EQ(unit.planes.size(), twice.planes.size());
    for (size_t k = 0; k < unit.planes.size(); ++k) {
        // Compares the bits, which is stricter than ==, since 0 and -0 would count as different.
        EXPECT_EQ(std::memcmp(&unit.planes[k].normalAngle, &twice.planes[k].normalAngle, sizeof(float)), 0) << k;
    }
    EXPECT_EQ(unit.lines, twice.lines);

    // A reference along x measures the angle to x.
    SNormalFilterParams alongX;
    alongX.referenceNormal[0] = 1.0f;
    // The z component has to be cleared too; otherwise the reference would be the diagonal (1, 0,
    // 1) and both planes would lie at 45 degrees to it.
    alongX.referenceNormal[2] = 0.0f;
    const SFilterRun x = Filter({MakePlane(1, 0, 0, 0, {0}), MakePlane(0, 0, 1, 0, {0})}, alongX);
    EXPECT_EQ(x.removed, 1);
    ASSERT_EQ(x.planes.size(), 1u);
    EXPECT_EQ(x.planes[0].a, 1.0f);
}

TEST(FilterPlanesByNormal, DegenerateReferenceChangesNothing)
{
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(2, 2, 1.0f, 50.0f);
    // The plane is perpendicular to z and holds the out-of-grid index -5, so both the angle test
    // and the pruning would leave a trace if either ran.
    SPlane plane = MakePlane(1, 0, 0, 0, {0, 1, -5});
    // A value the filter would overwrite if it measured the plane.
    plane.normalAngle = 7.0f;
    SNormalFilterParams params;
    // This leaves the zero vector, which has no direction to normalise.
    params.referenceNormal[2] = 0.0f;
    const SFilterRun run = Filter({plane}, params, &grid);
    EXPECT_EQ(run.removed, 0);
    // Not even the summary is printed, unlike for an empty list.
    EXPECT_TRUE(run.lines.empty());
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].normalAngle, 7.0f);
    EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{0, 1, -5}));
}

TEST(FilterPlanesByNormal, EmptyListStillGetsTheSummary)
{
    const SFilterRun run = Filter({}, SNormalFilterParams());
    EXPECT_EQ(run.removed, 0);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"[Normal-Filter] Removed 0 planes by normal direction, 0 remaining"}));
}

TEST(FilterPlanesByNormal, NullListOrParametersChangeNothing)
{
    // Perpendicular to the default reference: a valid call would remove this plane, so its
    // survival shows that nothing ran.
    std::vector<SPlane> planes{MakePlane(1, 0, 0, 0, {0})};
    const SNormalFilterParams params;
    CoutCapture capture;
    EXPECT_EQ(FilterPlanesByNormal(nullptr, &params, nullptr, 0), 0);
    EXPECT_EQ(FilterPlanesByNormal(&planes, nullptr, nullptr, 0), 0);
    EXPECT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].normalAngle, 0.0f);
    EXPECT_EQ(capture.str(), "");
}

// Cells of a 1 x 6 row: heights 5, 7 (exactly 2 from z = 5), just above 7, NaN, 3, 20.
std::vector<SQorvPointXYZ> PruneGrid()
{
    // The third height is the next float above 7, about 7.0000005, so its distance from z = 5 is
    // just over 2.
    return {MakePoint(1, 0, 5.0f), MakePoint(2, 0, 7.0f), MakePoint(3, 0, std::nextafter(7.0f, 8.0f)),
            MakePoint(4, 0, std::numeric_limits<float>::quiet_NaN()), MakePoint(5, 0, 3.0f), MakePoint(6, 0, 20.0f)};
}

TEST(FilterPlanesByNormal, PrunesFarAndOutOfGridPointsKeepingOrder)
{
    const std::vector<SQorvPointXYZ> grid = PruneGrid();
    // The plane z = 5; -1 and 6 lie outside the six cells.
    SPlane plane = MakePlane(0, 0, 1, -5.0f, {4, -1, 3, 2, 0, 6, 1, 5});
    // The second plane is z = 100; its cells lie 95 and 93 away, so both are pruned.
    const SFilterRun run = Filter({plane, MakePlane(0, 0, 1, -100.0f, {0, 1})}, SNormalFilterParams(), &grid);
    ASSERT_EQ(run.planes.size(), 2u);
    // Cells 4 and 1 lie exactly 2 away and stay, as does cell 0 on the plane. Cell 3 stays because
    // a NaN distance does not compare greater than the limit. Cells 2 and 5 are too far, -1 and 6
    // are outside the grid.
    EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{4, 3, 0, 1}));
    EXPECT_EQ(run.planes[0].pointCount, 4);
    // A plane left without points stays, with 0 points.
    EXPECT_TRUE(run.planes[1].indices.empty());
    // Pruning does not feed back into the removal count: the emptied plane is still listed and the
    // summary still says 0 removed.
    EXPECT_EQ(run.planes[1].pointCount, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "[Normal-Filter] Removed 0 planes by normal direction, 2 remaining",
                             "  Plane 1: normal angle=0 deg, points=4",
                             "  Plane 2: normal angle=0 deg, points=0",
                         }));
}

TEST(FilterPlanesByNormal, PruningOffLeavesIndicesAndCounts)
{
    const std::vector<SQorvPointXYZ> grid = PruneGrid();
    // Pruning would drop all three entries: -1 and 6 are outside the six cells, and cell 5 lies 15
    // away from the plane.
    SPlane plane = MakePlane(0, 0, 1, -5.0f, {-1, 5, 6});
    plane.pointCount = 42; // not recomputed when pruning is off
    struct SCase {
        const char* name;
        float maxPointDistance;
        bool withGrid;
    };
    const SCase cases[] = {
        {"distance 0", 0.0f, true},
        {"negative distance", -1.0f, true},
        {"NaN distance", std::numeric_limits<float>::quiet_NaN(), true},
        {"no grid", 2.0f, false},
    };
    for (const SCase& tc : cases) {
        SNormalFilterParams params;
        params.maxPointDistance = tc.maxPointDistance;
        // The 80 degree plane shows that removal by angle still works while pruning is off.
        const SFilterRun run = Filter({plane, TiltedPlane(80.0f)}, params, tc.withGrid ? &grid : nullptr);
        EXPECT_EQ(run.removed, 1) << tc.name;
        ASSERT_EQ(run.planes.size(), 1u) << tc.name;
        EXPECT_EQ(run.planes[0].indices, plane.indices) << tc.name;
        EXPECT_EQ(run.planes[0].pointCount, 42) << tc.name;
        EXPECT_EQ(run.lines, (std::vector<std::string>{
                                 "[Normal-Filter] Removed 1 planes by normal direction, 1 remaining",
                                 "  Plane 1: normal angle=0 deg, points=42",
                             }))
            << tc.name;
    }

    // A grid pointer with a count of 0 also switches pruning off.
    std::vector<SPlane> planes{plane};
    const SNormalFilterParams params;
    CoutCapture capture;
    FilterPlanesByNormal(&planes, &params, grid.data(), 0);
    // A pruning pass would have replaced 42 by its own count.
    EXPECT_EQ(planes[0].pointCount, 42);
}

} // namespace
