// A plane's cells read through their bits over the whole grid: the line gathers, the boundary extraction and
// the hole fit give exactly what they give on the plane's masked copy, while the cells outside the plane hold
// points of their own (a neighbouring face, an overlapping plane) that must read as the zero point.
#include "boundary/boundary.h"
#include "boundary/line_scan.h"
#include "boundary_test_util.h"
#include "fitting/fitting.h"
#include "test_random.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using CellTest = std::function<bool(int row, int col)>;

// A plane over a rows x cols grid: its cell bits and its masked copy, the zero point outside it.
struct SPlaneOfGrid {
    std::vector<uint64_t> bits;
    std::vector<SQorvPointXYZ> copy;
    SCellBox box{0, -1, 0, -1};

    SPlaneCells Cells(const std::vector<SQorvPointXYZ>& grid) const
    {
        SPlaneCells cells;
        cells.points = grid.data();
        cells.planeBits = bits.data();
        return cells;
    }
};

SPlaneOfGrid MakePlane(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const CellTest& inPlane)
{
    SPlaneOfGrid plane;
    plane.bits.assign((grid.size() + 63) / 64, 0);
    plane.copy.assign(grid.size(), ZeroPoint());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!inPlane(r, c)) continue;
            const size_t idx = static_cast<size_t>(r) * cols + c;
            plane.bits[idx / 64] |= uint64_t{1} << (idx % 64);
            plane.copy[idx] = grid[idx];
            SCellBox& b = plane.box;
            if (b.firstRow > b.lastRow) {
                b = SCellBox{r, r, c, c};
                continue;
            }
            b = SCellBox{std::min(b.firstRow, r), std::max(b.lastRow, r), std::min(b.firstCol, c),
                         std::max(b.lastCol, c)};
        }
    }
    return plane;
}

