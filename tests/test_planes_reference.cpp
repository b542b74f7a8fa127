// Plane segmentation against straightforward reference implementations: the search (every sample counted
// point by point, breadth-first growth from all seeds, the plane collected by a scan of the grid), the
// component labelling, the height summary by a full sort and the span test. Outputs must agree bit for bit.
#include "planes/plane_refine.h"
#include "planes/plane_search.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a slow, plain version and the real routine on the same input, then compares the resulting
// planes and, where a routine prints, its console lines. ReferenceSearch is followed by the real
// refinement steps, so a mismatch in that test points at the search; splitting, height summary and
// span are compared separately with their own plain versions. Order is part of the result: the
// sequence of indices inside a plane, the sequence of planes and the sequence of printed lines
// must agree. Random input comes from generators with fixed starting values, so a failing case can
// be repeated.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Planes together with the console text expected beside them, one entry per line without its line
// break. ReferenceSplit returns its outcome in the same form.
struct SSearchResult {
    std::vector<SPlane> planes;
    std::vector<std::string> lines;
};

float Distance(const SPlaneCoeffs& plane, const SQorvPointXYZ& p)
{
    // The parentheses pin the order of the float additions. Another grouping can round
    // differently, and a point right at the threshold would then change sides and alter the inlier
    // count. There is no division by the normal's length, so the value is a true distance only for
    // a unit normal.
    return std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d);
}

