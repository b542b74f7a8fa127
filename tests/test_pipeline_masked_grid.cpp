// The driver's masked grid of each plane, built in one buffer reused from plane to plane: every cell equals a
// fresh copy of the plane's cells on an empty grid, and the box holds exactly the rows and columns of the
// plane's cells inside the grid.
#include "pipeline/masked_grid.h"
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
        if (idx >= 0 && static_cast<size_t>(idx) < points.size()) cells[static_cast<size_t>(idx)] = points[idx];
    }
    return cells;
}

SPlane PlaneOf(const std::vector<int32_t>& indices)
{
    SPlane plane;
    plane.indices = indices;
    plane.pointCount = static_cast<int32_t>(indices.size());
    return plane;
}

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
        SQorvPointXYZ p = MakePoint(0.1f * static_cast<float>(i / cols), 0.1f * static_cast<float>(i % cols), 3.0f);
        p.data[3] = static_cast<float>(i); // the fourth word travels with the point
        points.push_back(p);
    }
    std::vector<int32_t> all(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) all[static_cast<size_t>(i)] = i;
    struct SCase {
        const char* name;
        std::vector<int32_t> indices;
        SCellBox box;
    };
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
    for (int pass = 0; pass < 2; ++pass) {
        for (const SCase& tc : cases) {
            const SPlane plane = PlaneOf(tc.indices);
            const std::vector<SQorvPointXYZ> fresh = FreshMaskedGrid(points, plane);
            const bool switchingCopies = planeCount++ % 2 == 0;
            BuildMaskedGrid(points.data(), rows, cols, plane, true, copying);
            BuildMaskedGrid(points.data(), rows, cols, plane, false, bitsOnly);
            BuildMaskedGrid(points.data(), rows, cols, plane, switchingCopies, switching);
            ASSERT_EQ(copying.cells.size(), fresh.size()) << tc.name;
            EXPECT_EQ(std::memcmp(copying.cells.data(), fresh.data(), fresh.size() * sizeof(SQorvPointXYZ)), 0)
                << tc.name << ", pass " << pass;
            EXPECT_TRUE(bitsOnly.cells.empty()) << tc.name;
            ASSERT_EQ(switching.cells.size(), switchingCopies ? fresh.size() : 0u) << tc.name;
            if (switchingCopies) {
                EXPECT_EQ(std::memcmp(switching.cells.data(), fresh.data(), fresh.size() * sizeof(SQorvPointXYZ)),
                          0)
                    << tc.name << ", pass " << pass;
            }
            for (const SMaskedGrid* masked : {&copying, &bitsOnly, &switching}) {
                const SPlaneCells cells = MaskedGridCells(points.data(), *masked);
                ASSERT_NE(cells.planeBits, nullptr) << tc.name;
                for (int idx = 0; idx < cellCount; ++idx) {
                    const SQorvPointXYZ read = MaskedCell(cells, idx);
                    ASSERT_EQ(std::memcmp(&read, &fresh[static_cast<size_t>(idx)], sizeof(SQorvPointXYZ)), 0)
                        << tc.name << ", pass " << pass << ", cell " << idx;
                }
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

} // namespace
