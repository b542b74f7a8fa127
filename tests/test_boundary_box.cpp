// Boundary extraction restricted to the box of a masked grid's valid points: every output equals the scan of
// the whole grid, for patches anywhere in the grid, of any shape and size, with and without smoothing.
#include "boundary/boundary.h"
#include "boundary_test_util.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

STalvorParams MakeParams(int window)
{
    STalvorParams p = SampleDetectionParams();
    p.upperAngleThreshold = 10.0f;
    p.lowerAngleThreshold = -10.0f;
    p.minDipDepth = 0.02f;
    p.maxRadius = 3.0f;
    p.angleSmoothWindow = window;
    return p;
}

using SOutput = SExtractionOutput;

SOutput ExtractWhole(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const STalvorParams& params)
{
    SOutput out;
    const STalvorDebugCallbacks callbacks = PairRecorder(out);
    out.rc = ExtractBoundaryClusters(grid.data(), rows, cols, params, out.points, out.clusters, &out.errCode,
                                     nullptr, nullptr, &callbacks);
    return out;
}

SOutput ExtractInBox(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const SCellBox& box,
                     const STalvorParams& params)
{
    SOutput out;
    const STalvorDebugCallbacks callbacks = PairRecorder(out);
    out.rc = ExtractBoundaryClustersInBox(grid.data(), rows, cols, box, params, out.points, out.clusters,
                                          &out.errCode, &callbacks, SelectKernel());
    return out;
}

bool SameBytes(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

void ExpectSameOutput(const SOutput& boxed, const SOutput& whole, const std::string& trace)
{
    EXPECT_EQ(boxed.rc, whole.rc) << trace;
    EXPECT_EQ(boxed.errCode, whole.errCode) << trace;
    ASSERT_EQ(boxed.pairs.size(), whole.pairs.size()) << trace;
    EXPECT_TRUE(SameBytes(boxed.pairs.data(), whole.pairs.data(), whole.pairs.size() * sizeof(SSegmentPair)))
        << trace;
    ASSERT_EQ(boxed.points.size(), whole.points.size()) << trace;
    EXPECT_TRUE(SameBytes(boxed.points.data(), whole.points.data(), whole.points.size() * sizeof(SBoundaryPoint)))
        << trace;
    EXPECT_EQ(boxed.clusters, whole.clusters) << trace;
}

// The rows and columns that hold a valid point of the grid (empty for none).
SCellBox ValidBox(const std::vector<SQorvPointXYZ>& grid, int rows, int cols)
{
    SCellBox box{rows, -1, cols, -1};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!IsValidPoint(grid[static_cast<size_t>(r) * cols + c])) continue;
            box = SCellBox{std::min(box.firstRow, r), std::max(box.lastRow, r), std::min(box.firstCol, c),
                           std::max(box.lastCol, c)};
        }
    }
    return box;
}

// A plate patch of a rows x cols grid (0.1 mm pitch): the cells of the given shape around (r0, c0) keep their
// point, all others are empty. The plate has a bowl and a round gap, whose edges come close to the patch's
// own edge, and a step, so that lines start and end with empty cells inside the box and bends lie near them.
std::vector<SQorvPointXYZ> MakePatchGrid(int rows, int cols, int r0, int c0, int size, bool round)
{
    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols, ZeroPoint());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const float dr = static_cast<float>(r - r0 - size / 2), dc = static_cast<float>(c - c0 - size / 2);
            const bool inside = round ? dr * dr + dc * dc <= 0.25f * size * size
                                      : r >= r0 && r < r0 + size && c >= c0 && c < c0 + size;
            if (!inside) continue;
            const float x = 0.1f * static_cast<float>(r), y = 0.1f * static_cast<float>(c);
            const float bowlR = std::hypot(dr - 0.2f * size, dc + 0.25f * size) * 0.1f;
            float z = 5.0f + (dc > 0.3f * size ? 0.2f : 0.0f);
            if (bowlR < 0.8f) z += 0.3f * (1.0f - bowlR / 0.8f);
            const bool gap = std::hypot(dr + 0.25f * size, dc - 0.1f * size) < 0.15f * size;
            grid[static_cast<size_t>(r) * cols + c] = gap ? ZeroPoint() : MakePoint(x, y, z);
        }
    }
    return grid;
}