// The search before the refinement, step by step as plainly as possible.
SSearchResult ReferenceSearch(const std::vector<SQorvPointXYZ>& grid, int rows, int cols, const SRansacParams& params)
{
    SSearchResult out;
    const int n = rows * cols;
    std::vector<int> validIndices;
    for (int i = 0; i < n; ++i) {
        if (IsValidPoint(grid[i])) validIndices.push_back(i);
    }
    // Too few valid points end the search before anything is recorded, so neither the start line
    // nor the closing "Found 0 planes" line is expected.
    if (static_cast<int>(validIndices.size()) < params.minPlanePoints) return out;
    std::ostringstream start;
    start << "[RANSAC] Starting plane segmentation with " << validIndices.size() << " valid points (grid " << rows
          << "x" << cols << ")";
    out.lines.push_back(start.str());

    std::vector<bool> used(static_cast<size_t>(n), false);
    // Set once, outside the plane loop: later rounds continue the number sequence where the
    // previous one stopped. Resetting it per round would pick other samples and so other planes.
    uint32_t seed = 42u;
    // Linear congruential generator relying on unsigned wrap-around. The shift leaves 16 bits, so
    // a draw lies in 0..65535 before the modulo, and with more remaining points than that the
    // positions from 65536 on are not sampled. From 42 the first state is 3397979675, the shifted
    // value 51849, and with count 100 the result is 49.
    auto nextRandom = [&seed](uint32_t count) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % count;
    };
    for (int r = 0; r < params.maxPlanes; ++r) {
        // Rebuilt for each round in ascending grid order. The random numbers are positions in this
        // list, not grid indices, so a different order would turn the same draws into different
        // samples.
        std::vector<int> remaining;
        for (int idx : validIndices) {
            if (!used[idx]) remaining.push_back(idx);
        }
        if (static_cast<int>(remaining.size()) < params.minPlanePoints) break;
        SPlaneCoeffs best;
        int bestCount = 0;
        const uint32_t count = static_cast<uint32_t>(remaining.size());
        for (int iter = 0; iter < params.maxIterations; ++iter) {
            // Three separate statements fix which draw goes to which corner; as arguments of one
            // call their order would be unspecified. The draws come before the duplicate test, so
            // a rejected iteration still uses up three numbers and the sequence stays in step.
            const uint32_t i0 = nextRandom(count);
            const uint32_t i1 = nextRandom(count);
            const uint32_t i2 = nextRandom(count);
            if (i0 == i1 || i0 == i2 || i1 == i2) continue;
            SPlaneCoeffs sample;
            // A refused fit costs its iteration; no replacement sample is drawn.
            if (!FitPlaneFromThreePoints(&grid[remaining[i0]], &grid[remaining[i1]], &grid[remaining[i2]], &sample.a,
                                         &sample.b, &sample.c, &sample.d)) {
                continue;
            }
            int inliers = 0;
            for (int idx : remaining) inliers += Distance(sample, grid[idx]) <= params.distanceThreshold ? 1 : 0;
            // Strictly greater, so of several samples with the same count the first one wins. With
            // >= the last would win, and the coefficients would differ even where the inliers are
            // the same.
            if (inliers > bestCount) {
                best = sample;
                bestCount = inliers;
            }
        }
        if (bestCount < params.minPlanePoints) break;

        // Kept apart from used, which still describes the earlier planes while this one grows. The
        // cells move over to used once growth has finished.
        std::vector<bool> inPlane(static_cast<size_t>(n), false);
        std::deque<int> bfsQueue;
        int seeds = 0;
        for (int idx : remaining) {
            if (Distance(best, grid[idx]) <= params.distanceThreshold) {
                inPlane[idx] = true;
                bfsQueue.push_back(idx);
                ++seeds;
            }
        }
        // Growth accepts twice the seed distance: with a threshold of 0.5, a neighbour up to 1.0
        // away from the plane may still join. The plane is not refitted while it grows.
        const float growthDistance = params.distanceThreshold * 2.0f;
        const int dr[4] = {-1, 1, 0, 0};
        const int dc[4] = {0, 0, -1, 1};
        while (!bfsQueue.empty()) {
            const int cur = bfsQueue.front();
            bfsQueue.pop_front();
            for (int k = 0; k < 4; ++k) {
                const int nr = cur / cols + dr[k];
                const int nc = cur % cols + dc[k];
                // Row and column are tested separately. On the bare index, the right neighbour of
                // a row's last cell would be the first cell of the next row.
                if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const int nIdx = nr * cols + nc;
                if (used[nIdx] || inPlane[nIdx] || !IsValidPoint(grid[nIdx])) continue;
                // The height step is measured against the neighbouring cell, not against a seed,
                // so a gentle slope can be followed as far as the distance limit allows. A cell
                // refused here is not marked and may still be reached from another neighbour,
                // which makes the final set independent of the visiting order.
                if (std::fabs(grid[nIdx].z - grid[cur].z) > params.maxZStep) continue;
                if (Distance(best, grid[nIdx]) > growthDistance) continue;
                inPlane[nIdx] = true;
                bfsQueue.push_back(nIdx);
            }
        }
        SPlane plane;
        plane.a = best.a;
        plane.b = best.b;
        plane.c = best.c;
        plane.d = best.d;
        plane.normalAngle = 0.0f;
        // Collecting by a scan puts the indices in ascending order, however the queue ran. Marking
        // the cells as used here keeps later rounds from sampling, counting or growing into them.
        for (int i = 0; i < n; ++i) {
            if (!inPlane[i]) continue;
            plane.indices.push_back(i);
            used[i] = true;
        }
        plane.pointCount = static_cast<int32_t>(plane.indices.size());
        std::ostringstream line;
        // Plane numbers start at 1. The stream's default format rounds to six significant digits,
        // so 0.123456789 appears as 0.123457; these lines are therefore a coarser check than the
        // bitwise comparison of the coefficients.
        line << "  Plane " << (r + 1) << ": normal=(" << plane.a << ", " << plane.b << ", " << plane.c
             << "), d=" << plane.d << ", RANSAC seeds=" << seeds << ", after growth=" << plane.pointCount;
        out.lines.push_back(line.str());
        out.planes.push_back(plane);
    }
    // Also written when the first round already gave up, so a search that got past the point test
    // ends with this line even for 0 planes.
    out.lines.push_back("[RANSAC] Found " + std::to_string(out.planes.size()) + " planes (before merge)");
    return out;
}

