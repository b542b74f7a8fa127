// The driver's masked grid of each plane, built in one buffer reused from plane to plane: every cell equals a
// fresh copy of the plane's cells on an empty grid, and the box holds exactly the rows and columns of the
// plane's cells inside the grid.
#include "pipeline/masked_grid.h"
#include "pipeline/pipeline.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The plane's masked grid as first written: an empty grid with the plane's in-grid cells copied one by one.
std::vector<SQorvPointXYZ> FreshMaskedGrid(const std::vector<SQorvPointXYZ>& points, const SPlane& plane)
{
    std::vector<SQorvPointXYZ> cells(points.size(), ZeroPoint());
    for (const int32_t idx : plane.indices) {
        // Of the indices -4, 16, 16 and 99 on a 99-cell grid, only cell 16 is written. A repeated
        // index stores the same point again, so neither order nor duplicates change the result.
        if (idx >= 0 && static_cast<size_t>(idx) < points.size()) cells[static_cast<size_t>(idx)] = points[idx];
    }
    return cells;
}

// Only the index list and its length are set, so the expected grids rest on the indices alone.
// pointCount counts every entry, including repeated ones and those outside the grid.
SPlane PlaneOf(const std::vector<int32_t>& indices)
{
    SPlane plane;
    plane.indices = indices;
    plane.pointCount = static_cast<int32_t>(indices.size());
    return plane;
}

// Both ends of each range are inclusive and the result ascends in row-major order: Block(11, 2, 4,
// 3, 6) gives 12 indices, from 2 * 11 + 3 = 25 to 4 * 11 + 6 = 50.
std::vector<int32_t> Block(int cols, int r0, int r1, int c0, int c1)
{
    std::vector<int32_t> indices;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) indices.push_back(r * cols + c);
    return indices;
}

