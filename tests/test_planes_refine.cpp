// Plane refinement: merge of similar planes, split into connected components, span filter, containment.
#include "planes/plane_refine.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The planes a refinement step leaves and the lines it prints.
struct SRefineRun {
    std::vector<SPlane> planes;
    std::vector<std::string> lines;
};

template <typename Step> SRefineRun RunStep(std::vector<SPlane> planes, Step&& step)
{
    SRefineRun run;
    CoutCapture capture;
    step(planes);
    run.planes = std::move(planes);
    run.lines = capture.lines();
    return run;
}

SPlane MakePlane(float a, float b, float c, const std::vector<int32_t>& indices)
{
    SPlane plane;
    plane.a = a;
    plane.b = b;
    plane.c = c;
    plane.d = -1.5f;
    plane.normalAngle = 4.0f;
    plane.indices = indices;
    plane.pointCount = static_cast<int32_t>(indices.size());
    return plane;
}

// ---- Merge ----

// A one-row grid whose cell i holds height heights[i]; planes are lists of cells.
std::vector<SQorvPointXYZ> HeightRow(const std::vector<float>& heights)
{
    std::vector<SQorvPointXYZ> grid;
    for (size_t i = 0; i < heights.size(); ++i) grid.push_back(MakePoint(static_cast<float>(i), 1.0f, heights[i]));
    return grid;
}

SRefineRun Merge(std::vector<SPlane> planes, const std::vector<float>& heights, float maxZStep = 1.0f)
{
    const std::vector<SQorvPointXYZ> grid = HeightRow(heights);
    SRansacParams params;
    params.maxZStep = maxZStep;
    return RunStep(std::move(planes), [&](std::vector<SPlane>& list) {
        MergeSimilarPlanes(list, grid.data(), 1, static_cast<int>(grid.size()), params);
    });
}

TEST(MergeSimilarPlanes, OppositeNormalsAtOneHeightMerge)
{
    // Cells 0..4 at z = 10 (plane up), cells 5..7 at z = 10 (plane down).
    const std::vector<float> heights(8, 10.0f);
    const SRefineRun run = Merge({MakePlane(0, 0, -1, {5, 6, 7}), MakePlane(0, 0, 1, {0, 1, 2, 3, 4})}, heights);
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].c, 1.0f); // the larger plane receives, keeping its coefficients
    EXPECT_EQ(run.planes[0].d, -1.5f);
    EXPECT_EQ(run.planes[0].normalAngle, 4.0f);
    EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run.planes[0].pointCount, 8);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Merging small plane (3 pts, medZ=10) into plane (5 pts, medZ=10), normalDot=1",
                             "[RANSAC] After merge: 1 planes",
                         }));
}

TEST(MergeSimilarPlanes, HeightToleranceAndNormalLimitDecide)
{
    // Plane A: cells 0..2; plane B: cells 3..4. Heights and B's normal vary per case.
    struct SCase {
        const char* name;
        std::vector<float> heights;
        float bc; // z component of B's normal (A's is (0, 0, 1))
        bool merges;
    };
    const float below095 = std::nextafter(0.95f, 0.0f);
    const float above12 = std::nextafter(12.0f, 13.0f);
    const SCase cases[] = {
        {"medians 2.0 apart, tolerance 2 x maxZStep", {10, 10, 10, 12, 12}, 1.0f, true},
        {"medians a little over 2.0 apart", {10, 10, 10, above12, above12}, 1.0f, false},
        {"medians 3.0 apart, target z range 5.9", {7.1f, 10, 13, 13, 13}, 1.0f, false},
        {"medians 3.0 apart, target z range 6", {7, 10, 13, 13, 13}, 1.0f, true},
        {"normal dot exactly 0.95", {10, 10, 10, 10, 10}, 0.95f, true},
        {"normal dot just below 0.95", {10, 10, 10, 10, 10}, below095, false},
        {"normal dot -0.95 counts by magnitude", {10, 10, 10, 10, 10}, -0.95f, true},
    };
    for (const SCase& tc : cases) {
        const SRefineRun run = Merge({MakePlane(0, 0, 1, {0, 1, 2}), MakePlane(0, 0, tc.bc, {3, 4})}, tc.heights);
        EXPECT_EQ(run.planes.size(), tc.merges ? 1u : 2u) << tc.name;
        EXPECT_EQ(run.lines.size(), tc.merges ? 2u : 1u) << tc.name;
        EXPECT_EQ(run.lines.back(), std::string("[RANSAC] After merge: ") + (tc.merges ? "1" : "2") + " planes")
            << tc.name;
    }
}