void ExpectSamePlanes(const std::vector<SPlane>& actual, const std::vector<SPlane>& expected, const std::string& name)
{
    // A fatal assertion leaves just this helper, which is enough to keep the loop below from
    // indexing past the shorter list. The calling test carries on with its next case.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t k = 0; k < actual.size(); ++k) {
        const SPlane& p = actual[k];
        const SPlane& q = expected[k];
        // Bitwise, so that a sign of zero or a NaN would count as a difference too.
        EXPECT_EQ(std::memcmp(&p.a, &q.a, sizeof(float)), 0) << name << " plane " << k;
        EXPECT_EQ(std::memcmp(&p.b, &q.b, sizeof(float)), 0) << name << " plane " << k;
        EXPECT_EQ(std::memcmp(&p.c, &q.c, sizeof(float)), 0) << name << " plane " << k;
        EXPECT_EQ(std::memcmp(&p.d, &q.d, sizeof(float)), 0) << name << " plane " << k;
        EXPECT_EQ(std::memcmp(&p.normalAngle, &q.normalAngle, sizeof(float)), 0) << name << " plane " << k;
        EXPECT_EQ(p.pointCount, q.pointCount) << name << " plane " << k;
        // Compares the sequence, not just the set of cells: the same cells in another order count
        // as a failure.
        EXPECT_TRUE(p.indices == q.indices) << name << " plane " << k;
    }
}

// Fills in the size, tilt and noise; other layout fields keep their defaults, and callers that
// want holes assign them afterwards.
SPlateLayout Plate(int rows, int cols, float tiltDeg, float tiltAxisDeg, float noise, uint32_t seed)
{
    SPlateLayout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.tiltDeg = tiltDeg;
    layout.tiltAxisDeg = tiltAxisDeg;
    layout.noise = noise;
    layout.noiseSeed = seed;
    return layout;
}

// One input grid with its dimensions. rows * cols must equal the number of points make returns,
// because ReferenceSearch indexes the grid without checking its size. The grid is built when make
// is called, not when the list of cases is created.
struct SGridCase {
    const char* name;
    int rows;
    int cols;
    std::function<std::vector<SQorvPointXYZ>()> make;
};