bool SameBytes(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

// Every array of a gathered profile that the classification reads.
void ExpectSameProfile(const SLineProfile& a, const SLineProfile& b, const std::string& trace)
{
    EXPECT_EQ(a.startIndex, b.startIndex) << trace;
    EXPECT_EQ(a.stride, b.stride) << trace;
    ASSERT_EQ(a.count, b.count) << trace;
    EXPECT_EQ(a.anyValid, b.anyValid) << trace;
    ASSERT_EQ(a.validCount, b.validCount) << trace;
    EXPECT_TRUE(SameBytes(a.type.data(), b.type.data(), static_cast<size_t>(a.count))) << trace;
    const size_t valid = static_cast<size_t>(a.validCount);
    EXPECT_TRUE(SameBytes(a.validPos.data(), b.validPos.data(), valid * sizeof(int32_t))) << trace;
    EXPECT_TRUE(SameBytes(a.validCoord.data(), b.validCoord.data(), valid * sizeof(float))) << trace;
    EXPECT_TRUE(SameBytes(a.validHeight.data(), b.validHeight.data(), valid * sizeof(float))) << trace;
}

// Bit patterns on a grid whose rows are not a whole number of words: random cells, only the outermost rows
// and columns, everything but them, none, all.
struct SPatternCase {
    const char* name;
    CellTest inPlane;
};

std::vector<SPatternCase> PatternCases(int rows, int cols)
{
    auto outer = [rows, cols](int r, int c) { return r == 0 || c == 0 || r == rows - 1 || c == cols - 1; };
    return {
        {"random cells",
         [](int r, int c) { return ((static_cast<uint32_t>(r * 7919 + c * 104729) * 2654435761u) >> 29) < 5; }},
        {"outermost rows and columns", outer},
        {"all but the outermost rows and columns", [outer](int r, int c) { return !outer(r, c); }},
        {"no cell", [](int, int) { return false; }},
        {"every cell", [](int, int) { return true; }},
    };
}

// Every cell measured and distinct, a few empty or NaN: a cell outside the plane is always a visible point.
std::vector<SQorvPointXYZ> MakeMeasuredGrid(int rows, int cols)
{
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(rows, cols, 0.1f, 2.0f);
    SRandom rnd{7};
    for (SQorvPointXYZ& p : grid) {
        const uint32_t draw = rnd.Next() % 16;
        p.z += 0.01f * static_cast<float>(draw);
        if (draw == 0) p = ZeroPoint();
        if (draw == 1) p.z = std::nanf("");
    }
    return grid;
}

TEST(PlaneCells, LineGathersEqualTheGathersOfTheMaskedCopy)
{
    const int rows = 37, cols = 131;
    const std::vector<SQorvPointXYZ> grid = MakeMeasuredGrid(rows, cols);
    for (const SPatternCase& tc : PatternCases(rows, cols)) {
        const SPlaneOfGrid plane = MakePlane(grid, rows, cols, tc.inPlane);
        const SPlaneCells cells = plane.Cells(grid);
        SLineProfile viaBits, viaCopy;
        // Whole rows, a row from its middle to the last column, whole columns and a column's last rows.
        for (int r = 0; r < rows; ++r) {
            const std::string trace = std::string(tc.name) + ", row " + std::to_string(r);
            LoadLineProfile(cells, r * cols, 1, cols, 0, viaBits);
            LoadLineProfile(plane.copy.data(), r * cols, 1, cols, 0, viaCopy);
            ExpectSameProfile(viaBits, viaCopy, trace);
            LoadLineProfile(cells, r * cols + 61, 1, cols - 61, 0, viaBits);
            LoadLineProfile(plane.copy.data(), r * cols + 61, 1, cols - 61, 0, viaCopy);
            ExpectSameProfile(viaBits, viaCopy, trace + " from column 61");
        }
        for (int c = 0; c < cols; ++c) {
            const std::string trace = std::string(tc.name) + ", column " + std::to_string(c);
            LoadLineProfile(cells, c, cols, rows, 1, viaBits);
            LoadLineProfile(plane.copy.data(), c, cols, rows, 1, viaCopy);
            ExpectSameProfile(viaBits, viaCopy, trace);
            LoadLineProfile(cells, 30 * cols + c, cols, rows - 30, 1, viaBits);
            LoadLineProfile(plane.copy.data(), 30 * cols + c, cols, rows - 30, 1, viaCopy);
            ExpectSameProfile(viaBits, viaCopy, trace + " from row 30");
        }
        // Column blocks: the first, one across a word boundary, the partial block at the right edge, the last
        // column alone; over all rows, a range, the last row alone.
        const int blocks[][2] = {{0, 16}, {56, 16}, {cols - 5, 5}, {cols - 1, 1}};
        const int rowRanges[][2] = {{0, rows}, {5, 20}, {rows - 1, 1}};
        for (const auto& block : blocks) {
            for (const auto& range : rowRanges) {
                std::vector<SLineProfile> bitLines(static_cast<size_t>(block[1]));
                std::vector<SLineProfile> copyLines(static_cast<size_t>(block[1]));
                LoadColumnBlock(cells, cols, range[0], range[1], block[0], block[1], bitLines.data());
                LoadColumnBlock(plane.copy.data(), cols, range[0], range[1], block[0], block[1], copyLines.data());
                for (int b = 0; b < block[1]; ++b) {
                    ExpectSameProfile(bitLines[b], copyLines[b],
                                      std::string(tc.name) + ", block column " + std::to_string(block[0] + b) +
                                          " from row " + std::to_string(range[0]));
                }
            }
        }
    }
}

TEST(PlaneCells, GathersWithoutBitsReadEveryCell)
{
    const int rows = 21, cols = 70;
    const std::vector<SQorvPointXYZ> grid = MakeMeasuredGrid(rows, cols);
    SPlaneCells cells;
    cells.points = grid.data();
    SLineProfile viaCells, plain;
    for (int r = 0; r < rows; ++r) {
        LoadLineProfile(cells, r * cols, 1, cols, 0, viaCells);
        LoadLineProfile(grid.data(), r * cols, 1, cols, 0, plain);
        ExpectSameProfile(viaCells, plain, "row " + std::to_string(r));
    }
    std::vector<SLineProfile> cellLines(16), plainLines(16);
    LoadColumnBlock(cells, cols, 0, rows, 50, 16, cellLines.data());
    LoadColumnBlock(grid.data(), cols, 0, rows, 50, 16, plainLines.data());
    for (int b = 0; b < 16; ++b) ExpectSameProfile(cellLines[b], plainLines[b], "column " + std::to_string(50 + b));
}

// Two faces side by side, every cell measured: the left at z = 5 mm with a round gap and a bowl, the right
// 0.4 mm higher with a gap of its own, beyond a slanted step (column 36 in the first row, 45 in the last).
// The planes cut from it hold cells of the other face inside their boxes, which they see unless they read
// the cells outside them as empty.
constexpr int kFaceRows = 60;
constexpr int kFaceCols = 80;

int StepCol(int row) { return 36 + row / 6; }

std::vector<SQorvPointXYZ> MakeTwoFaces()
{
    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(kFaceRows) * kFaceCols, ZeroPoint());
    for (int r = 0; r < kFaceRows; ++r) {
        for (int c = 0; c < kFaceCols; ++c) {
            const float x = 0.1f * static_cast<float>(r), y = 0.1f * static_cast<float>(c);
            const bool right = c >= StepCol(r);
            const float gapR = std::hypot(static_cast<float>(r - 30), static_cast<float>(c - (right ? 62 : 19)));
            if (gapR < 8.0f) continue;
            float z = right ? 5.4f : 5.0f;
            const float bowlR = 0.1f * std::hypot(static_cast<float>(r - 12), static_cast<float>(c - 20));
            if (!right && bowlR < 0.6f) z += 0.3f * (1.0f - bowlR / 0.6f);
            grid[static_cast<size_t>(r) * kFaceCols + c] = MakePoint(x, y, z);
        }
    }
    return grid;
}