TEST(MergeSimilarPlanes, EvenCountMedianIsTheMeanOfTheMiddleValues)
{
    // B (2 pts: 11 and 12) has median 11.5; A (odd, 3 pts) has its middle value 10.
    const SRefineRun run = Merge({MakePlane(0, 0, 1, {0, 1, 2}), MakePlane(0, 0, 1, {4, 3})}, {10, 9, 30, 12, 11});
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], "  Merging small plane (2 pts, medZ=11.5) into plane (3 pts, medZ=10), normalDot=1");
    // A's z range is 21, so the tolerance is 10.5.
    const SRefineRun even = Merge({MakePlane(0, 0, 1, {0, 1, 2, 3}), MakePlane(0, 0, 1, {4})}, {1, 2, 3, 4, 4.5f});
    ASSERT_EQ(even.lines.size(), 2u);
    EXPECT_EQ(even.lines[0], "  Merging small plane (1 pts, medZ=4.5) into plane (4 pts, medZ=2.5), normalDot=1");
}

TEST(MergeSimilarPlanes, TargetChoiceAmongSeveralQualifyingPlanes)
{
    // A (cells 0..3, median 10) and B (cells 4..6, median 14) stay apart; C (cells 7..8, median 12) qualifies
    // for both.
    const std::vector<float> heights = {10, 10, 10, 10, 14, 14, 14, 12, 12};
    const float tilt = std::sqrt(1.0f - 0.96f * 0.96f);
    {
        // Equal normal dots: the first (larger) plane receives C.
        const SRefineRun run = Merge(
            {MakePlane(0, 0, 1, {7, 8}), MakePlane(0, 0, 1, {4, 5, 6}), MakePlane(0, 0, 1, {0, 1, 2, 3})}, heights);
        ASSERT_EQ(run.planes.size(), 2u);
        EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{0, 1, 2, 3, 7, 8}));
        EXPECT_EQ(run.planes[1].indices, (std::vector<int32_t>{4, 5, 6}));
        EXPECT_EQ(run.lines[0], "  Merging small plane (2 pts, medZ=12) into plane (4 pts, medZ=10), normalDot=1");
    }
    {
        // A leans (dot 0.96 with C), B does not: the larger dot wins although B comes later.
        const SRefineRun run = Merge({MakePlane(tilt, 0, 0.96f, {0, 1, 2, 3}), MakePlane(0, 0, 1, {4, 5, 6}),
                                     MakePlane(0, 0, 1, {7, 8})},
                                    heights);
        ASSERT_EQ(run.planes.size(), 2u);
        EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(run.planes[1].indices, (std::vector<int32_t>{4, 5, 6, 7, 8}));
        EXPECT_EQ(run.planes[1].pointCount, 5);
    }
}