std::vector<SGridCase> GridCases()
{
    return {
        {"plate with through-holes", 200, 180,
         [] {
             SPlateLayout s = Plate(200, 180, 0.0f, 0.0f, 0.01f, 1u);
             s.holes = {{5.0f, 5.0f, 1.5f}, {12.0f, 11.0f, 2.5f}, {15.0f, 4.0f, 1.0f}};
             return MakeSyntheticPlate(s);
         }},
        {"tilted plate with blind holes", 160, 160,
         [] {
             SPlateLayout s = Plate(160, 160, 10.0f, 30.0f, 0.02f, 2u);
             s.holes = {{5.0f, 5.0f, 2.0f, 3.0f}, {11.0f, 10.0f, 1.5f, 1.5f}};
             return MakeSyntheticPlate(s);
         }},
        {"noisy plate that grows", 150, 150, [] { return MakeSyntheticPlate(Plate(150, 150, 0.0f, 0.0f, 0.5f, 3u)); }},
        {"two levels and a step", 180, 150,
         [] {
             std::vector<SQorvPointXYZ> g = MakeSyntheticPlate(Plate(180, 150, 2.0f, 10.0f, 0.05f, 4u));
             for (SQorvPointXYZ& p : g) {
                 // The two conditions are independent, so the plate gets four levels: unchanged,
                 // +0.6, +5 and, in the corner where both hold, +5.6.
                 if (p.x > 9.0f) p.z += 5.0f;
                 if (p.y > 11.0f) p.z += 0.6f;
             }
             return g;
         }},
        {"rough surface", 120, 120, [] { return MakeSyntheticPlate(Plate(120, 120, 0.0f, 0.0f, 3.0f, 5u)); }},
        {"more than 65536 points", 300, 240,
         [] {
             SPlateLayout s = Plate(300, 240, 5.0f, 80.0f, 0.01f, 6u);
             s.holes = {{20.0f, 12.0f, 3.0f}};
             return MakeSyntheticPlate(s);
         }},
        {"scattered invalid cells", 150, 150,
         [] {
             std::vector<SQorvPointXYZ> g = MakeSyntheticPlate(Plate(150, 150, 8.0f, 45.0f, 0.03f, 7u));
             // 150 columns are not a multiple of 7, so the blanked cells shift sideways from row
             // to row instead of forming whole columns. The NaN pass comes second and can hit a
             // blanked cell, for instance index 448 = 3 + 5 * 89 = 64 * 7.
             for (size_t i = 0; i < g.size(); i += 7) g[i] = ZeroPoint();
             for (size_t i = 3; i < g.size(); i += 89) g[i].z = kNaN;
             return g;
         }},
        {"far from the origin", 120, 120,
         [] {
             std::vector<SQorvPointXYZ> g = MakeSyntheticPlate(Plate(120, 120, 5.0f, 10.0f, 0.02f, 8u));
             for (SQorvPointXYZ& p : g) {
                 // Near 1e6 neighbouring floats are 0.0625 apart, and near 3e5 they are 0.03125
                 // apart. Coordinates are visibly rounded here, so any difference in the order of
                 // arithmetic between the two searches is likely to show.
                 p.x += 1e6f;
                 p.y -= 3e5f;
             }
             return g;
         }},
        {"steep waves", 150, 150,
         [] {
             std::vector<SQorvPointXYZ> g(150 * 150);
             for (int r = 0; r < 150; ++r)
                 for (int c = 0; c < 150; ++c) {
                     // The sine makes the height change by up to about 0.15 between columns that
                     // are 0.1 apart, so one flat plane fits just part of the grid.
                     g[r * 150 + c] = MakePoint(r * 0.1f, c * 0.1f, 3.0f * std::sin(c * 0.05f) + r * 0.02f);
                 }
             return g;
         }},
    };
}

TEST(SegmentPlanesReference, SameLinesAndPlanesAsThePlainSearch)
{
    const SRansacParams params;
    for (const SGridCase& gridCase : GridCases()) {
        const std::vector<SQorvPointXYZ> grid = gridCase.make();
        SSearchResult expected = ReferenceSearch(grid, gridCase.rows, gridCase.cols, params);
        {
            // The refinement, checked on its own below, turns the plain search's planes into the final list.
            CoutCapture capture;
            std::vector<SPlane>& planes = expected.planes;
            // The order of the steps and the size guards belong to the expectation. Merging can
            // print its "After merge" line even when nothing merges, so an unguarded call could
            // add a line. The count is tested again before the containment step because splitting
            // and filtering change it.
            if (planes.size() > 1) MergeSimilarPlanes(planes, grid.data(), gridCase.rows, gridCase.cols, params);
            SplitPlanesIntoComponents(planes, gridCase.rows, gridCase.cols, params);
            FilterPlanesBySpan(planes, gridCase.rows, gridCase.cols);
            if (planes.size() > 1) RemoveContainedPlanes(planes, gridCase.rows, gridCase.cols);
            std::cout << "[RANSAC] Final: " << planes.size() << " planes" << std::endl;
            for (const std::string& line : capture.lines()) expected.lines.push_back(line);
        }

        std::vector<SPlane> planes;
        // A value other than 0, so that the check for 0 below proves the call really wrote the
        // code.
        int errCode = 77;
        std::vector<std::string> lines;
        int rc = 0;
        {
            CoutCapture capture;
            rc = SegmentPlanesRansac(grid.data(), gridCase.rows, gridCase.cols, &params, &planes, &errCode);
            lines = capture.lines();
        }
        EXPECT_EQ(rc, static_cast<int>(planes.size())) << gridCase.name;
        EXPECT_EQ(errCode, 0) << gridCase.name;
        EXPECT_EQ(lines, expected.lines) << gridCase.name;
        ExpectSamePlanes(planes, expected.planes, gridCase.name);
    }
}