TEST(MaskedGrid, EveryPlaneOfASequenceGetsItsFreshGridAndBox)
{
    const int rows = 9, cols = 11, cellCount = rows * cols;
    std::vector<SQorvPointXYZ> points;
    for (int i = 0; i < cellCount; ++i) {
        // The constant height of 3 keeps even cell 0, with x = y = 0, different from an empty
        // cell, so a plane cell that was not copied always shows.
        SQorvPointXYZ p = MakePoint(0.1f * static_cast<float>(i / cols), 0.1f * static_cast<float>(i % cols), 3.0f);
        p.data[3] = static_cast<float>(i); // the fourth word travels with the point
        points.push_back(p);
    }
    std::vector<int32_t> all(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) all[static_cast<size_t>(i)] = i;
    struct SCase {
        const char* name;
        std::vector<int32_t> indices;
        // Bounds are inclusive. An empty box is written with firstRow greater than lastRow.
        SCellBox box;
    };
    // The order matters, because each case is built over what the one before it left in the
    // records. In the row-end case, cells 42 and 43 close row 3 and cells 44 and 45 open row 4, so
    // four cells need the full column range 0 to 10. In the descending case only cells 90, 16 and
    // 0 lie inside, at (8, 2), (1, 5) and (0, 0), which gives rows 0 to 8 and columns 0 to 5.
    const SCase cases[] = {
        {"whole grid", all, {0, rows - 1, 0, cols - 1}},
        {"small block", Block(cols, 2, 4, 3, 6), {2, 4, 3, 6}},
        {"run over a row end", {3 * cols + 9, 3 * cols + 10, 4 * cols, 4 * cols + 1}, {3, 4, 0, cols - 1}},
        {"one cell", {5 * cols + 7}, {5, 5, 7, 7}},
        {"descending, repeated and outside the grid",
         {8 * cols + 2, -4, 1 * cols + 5, 1 * cols + 5, cellCount, INT_MAX, 0},
         {0, 8, 0, 5}},
        {"nothing inside the grid", {-1, cellCount, cellCount + 7}, {0, -1, 0, -1}},
        {"no cells", {}, {0, -1, 0, -1}},
        {"last cells, then beyond", {cellCount - 2, cellCount - 1, cellCount, cellCount + 1}, {8, 8, 9, 10}},
        {"block after the whole grid's clearing", Block(cols, 6, 8, 0, 1), {6, 8, 0, 1}},
    };
    // One record always copies the cells, one never does, one switches with every plane; each must read as
    // the fresh grid through its cell bits, and the copy (when made) must equal it byte for byte.
    SMaskedGrid copying, bitsOnly, switching;
    int planeCount = 0;
    // The second pass builds the whole grid over the leftovers of the last block, a transition
    // that the first pass does not have.
    for (int pass = 0; pass < 2; ++pass) {
        for (const SCase& tc : cases) {
            const SPlane plane = PlaneOf(tc.indices);
            const std::vector<SQorvPointXYZ> fresh = FreshMaskedGrid(points, plane);
            // The counter runs on across both passes. With nine cases, an odd number, each case
            // gets the opposite setting the second time: the first case has count 0 and copies,
            // then count 9 and does not.
            const bool switchingCopies = planeCount++ % 2 == 0;
            BuildMaskedGrid(points.data(), rows, cols, plane, true, copying);
            BuildMaskedGrid(points.data(), rows, cols, plane, false, bitsOnly);
            BuildMaskedGrid(points.data(), rows, cols, plane, switchingCopies, switching);
            // This must stop the test on a mismatch, since the memcmp below reads fresh.size()
            // points from both buffers.
            ASSERT_EQ(copying.cells.size(), fresh.size()) << tc.name;
            EXPECT_EQ(std::memcmp(copying.cells.data(), fresh.data(), fresh.size() * sizeof(SQorvPointXYZ)), 0)
                << tc.name << ", pass " << pass;
            EXPECT_TRUE(bitsOnly.cells.empty()) << tc.name;
            // After a turn with copying, the next build must leave no cells behind: the size goes
            // from 99 back to 0, so an old plane's copy cannot be taken for the current one.
            ASSERT_EQ(switching.cells.size(), switchingCopies ? fresh.size() : 0u) << tc.name;
            if (switchingCopies) {
                EXPECT_EQ(std::memcmp(switching.cells.data(), fresh.data(), fresh.size() * sizeof(SQorvPointXYZ)),
                          0)
                    << tc.name << ", pass " << pass;
            }
            // Reading through the cell bits needs the original points as well, and must give the
            // same cells whether or not the record holds a copy.
            for (const SMaskedGrid* masked : {&copying, &bitsOnly, &switching}) {
                const SPlaneCells cells = MaskedGridCells(points.data(), *masked);
                ASSERT_NE(cells.planeBits, nullptr) << tc.name;
                for (int idx = 0; idx < cellCount; ++idx) {
                    const SQorvPointXYZ read = MaskedCell(cells, idx);
                    // Comparing bytes instead of floats also covers the fourth word and tells -0
                    // from 0.
                    ASSERT_EQ(std::memcmp(&read, &fresh[static_cast<size_t>(idx)], sizeof(SQorvPointXYZ)), 0)
                        << tc.name << ", pass " << pass << ", cell " << idx;
                }
                // For an empty box only the fact that it is empty is compared. Its exact bounds
                // may differ from {0, -1, 0, -1}, so the four checks below are skipped.
                const bool empty = tc.box.firstRow > tc.box.lastRow;
                EXPECT_EQ(masked->box.firstRow > masked->box.lastRow, empty) << tc.name;
                if (empty) continue;
                EXPECT_EQ(masked->box.firstRow, tc.box.firstRow) << tc.name;
                EXPECT_EQ(masked->box.lastRow, tc.box.lastRow) << tc.name;
                EXPECT_EQ(masked->box.firstCol, tc.box.firstCol) << tc.name;
                EXPECT_EQ(masked->box.lastCol, tc.box.lastCol) << tc.name;
            }
        }
    }
}