TEST(BoundaryBox, PatchAnywhereGivesTheWholeGridsOutput)
{
    const int rows = 70, cols = 90;
    struct SPlace {
        int r0, c0, size;
        bool round;
    };
    // Corners, edges and the middle, square and round patches, and patches too narrow for a line scan.
    const SPlace places[] = {{0, 0, 40, false},  {30, 50, 40, false}, {15, 20, 45, true}, {0, 45, 45, true},
                             {25, 0, 45, true},  {10, 30, 2, false},  {40, 60, 1, false}, {5, 5, 3, false},
                             {62, 80, 8, true}};
    int withPairs = 0;
    for (const SPlace& place : places) {
        const std::vector<SQorvPointXYZ> grid =
            MakePatchGrid(rows, cols, place.r0, place.c0, place.size, place.round);
        const SCellBox tight = ValidBox(grid, rows, cols);
        const SCellBox wider{tight.firstRow - 3, tight.lastRow + 2, tight.firstCol - 1, tight.lastCol + 5};
        for (const int window : {1, 3, 9}) {
            const STalvorParams params = MakeParams(window);
            const SOutput whole = ExtractWhole(grid, rows, cols, params);
            const std::string trace = "patch at " + std::to_string(place.r0) + ", " + std::to_string(place.c0) +
                                      " size " + std::to_string(place.size) + " window " + std::to_string(window);
            ExpectSameOutput(ExtractInBox(grid, rows, cols, tight, params), whole, trace + ", tight box");
            ExpectSameOutput(ExtractInBox(grid, rows, cols, wider, params), whole, trace + ", wider box");
            if (!whole.pairs.empty()) ++withPairs;
        }
    }
    EXPECT_GE(withPairs, 10);
}

TEST(BoundaryBox, RandomBlobsGiveTheWholeGridsOutput)
{
    // Blobs of one to three rectangles and discs with random steps, bumps and gaps: lines of every kind start
    // and end with empty cells inside the box.
    std::mt19937 rnd(20261231u);
    const auto range = [&rnd](int lo, int hi) {
        return lo + static_cast<int>(rnd() % static_cast<uint32_t>(hi - lo + 1));
    };
    int withPairs = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int rows = range(10, 60), cols = range(10, 60);
        std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols, ZeroPoint());
        const int shapes = range(1, 3);
        for (int s = 0; s < shapes; ++s) {
            const int r0 = range(0, rows - 1), c0 = range(0, cols - 1), extent = range(1, 30);
            const bool disc = rnd() % 2 == 0;
            const float step = 0.05f * static_cast<float>(range(-4, 4));
            for (int r = std::max(0, r0 - extent); r <= std::min(rows - 1, r0 + extent); ++r) {
                for (int c = std::max(0, c0 - extent); c <= std::min(cols - 1, c0 + extent); ++c) {
                    if (disc && (r - r0) * (r - r0) + (c - c0) * (c - c0) > extent * extent) continue;
                    const float bump = rnd() % 17 == 0 ? 0.3f : 0.0f;
                    const float z = 5.0f + (c > c0 ? step : 0.0f) + bump + 0.001f * static_cast<float>(rnd() % 10);
                    grid[static_cast<size_t>(r) * cols + c] =
                        rnd() % 23 == 0 ? ZeroPoint() : MakePoint(0.1f * r, 0.1f * c, z);
                }
            }
        }
        const SCellBox tight = ValidBox(grid, rows, cols);
        const STalvorParams params = MakeParams(trial % 3 == 0 ? 1 : trial % 3 == 1 ? 3 : 6);
        const SOutput whole = ExtractWhole(grid, rows, cols, params);
        ExpectSameOutput(ExtractInBox(grid, rows, cols, tight, params), whole, "trial " + std::to_string(trial));
        if (!whole.pairs.empty()) ++withPairs;
    }
    EXPECT_GE(withPairs, 20);
}

TEST(BoundaryBox, EmptyBoxScansNothing)
{
    const int rows = 12, cols = 12;
    const std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols, ZeroPoint());
    const STalvorParams params = MakeParams(1);
    const SCellBox boxes[] = {ValidBox(grid, rows, cols), {5, 4, 0, 11}, {0, 11, 7, 6}, {20, 30, 20, 30}};
    for (const SCellBox& box : boxes) {
        const SOutput boxed = ExtractInBox(grid, rows, cols, box, params);
        EXPECT_EQ(boxed.rc, kErrNothingFound);
        EXPECT_EQ(boxed.errCode, kErrNothingFound);
        EXPECT_TRUE(boxed.pairs.empty());
        EXPECT_TRUE(boxed.points.empty());
        EXPECT_TRUE(boxed.clusters.empty());
    }
}

} // namespace