// ---- Component split ----

std::vector<std::vector<int>> ReferenceComponents(const SPlane& plane, int rows, int cols)
{
    const int n = rows * cols;
    // The mask reduces the list to a set of cells: duplicates collapse and indices outside the
    // grid drop out.
    std::vector<bool> mask(static_cast<size_t>(n), false);
    for (int32_t idx : plane.indices) {
        if (idx >= 0 && idx < n) mask[idx] = true;
    }
    std::vector<int> label(static_cast<size_t>(n), -1);
    std::vector<std::vector<int>> components;
    const int dr[4] = {-1, 1, 0, 0};
    const int dc[4] = {0, 0, -1, 1};
    // Components are started in list order, so their numbers follow the first appearance in the
    // list, not the smallest index. In a single row, {3, 4, 0, 1} gives {3, 4} first and {0, 1}
    // second.
    for (int32_t start : plane.indices) {
        if (start < 0 || start >= n || label[start] != -1) continue;
        const int id = static_cast<int>(components.size());
        components.emplace_back();
        label[start] = id;
        std::deque<int> q{start};
        while (!q.empty()) {
            const int cur = q.front();
            q.pop_front();
            // Cells are stored in the order they leave the queue, so here the neighbour order up,
            // down, left, right shapes the result, unlike in ReferenceSearch. A full 3 x 3 grid
            // started at 0 yields 0, 3, 1, 6, 4, 2, 7, 5, 8.
            components[id].push_back(cur);
            for (int k = 0; k < 4; ++k) {
                const int nr = cur / cols + dr[k];
                const int nc = cur % cols + dc[k];
                if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
                const int nIdx = nr * cols + nc;
                if (mask[nIdx] && label[nIdx] == -1) {
                    // Labelled on entering the queue, not on leaving it; otherwise a cell with two
                    // waiting neighbours would be queued and stored twice.
                    label[nIdx] = id;
                    q.push_back(nIdx);
                }
            }
        }
    }
    return components;
}

SSearchResult ReferenceSplit(const std::vector<SPlane>& planes, int rows, int cols, int minPlanePoints)
{
    SSearchResult out;
    for (size_t k = 0; k < planes.size(); ++k) {
        const std::vector<std::vector<int>> components = ReferenceComponents(planes[k], rows, cols);
        // A plane in one piece passes through untouched: it keeps its index order, duplicates and
        // indices outside the grid, and its size is not tested. A plane without any cell in the
        // grid has 0 components, so it takes the path below, gets its "split into 0" line and
        // vanishes.
        if (components.size() == 1) {
            out.planes.push_back(planes[k]);
            continue;
        }
        out.lines.push_back("  Plane " + std::to_string(k + 1) + ": split into " + std::to_string(components.size()) +
                            " connected components");
        for (size_t id = 0; id < components.size(); ++id) {
            // The copy hands the parent's coefficients and angle to the part; just the indices and
            // the count are replaced.
            SPlane part = planes[k];
            part.indices = components[id];
            part.pointCount = static_cast<int32_t>(part.indices.size());
            out.lines.push_back("    Component " + std::to_string(id + 1) + ": " + std::to_string(part.pointCount) +
                                " points");
            // A component of exactly minPlanePoints stays. A smaller one still gets its number and
            // its size line, so the numbering of later components does not shift.
            if (part.pointCount >= minPlanePoints) {
                out.planes.push_back(part);
            } else {
                out.lines.push_back("    Component " + std::to_string(id + 1) + ": skipped (below minPlanePoints=" +
                                    std::to_string(minPlanePoints) + ")");
            }
        }
    }
    return out;
}