TEST(MergeSimilarPlanes, WidenedRangeLetsALaterPlaneMerge)
{
    // A: cells 0..5 at 10. B: 11, 12, 16 (median 12) merges into A and widens A's range to 6.
    // C: cells 9..10 at 13 (median 13, 3.0 from A's median) now fits the tolerance 3.
    const std::vector<float> heights = {10, 10, 10, 10, 10, 10, 11, 12, 16, 13, 13};
    const SRefineRun run = Merge(
        {MakePlane(0, 0, 1, {0, 1, 2, 3, 4, 5}), MakePlane(0, 0, 1, {6, 7, 8}), MakePlane(0, 0, 1, {9, 10})},
        heights);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Merging small plane (3 pts, medZ=12) into plane (6 pts, medZ=10), normalDot=1",
                             "  Merging small plane (2 pts, medZ=13) into plane (9 pts, medZ=10), normalDot=1",
                             "[RANSAC] After merge: 1 planes",
                         }));
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].pointCount, 11);

    // Without B, C stays on its own.
    const SRefineRun alone = Merge({MakePlane(0, 0, 1, {0, 1, 2, 3, 4, 5}), MakePlane(0, 0, 1, {9, 10})}, heights);
    EXPECT_EQ(alone.planes.size(), 2u);
}

TEST(MergeSimilarPlanes, SortsByPointCountKeepingTheOrderOfEqualCounts)
{
    // Heights far apart: nothing merges, only the order changes.
    const std::vector<float> heights = {0, 10, 20, 21, 30, 31, 40, 41, 42};
    const SRefineRun run = Merge({MakePlane(0, 0, 1, {0}), MakePlane(0, 0, 1, {1}), MakePlane(0, 0, 1, {2, 3}),
                                 MakePlane(0, 0, 1, {6, 7, 8}), MakePlane(0, 0, 1, {4, 5})},
                                heights);
    ASSERT_EQ(run.planes.size(), 5u);
    const std::vector<std::vector<int32_t>> expected = {{6, 7, 8}, {2, 3}, {4, 5}, {0}, {1}};
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(run.planes[k].indices, expected[k]) << k;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"[RANSAC] After merge: 5 planes"}));
}

// ---- Component split ----

SRefineRun Split(std::vector<SPlane> planes, int rows, int cols, int minPlanePoints)
{
    SRansacParams params;
    params.minPlanePoints = minPlanePoints;
    return RunStep(std::move(planes),
                   [&](std::vector<SPlane>& list) { SplitPlanesIntoComponents(list, rows, cols, params); });
}

// Indices of the cells of rows r0..r1 and cols c0..c1 of a grid with the given number of columns.
std::vector<int32_t> Block(int cols, int r0, int r1, int c0, int c1)
{
    std::vector<int32_t> out;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) out.push_back(r * cols + c);
    }
    return out;
}

std::vector<int32_t> Concat(std::vector<int32_t> first, const std::vector<int32_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(SplitPlanesIntoComponents, SeparatePatchesBecomePlanesAndSmallOnesAreSkipped)
{
    // Grid 10 x 30: plane 1 is one patch; plane 2 has 150 points (cols 0..14) and 60 (cols 20..25).
    const SPlane single = MakePlane(0, 0, 1, Block(30, 0, 9, 27, 29));
    const SPlane parent = MakePlane(0.1f, 0.2f, 0.9f, Concat(Block(30, 0, 9, 0, 14), Block(30, 0, 9, 20, 25)));
    const SRefineRun run = Split({single, parent}, 10, 30, 100);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Plane 2: split into 2 connected components",
                             "    Component 1: 150 points",
                             "    Component 2: 60 points",
                             "    Component 2: skipped (below minPlanePoints=100)",
                         }));
    ASSERT_EQ(run.planes.size(), 2u);
    // A single-component plane is kept as it is, without a size test (30 < 100).
    EXPECT_EQ(run.planes[0].indices, single.indices);
    const SPlane& part = run.planes[1];
    EXPECT_EQ(part.a, 0.1f);
    EXPECT_EQ(part.b, 0.2f);
    EXPECT_EQ(part.c, 0.9f);
    EXPECT_EQ(part.d, -1.5f);
    EXPECT_EQ(part.normalAngle, 4.0f);
    EXPECT_EQ(part.pointCount, 150);
    ASSERT_EQ(part.indices.size(), 150u);
    // Breadth-first from the first index: row above, row below, left, right.
    EXPECT_EQ((std::vector<int32_t>(part.indices.begin(), part.indices.begin() + 4)),
              (std::vector<int32_t>{0, 30, 1, 60}));
}