STalvorParams FaceParams()
{
    STalvorParams p = SampleDetectionParams();
    p.upperAngleThreshold = 10.0f;
    p.lowerAngleThreshold = -10.0f;
    p.minDipDepth = 0.02f;
    p.maxRadius = 3.0f;
    return p;
}

using SExtraction = SExtractionOutput;

template <typename Grid>
SExtraction Extract(const Grid& grid, const SCellBox& box, const STalvorParams& params)
{
    SExtraction out;
    const STalvorDebugCallbacks callbacks = PairRecorder(out);
    out.rc = ExtractBoundaryClustersInBox(grid, kFaceRows, kFaceCols, box, params, out.points, out.clusters,
                                          &out.errCode, &callbacks, SelectKernel());
    return out;
}

// The planes cut from the two faces: each face with a band of the other (overlapping planes), the left face
// alone and with cells left out all over it, the whole grid (its first and last rows and columns), and the
// right face with its outermost rows and columns left out.
struct SFaceCase {
    const char* name;
    CellTest inPlane;
    bool findsBoundary;
};

std::vector<SFaceCase> FaceCases()
{
    return {
        {"left face and five columns of the right", [](int r, int c) { return c < StepCol(r) + 5; }, true},
        {"right face and five columns of the left", [](int r, int c) { return c >= StepCol(r) - 5; }, true},
        {"left face alone", [](int r, int c) { return c < StepCol(r); }, true},
        {"left face without a scattering of its cells",
         [](int r, int c) { return c < StepCol(r) && (r * 31 + c * 17) % 11 != 0; }, true},
        {"whole grid", [](int, int) { return true; }, true},
        {"right face inside its outermost lines",
         [](int r, int c) { return r > 0 && r < kFaceRows - 1 && c > StepCol(r) && c < kFaceCols - 1; }, true},
    };
}