TEST(SplitPlanesReference, SameComponentsAsAPlainLabelling)
{
    // Random masks of several densities (from many small patches to one patch with holes), listed in random
    // order, with duplicates and indices outside the grid; also ascending lists and single rows and columns.
    uint32_t state = 99u;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const int shapes[][2] = {{30, 40}, {1, 200}, {200, 1}, {64, 64}, {7, 300}};
    for (const auto& shape : shapes) {
        const int rows = shape[0];
        const int cols = shape[1];
        const int n = rows * cols;
        // Percentage of cells in the plane. At 100 the test on the draw is always true, and the
        // list covers the whole grid.
        for (const uint32_t density : {15u, 45u, 60u, 85u, 100u}) {
            for (int variant = 0; variant < 5; ++variant) {
                SPlane plane;
                plane.a = 0.1f;
                plane.c = 0.9f;
                plane.normalAngle = 2.5f;
                for (int i = 0; i < n; ++i) {
                    if (next(100u) < density) plane.indices.push_back(i);
                }
                if (variant == 1 || variant == 2) {
                    // Fisher-Yates shuffle: position i - 1 is swapped with a random position from
                    // 0 to i - 1, then i shrinks. Variant 0 skips this and stays a clean ascending
                    // list.
                    for (size_t i = plane.indices.size(); i > 1; --i) {
                        std::swap(plane.indices[i - 1], plane.indices[next(static_cast<uint32_t>(i))]);
                    }
                }
                // Ascending lists that are not strictly ascending grid indices.
                if (variant == 3 && !plane.indices.empty()) {
                    // Repeats the middle entry in place: {2, 5, 9} becomes {2, 5, 5, 9}, still
                    // sorted but with a duplicate.
                    const auto middle = plane.indices.begin() + static_cast<std::ptrdiff_t>(plane.indices.size() / 2);
                    plane.indices.insert(middle, *middle);
                }
                // Index n is one past the last cell. With a full 30 x 40 grid the list runs from 0
                // to 1200; it is one component, so the plane must come back with the stray index
                // and a count of 1201.
                if (variant == 4) plane.indices.push_back(n);
                // Adds to the shuffled list a duplicate of its first entry, a negative index in
                // the middle and one beyond the grid at the end.
                if (variant == 2 && !plane.indices.empty()) {
                    plane.indices.push_back(plane.indices.front());
                    plane.indices.insert(plane.indices.begin() + plane.indices.size() / 2, -3);
                    plane.indices.push_back(n + 5);
                }
                plane.pointCount = static_cast<int32_t>(plane.indices.size());
                // The same plane twice: marks or labels left over from the first would change the
                // result of the second. It also checks the plane number in the printed lines.
                const std::vector<SPlane> input = {plane, plane};
                const SSearchResult expected = ReferenceSplit(input, rows, cols, 20);
                std::vector<SPlane> planes = input;
                SRansacParams params;
                params.minPlanePoints = 20;
                CoutCapture capture;
                SplitPlanesIntoComponents(planes, rows, cols, params);
                const std::string name = std::to_string(rows) + "x" + std::to_string(cols) + " density " +
                                         std::to_string(density) + " variant " + std::to_string(variant);
                EXPECT_EQ(capture.lines(), expected.lines) << name;
                ExpectSamePlanes(planes, expected.planes, name);
            }
        }
    }
}

TEST(SplitPlanesReference, ConsecutiveIndicesThatAreNoNeighbours)
{
    // 3 x 5 grid: the last cell of a row and the first of the next have consecutive indices but do not touch,
    // and neither do diagonal cells. Lists out of order whose ends look like one run must not pass as one.
    const std::vector<std::vector<int32_t>> lists = {
        {4, 5}, {3, 4, 5, 6}, {0, 6, 12}, {0, 5, 10}, {4, 9, 10, 14}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 10},
        {0, 3, 2}, {0, 4, 2}, {0, 2, 2},
    };
    // With 5 columns, cell 4 is the end of row 0 and cell 5 the start of row 1, so {3, 4, 5, 6}
    // splits into {3, 4} and {5, 6}. In contrast {0, 5, 10} is one column and stays whole. {0, 3,
    // 2} spans as many indices as it has entries, as a run would, yet gives {0} and {3, 2}.
    for (size_t k = 0; k < lists.size(); ++k) {
        SPlane plane;
        plane.indices = lists[k];
        plane.pointCount = static_cast<int32_t>(plane.indices.size());
        const std::vector<SPlane> input = {plane};
        const SSearchResult expected = ReferenceSplit(input, 3, 5, 1);
        std::vector<SPlane> planes = input;
        SRansacParams params;
        // Keeps single cells in the output, so their indices are compared as well as their printed
        // sizes.
        params.minPlanePoints = 1;
        CoutCapture capture;
        SplitPlanesIntoComponents(planes, 3, 5, params);
        EXPECT_EQ(capture.lines(), expected.lines) << k;
        ExpectSamePlanes(planes, expected.planes, "list " + std::to_string(k));
    }
}