// What the callbacks of one detection receive, as bytes in call order, the masked grids apart.
struct SCallbackTrace {
    // Tags and counts are stored along with the data, so a missing call, a changed order or a
    // different split of the same values alters the string.
    std::string bytes;
    std::vector<std::vector<int32_t>> planeIndices;
    std::vector<std::vector<SQorvPointXYZ>> maskedGrids;
    std::vector<int> maskedPlanes;
    // The value -1 remains if onMaskedCloud is not called.
    int maskedRows = -1, maskedCols = -1;

    // Appends the tag, the count and then the raw elements. A null pointer or a count of zero or
    // less leaves out the elements but still records the call; the check also keeps a negative
    // count from becoming a huge size in the multiplication.
    template <typename T>
    void Add(char tag, const T* data, int count)
    {
        bytes += tag;
        bytes.append(reinterpret_cast<const char*>(&count), sizeof(count));
        if (data && count > 0) bytes.append(reinterpret_cast<const char*>(data), sizeof(T) * count);
    }
};

// The callbacks are lambdas without captures, which is what lets them convert to plain function
// pointers, so the trace can reach them only through userData.
SCallbackTrace* Trace(void* u) { return static_cast<SCallbackTrace*>(u); }

STalvorDebugCallbacks TracingCallbacks(SCallbackTrace* trace, bool withMaskedCloud)
{
    // Value initialization leaves onMaskedCloud null unless it is set below. The other callbacks
    // are the same in both variants, which makes their traces comparable.
    STalvorDebugCallbacks callbacks{};
    callbacks.userData = trace;
    callbacks.onPlanes = [](const SPlaneInfo* planes, int count, int totalPoints, void* u) {
        Trace(u)->Add('P', &totalPoints, 1);
        for (int i = 0; i < count; ++i) {
            // Reads three consecutive floats starting at a, so it relies on the next two
            // coefficients following a directly in SPlaneInfo.
            Trace(u)->Add('p', &planes[i].a, 3);
            Trace(u)->Add('i', planes[i].indices, planes[i].pointCount);
            Trace(u)->planeIndices.emplace_back(planes[i].indices, planes[i].indices + planes[i].pointCount);
        }
    };
    callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* u) { Trace(u)->Add('s', pairs, count); };
    callbacks.onClusters = [](const SClusterInfo* clusters, int count, void* u) {
        for (int i = 0; i < count; ++i) Trace(u)->Add('c', clusters[i].points, clusters[i].pointCount);
    };
    callbacks.onExpandedPoints = [](const SBoundaryPoint* cluster, int clusterCount, const SQorvPointXYZ* ring,
                                    int ringCount, void* u) {
        Trace(u)->Add('e', cluster, clusterCount);
        Trace(u)->Add('r', ring, ringCount);
    };
    callbacks.onHole = [](const SHoleResult* hole, int index, void* u) {
        Trace(u)->Add('h', hole, 1);
        Trace(u)->Add('k', &index, 1);
    };
    callbacks.onBoundaryPoints = [](const SBoundaryPoint* points, int count, void* u) {
        Trace(u)->Add('b', points, count);
    };
    if (withMaskedCloud) {
        callbacks.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* u) {
            SCallbackTrace* trace = Trace(u);
            // The grid is copied during the call because the buffer behind points is reused for
            // the next plane. It stays out of bytes, or the runs with and without this callback
            // could not compare equal.
            trace->maskedGrids.emplace_back(points, points + static_cast<size_t>(rows) * cols);
            trace->maskedPlanes.push_back(planeIndex);
            trace->maskedRows = rows;
            trace->maskedCols = cols;
        };
    }
    return callbacks;
}