TEST(PlaneCells, BoundaryExtractionEqualsTheExtractionOfTheMaskedCopy)
{
    const std::vector<SQorvPointXYZ> grid = MakeTwoFaces();
    const STalvorParams params = FaceParams();
    for (const SFaceCase& tc : FaceCases()) {
        const SPlaneOfGrid plane = MakePlane(grid, kFaceRows, kFaceCols, tc.inPlane);
        const SExtraction viaBits = Extract(plane.Cells(grid), plane.box, params);
        const SExtraction viaCopy = Extract(plane.copy.data(), plane.box, params);
        EXPECT_EQ(viaCopy.rc == 0, tc.findsBoundary) << tc.name;
        EXPECT_EQ(viaBits.rc, viaCopy.rc) << tc.name;
        EXPECT_EQ(viaBits.errCode, viaCopy.errCode) << tc.name;
        ASSERT_EQ(viaBits.pairs.size(), viaCopy.pairs.size()) << tc.name;
        EXPECT_TRUE(SameBytes(viaBits.pairs.data(), viaCopy.pairs.data(), viaCopy.pairs.size() * sizeof(SSegmentPair)))
            << tc.name;
        ASSERT_EQ(viaBits.points.size(), viaCopy.points.size()) << tc.name;
        EXPECT_TRUE(SameBytes(viaBits.points.data(), viaCopy.points.data(),
                              viaCopy.points.size() * sizeof(SBoundaryPoint)))
            << tc.name;
        EXPECT_EQ(viaBits.clusters, viaCopy.clusters) << tc.name;
    }
}

struct SFit {
    int rc = 0;
    int errCode = 42;
    SHoleResult hole{};
    std::vector<SQorvPointXYZ> ring;
};

template <typename Grid>
SFit Fit(const Grid& grid, const std::vector<SQorvPointXYZ>& full, const std::vector<SBoundaryPoint>& cluster,
         const STalvorParams& params)
{
    SFit out;
    STalvorDebugCallbacks callbacks{};
    callbacks.userData = &out;
    callbacks.onExpandedPoints = [](const SBoundaryPoint*, int, const SQorvPointXYZ* ring, int ringCount, void* u) {
        static_cast<SFit*>(u)->ring.assign(ring, ring + ringCount);
    };
    const SHoleFilterParams limits = SampleAcceptanceLimits();
    CoutCapture quiet; // the fit's console lines
    out.rc = FitHoleFromCluster(grid, full.data(), kFaceRows, kFaceCols, cluster, &params, &limits, &out.hole,
                                &out.errCode, &callbacks);
    return out;
}

TEST(PlaneCells, HoleFitReadsTheRingOfTheMaskedCopy)
{
    const std::vector<SQorvPointXYZ> grid = MakeTwoFaces();
    STalvorParams params = FaceParams();
    // The ring reaches 30 cells beyond the cluster: past the plane's edge into the other face.
    params.outerMargin = 30;
    params.exclusionMargin = 2;
    int fits = 0;
    for (const SFaceCase& tc : FaceCases()) {
        const SPlaneOfGrid plane = MakePlane(grid, kFaceRows, kFaceCols, tc.inPlane);
        const SExtraction extraction = Extract(plane.copy.data(), plane.box, params);
        for (const std::vector<int>& cluster : extraction.clusters) {
            std::vector<SBoundaryPoint> clusterPoints;
            for (int idx : cluster) clusterPoints.push_back(extraction.points[static_cast<size_t>(idx)]);
            const SFit viaBits = Fit(plane.Cells(grid), grid, clusterPoints, params);
            const SFit viaCopy = Fit(plane.copy.data(), grid, clusterPoints, params);
            EXPECT_EQ(viaBits.rc, viaCopy.rc) << tc.name;
            EXPECT_EQ(viaBits.errCode, viaCopy.errCode) << tc.name;
            EXPECT_TRUE(SameBytes(&viaBits.hole, &viaCopy.hole, sizeof(SHoleResult))) << tc.name;
            ASSERT_EQ(viaBits.ring.size(), viaCopy.ring.size()) << tc.name;
            EXPECT_FALSE(viaCopy.ring.empty()) << tc.name;
            EXPECT_TRUE(SameBytes(viaBits.ring.data(), viaCopy.ring.data(),
                                  viaCopy.ring.size() * sizeof(SQorvPointXYZ)))
                << tc.name;
            ++fits;
        }
    }
    EXPECT_GE(fits, 4);
}

} // namespace