// ---- Height summary ----

SPlaneZStats ReferenceZStats(const SPlane& plane, const std::vector<SQorvPointXYZ>& grid)
{
    std::vector<float> z;
    for (int32_t idx : plane.indices) {
        if (idx >= 0 && idx < static_cast<int>(grid.size())) z.push_back(grid[idx].z);
    }
    // No usable index gives NaN in the three fields, rather than a height of 0 that could be
    // mistaken for a measurement.
    if (z.empty()) return SPlaneZStats{kNaN, kNaN, kNaN};
    std::sort(z.begin(), z.end());
    const size_t m = z.size();
    // An even count takes the mean of the two middle values: 1, 2, 3, 4 gives 2.5. Signed zeros
    // matter here too: the mean of -0.0 and 0.0 is 0.0, while that of two -0.0 is -0.0.
    const float median = (m % 2 == 0) ? (z[m / 2 - 1] + z[m / 2]) / 2.0f : z[(m - 1) / 2];
    return SPlaneZStats{median, z.front(), z.back()};
}

TEST(ComputeZStatsReference, SameBitsAsAFullSort)
{
    // Signed zeros compare equal, so only the sort tells which one sits at the median or an end.
    const std::vector<std::vector<float>> heights = {
        {3.0f, 1.0f, 2.0f},
        {4.0f, 1.0f, 3.0f, 2.0f},
        {0.0f, -0.0f, 0.0f, -0.0f, 5.0f},
        {-0.0f, 0.0f, -0.0f, 0.0f},
        {-0.0f, 1.0f, 0.0f, 2.0f, -1.0f, 0.0f, -0.0f},
        {-0.0f, 0.0f},
        {-0.0f},
        {7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 7.0f},
        {-2.5f, 1e30f, -1e30f, 3.0f, 0.5f, 0.25f, 8.0f, -7.0f},
    };
    auto check = [](const std::vector<float>& z, const std::string& name) {
        std::vector<SQorvPointXYZ> grid;
        SPlane plane;
        for (size_t i = 0; i < z.size(); ++i) {
            grid.push_back(MakePoint(static_cast<float>(i), 1.0f, z[i]));
            plane.indices.push_back(static_cast<int32_t>(i));
        }
        // One index before the grid and one past its end; both summaries have to leave them out.
        plane.indices.push_back(-1);
        plane.indices.push_back(static_cast<int32_t>(z.size()) + 3);
        std::vector<float> scratch;
        const SPlaneZStats actual = ComputeZStats(plane, grid.data(), static_cast<int>(grid.size()), scratch);
        const SPlaneZStats expected = ReferenceZStats(plane, grid);
        // Comparing bytes tells -0.0 from 0.0, which == treats as equal.
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(SPlaneZStats)), 0) << name;
    };
    for (size_t k = 0; k < heights.size(); ++k) check(heights[k], "case " + std::to_string(k));
    // Random heights with many repeats, odd and even counts.
    uint32_t state = 5u;
    // The sizes 1, 38, 75 and so on up to 297 alternate between odd and even, so both median
    // formulas are used.
    for (int size = 1; size < 300; size += 37) {
        std::vector<float> z;
        for (int i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            // Whole numbers from -4 to 4: with nine possible heights, the longer lists are full of
            // ties.
            z.push_back(static_cast<float>((state >> 20) % 9) - 4.0f);
        }
        check(z, "random " + std::to_string(size));
    }
    // NaN heights: both summaries come from the sort.
    std::vector<SQorvPointXYZ> grid = {MakePoint(1, 1, 2.0f), MakePoint(2, 1, kNaN), MakePoint(3, 1, 1.0f)};
    SPlane plane;
    plane.indices = {0, 1, 2};
    std::vector<float> scratch;
    const SPlaneZStats actual = ComputeZStats(plane, grid.data(), 3, scratch);
    const SPlaneZStats expected = ReferenceZStats(plane, grid);
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(SPlaneZStats)), 0);
    plane.indices.clear();
    // The scratch buffer is reused from the call before, so heights left in it must not leak into
    // the summary of an empty plane.
    const SPlaneZStats empty = ComputeZStats(plane, grid.data(), 3, scratch);
    EXPECT_TRUE(std::isnan(empty.medianZ) && std::isnan(empty.minZ) && std::isnan(empty.maxZ));
}