// Two plates side by side, 15 mm apart in height, beyond a slanted step, each with two through-holes: two
// planes whose boxes overlap, and holes whose rings reach the grid's first and last rows and columns.
std::vector<SQorvPointXYZ> MakeTwoPlates(int rows, int cols)
{
    SPlateLayout low;
    low.rows = rows;
    low.cols = cols;
    low.holes = {{2.5f, 2.5f, 1.5f}, {14.0f, 5.0f, 1.5f}};
    SPlateLayout high = low;
    high.baseZ = 25.0f;
    high.holes = {{6.0f, 13.5f, 1.5f}, {17.5f, 17.5f, 1.5f}};
    const std::vector<SQorvPointXYZ> a = MakeSyntheticPlate(low);
    const std::vector<SQorvPointXYZ> b = MakeSyntheticPlate(high);
    std::vector<SQorvPointXYZ> grid(a.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t idx = static_cast<size_t>(r) * cols + c;
            // The border column moves by one every four rows. With 200 rows and columns it is 75
            // in row 0, 100 in row 100 and 124 in row 199, so columns 75 to 123 hold cells of both
            // plates in different rows.
            grid[idx] = c < cols / 2 + (r - rows / 2) / 4 ? a[idx] : b[idx];
        }
    }
    return grid;
}

TEST(MaskedGrid, DetectionDeliversEveryMaskedGridAndTheSameOutputWithoutThem)
{
    const int rows = 200, cols = 200;
    const std::vector<SQorvPointXYZ> grid = MakeTwoPlates(rows, cols);
    // The array behind result.holes is freed before the run is returned. Later checks must read
    // holes, and only the counters from result.
    struct SRun {
        SCallbackTrace trace;
        SMultiHoleResult result{};
        int rc = 0;
        std::string console;
        std::vector<SHoleResult> holes;
    };
    auto detect = [&grid](bool withMaskedCloud) {
        SRun run;
        // The callbacks point into the local run, which is enough because they are used only
        // during the detection call below.
        const STalvorDebugCallbacks callbacks = TracingCallbacks(&run.trace, withMaskedCloud);
        {
            CoutCapture capture;
            run.rc = DetectMultipleHoles(grid.data(), rows, cols, SampleDetectionParams(), SampleAcceptanceLimits(),
                                         &run.result, &callbacks);
            run.console = capture.str();
        }
        // The holes are copied before the array is deleted; the caller owns that array and must
        // release it with delete[].
        run.holes.assign(run.result.holes, run.result.holes + run.result.holeCount);
        delete[] run.result.holes;
        return run;
    };
    const SRun with = detect(true);
    const SRun without = detect(false);

    // With fewer than two planes the buffer would not be reused, and the comparisons below would
    // prove little.
    ASSERT_GE(with.trace.planeIndices.size(), 2u);
    EXPECT_EQ(with.holes.size(), 4u);
    // One masked grid per plane, in plane order, each the fresh grid of the plane's indices.
    ASSERT_EQ(with.trace.maskedGrids.size(), with.trace.planeIndices.size());
    EXPECT_EQ(with.trace.maskedRows, rows);
    EXPECT_EQ(with.trace.maskedCols, cols);
    for (size_t k = 0; k < with.trace.maskedGrids.size(); ++k) {
        EXPECT_EQ(with.trace.maskedPlanes[k], static_cast<int>(k));
        // The expected grid comes from the indices that onPlanes reported and from the input grid,
        // independently of the masked cloud being checked.
        const std::vector<SQorvPointXYZ> fresh = FreshMaskedGrid(grid, PlaneOf(with.trace.planeIndices[k]));
        ASSERT_EQ(with.trace.maskedGrids[k].size(), fresh.size());
        EXPECT_EQ(std::memcmp(with.trace.maskedGrids[k].data(), fresh.data(), fresh.size() * sizeof(SQorvPointXYZ)),
                  0)
            << "plane " << k;
    }
    // Without onMaskedCloud every other callback, the console and the result are the same.
    EXPECT_TRUE(without.trace.maskedGrids.empty());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two long binary strings.
    EXPECT_TRUE(with.trace.bytes == without.trace.bytes);
    EXPECT_EQ(with.rc, without.rc);
    EXPECT_EQ(with.console, without.console);
    EXPECT_EQ(with.result.totalCandidates, without.result.totalCandidates);
    EXPECT_EQ(with.result.filteredOut, without.result.filteredOut);
    ASSERT_EQ(with.holes.size(), without.holes.size());
    EXPECT_EQ(std::memcmp(with.holes.data(), without.holes.data(), with.holes.size() * sizeof(SHoleResult)), 0);
}

} // namespace