TEST(SplitPlanesIntoComponents, ComponentsAreNumberedInIndexOrder)
{
    // The plane lists its right patch first, so that patch is component 1; both patches are large enough.
    const SPlane parent = MakePlane(0, 0, 1, Concat(Block(5, 0, 0, 3, 4), Block(5, 0, 0, 0, 1)));
    const SRefineRun run = Split({parent}, 1, 5, 2);
    ASSERT_EQ(run.planes.size(), 2u);
    EXPECT_EQ(run.planes[0].indices, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(run.planes[1].indices, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Plane 1: split into 2 connected components",
                             "    Component 1: 2 points",
                             "    Component 2: 2 points",
                         }));
}

TEST(SplitPlanesIntoComponents, TouchingMergedPartsStayOneComponentInTheirOrder)
{
    // Grid 4 x 4: the merged plane lists the bottom half, then the top half; they touch.
    const std::vector<int32_t> merged = Concat(Block(4, 2, 3, 0, 3), Block(4, 0, 1, 0, 3));
    const SRefineRun run = Split({MakePlane(0, 0, 1, merged)}, 4, 4, 100);
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].indices, merged);
    EXPECT_TRUE(run.lines.empty());
}

TEST(SplitPlanesIntoComponents, EmptyAndOutOfGridPlanesVanish)
{
    const SRefineRun run = Split({MakePlane(0, 0, 1, {}), MakePlane(0, 0, 1, {-4, 99})}, 3, 3, 1);
    EXPECT_TRUE(run.planes.empty());
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Plane 1: split into 0 connected components",
                             "  Plane 2: split into 0 connected components",
                         }));
}

// ---- Span filter ----

SRefineRun SpanFilter(std::vector<SPlane> planes, int rows, int cols)
{
    return RunStep(std::move(planes), [&](std::vector<SPlane>& list) { FilterPlanesBySpan(list, rows, cols); });
}

TEST(FilterPlanesBySpan, PlanesNeedThreeRowsAndThreeColumns)
{
    const int cols = 10;
    // A 3 x 3 frame whose centre is missing spans exactly 3 x 3 and stays.
    const SPlane frame = MakePlane(0, 0, 1, {0, 1, 2, 10, 12, 20, 21, 22});
    const SPlane twoRows = MakePlane(0, 0, 1, Block(cols, 4, 5, 0, 9));
    const SPlane corners = MakePlane(0, 0, 1, {33, 35, 53, 55});
    const SPlane twoCols = MakePlane(0, 0, 1, Block(cols, 0, 9, 7, 8));
    const SRefineRun run = SpanFilter({twoRows, frame, twoCols, corners}, 10, cols);
    ASSERT_EQ(run.planes.size(), 2u);
    EXPECT_EQ(run.planes[0].indices, frame.indices);
    EXPECT_EQ(run.planes[1].indices, corners.indices);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Filtering plane (20 pts): rowSpan=2, colSpan=10 (need >= 3x3)",
                             "  Filtering plane (20 pts): rowSpan=10, colSpan=2 (need >= 3x3)",
                             "[RANSAC] Removed 2 planes with insufficient row/col span, 2 remaining",
                         }));

    // Nothing removed: nothing printed.
    EXPECT_TRUE(SpanFilter({frame}, 10, cols).lines.empty());
    EXPECT_TRUE(SpanFilter({}, 10, cols).lines.empty());
}

TEST(FilterPlanesBySpan, EmptyPlaneHasNoSpan)
{
    const SRefineRun run = SpanFilter({MakePlane(0, 0, 1, {})}, 4, 6);
    EXPECT_TRUE(run.planes.empty());
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Filtering plane (0 pts): rowSpan=-4, colSpan=-6 (need >= 3x3)",
                             "[RANSAC] Removed 1 planes with insufficient row/col span, 0 remaining",
                         }));
}

// ---- Containment ----