// ---- Span test ----

TEST(HasInsufficientSpanReference, SameVerdictAndLineAsAFullScan)
{
    auto reference = [](const SPlane& plane, int rows, int cols, std::string& line) {
        // The start values lie outside the grid on the opposite side, so the first index replaces
        // them. With no index they remain: -1 - 10 + 1 = -10 for 10 rows, which counts as too
        // small a span.
        int minRow = rows, maxRow = -1, minCol = cols, maxCol = -1;
        for (int32_t idx : plane.indices) {
            // Indices are not checked against the grid here. Division truncates toward zero, so
            // with 10 columns -12 lies in row -1, column -2, and 310 in row 31. {-1, -12, -25, 4}
            // covers rows -2..0 and columns -5..4, that is 3 x 10, and passes.
            minRow = std::min(minRow, idx / cols);
            maxRow = std::max(maxRow, idx / cols);
            minCol = std::min(minCol, idx % cols);
            maxCol = std::max(maxCol, idx % cols);
        }
        const int rowSpan = maxRow - minRow + 1;
        const int colSpan = maxCol - minCol + 1;
        // Both directions need 3, measured from end to end and not by filled cells: {99, 0, 55,
        // 44} has four points but spans 10 x 10. On this path line is left untouched.
        if (rowSpan >= 3 && colSpan >= 3) return false;
        line = "  Filtering plane (" + std::to_string(plane.pointCount) + " pts): rowSpan=" + std::to_string(rowSpan) +
               ", colSpan=" + std::to_string(colSpan) + " (need >= 3x3)";
        return true;
    };
    const std::vector<std::vector<int32_t>> lists = {
        {},
        {5},
        {0, 1, 2, 10, 11, 12, 20, 21, 22},
        {0, 10, 20, 30, 1, 11, 21},
        {3, 4, 5, 13, 14, 15},
        {-1, -12, -25, 4},
        {-30, -20, -10, 1, 2},
        {95, 96, 97, 98, 200, 310},
        {150, 250, 350},
        {7, 17, 27, 37, 47, 57, 8, 9},
        {99, 0, 55, 44},
    };
    for (size_t k = 0; k < lists.size(); ++k) {
        SPlane plane;
        plane.indices = lists[k];
        plane.pointCount = static_cast<int32_t>(lists[k].size());
        std::string expectedLine;
        const bool expected = reference(plane, 10, 10, expectedLine);
        CoutCapture capture;
        const bool actual = HasInsufficientSpan{10, 10}(plane);
        EXPECT_EQ(actual, expected) << k;
        // A plane that passes must print nothing at all, so the expected list is empty in that
        // case.
        EXPECT_EQ(capture.lines(), expected ? std::vector<std::string>{expectedLine} : std::vector<std::string>{}) << k;
    }
}

} // namespace