SRefineRun Containment(std::vector<SPlane> planes, int rows, int cols)
{
    return RunStep(std::move(planes), [&](std::vector<SPlane>& list) { RemoveContainedPlanes(list, rows, cols); });
}

// A 12 x 12 ring two cells wide around an opening of rows and cols 2..9.
std::vector<int32_t> Ring()
{
    std::vector<int32_t> out;
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 12; ++c) {
            if (r < 2 || r > 9 || c < 2 || c > 9) out.push_back(r * 12 + c);
        }
    }
    return out;
}

TEST(RemoveContainedPlanes, SmallPlaneInsideTheOpeningOfARingIsRemoved)
{
    const SPlane ring = MakePlane(0, 0, 1, Ring()); // 80 points
    const SPlane inner = MakePlane(0, 0, 1, Block(12, 4, 7, 4, 7));
    const SRefineRun run = Containment({inner, ring}, 12, 12);
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].pointCount, 80);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Plane containment: removing plane (16 pts) enclosed inside plane (80 pts)",
                             "[RANSAC] Removed 1 contained planes, 1 remaining",
                         }));
}

TEST(RemoveContainedPlanes, PlanesThatLeaveTheExtentStay)
{
    const int cols = 12;
    // Two bands with an empty row 5 between them: a plane that reaches row 5 is not enclosed.
    const SPlane bands = MakePlane(0, 0, 1, Concat(Block(cols, 0, 4, 0, 11), Block(cols, 6, 11, 0, 11)));
    struct SCase {
        const char* name;
        SPlane small;
        bool removed;
    };
    const SCase cases[] = {
        {"reaches the empty row", MakePlane(0, 0, 1, Block(cols, 4, 6, 3, 5)), false},
        {"stays on filled rows", MakePlane(0, 0, 1, Block(cols, 6, 8, 3, 5)), true},
    };
    for (const SCase& tc : cases) {
        const SRefineRun run = Containment({bands, tc.small}, 12, cols);
        EXPECT_EQ(run.planes.size(), tc.removed ? 1u : 2u) << tc.name;
    }

    // Inside the box, but on row 3 it reaches left of the other plane's points on that row.
    std::vector<int32_t> notch = Block(cols, 0, 11, 0, 11);
    std::vector<int32_t> notched;
    for (int32_t idx : notch) {
        if (!(idx / cols == 3 && idx % cols < 4)) notched.push_back(idx);
    }
    const SRefineRun run = Containment({MakePlane(0, 0, 1, notched), MakePlane(0, 0, 1, Block(cols, 2, 4, 3, 5))},
                                       12, cols);
    EXPECT_EQ(run.planes.size(), 2u);
    EXPECT_TRUE(run.lines.empty());
}

TEST(RemoveContainedPlanes, EqualCountsNeverRemoveEachOther)
{
    // Two identical 9-point planes.
    const SPlane a = MakePlane(0, 0, 1, Block(6, 1, 3, 1, 3));
    const SRefineRun run = Containment({a, a}, 6, 6);
    EXPECT_EQ(run.planes.size(), 2u);
    EXPECT_TRUE(run.lines.empty());
}

TEST(RemoveContainedPlanes, AContainerCanItselfBeEnclosed)
{
    // small (4) lies inside middle (25) lies inside big (144, the whole grid).
    const SPlane small = MakePlane(0, 0, 1, Block(12, 5, 6, 5, 6));
    const SPlane middle = MakePlane(0, 0, 1, Block(12, 3, 7, 3, 7));
    const SPlane big = MakePlane(0, 0, 1, Block(12, 0, 11, 0, 11));
    const SRefineRun run = Containment({middle, small, big}, 12, 12);
    ASSERT_EQ(run.planes.size(), 1u);
    EXPECT_EQ(run.planes[0].pointCount, 144);
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "  Plane containment: removing plane (4 pts) enclosed inside plane (25 pts)",
                             "  Plane containment: removing plane (25 pts) enclosed inside plane (144 pts)",
                             "[RANSAC] Removed 2 contained planes, 1 remaining",
                         }));
}

} // namespace
