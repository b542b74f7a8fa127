// Golden outputs: the console text, every callback's data and the result record of the detection on a set
// of generated grids, each reduced to a 64-bit hash. Any change of a single bit in any output changes a hash,
// so speed work must keep this test green.
//
// To print the table after a deliberate change of behaviour: TALVOR_GOLDEN_PRINT=1 ./test_golden
#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

struct SHasher {
    uint64_t value = 1469598103934665603ull;
    void Bytes(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    template <typename T> void Value(const T& v) { Bytes(&v, sizeof(v)); }
    void Text(const std::string& s)
    {
        Value(s.size());
        Bytes(s.data(), s.size());
    }
};

// Hashes every callback's arguments in call order; the tag keeps the sequence of callbacks in the hash.
STalvorDebugCallbacks MakeHashingCallbacks(SHasher* hasher)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.onPlanes = [](const SPlaneInfo* planes, int count, int totalPoints, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('P');
        h->Value(count);
        h->Value(totalPoints);
        for (int i = 0; i < count; ++i) {
            h->Value(planes[i].a);
            h->Value(planes[i].b);
            h->Value(planes[i].c);
            h->Value(planes[i].pointCount);
            h->Value(planes[i].normalAngle);
            if (planes[i].indices) h->Bytes(planes[i].indices, sizeof(int32_t) * planes[i].pointCount);
        }
    };
    callbacks.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('M');
        h->Value(rows);
        h->Value(cols);
        h->Value(planeIndex);
        for (int i = 0; i < rows * cols; ++i) h->Bytes(points[i].data, 12); // the fourth word is left unset
    };
    callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('S');
        h->Value(count);
        for (int i = 0; i < count; ++i) h->Bytes(&pairs[i], sizeof(SSegmentPair));
    };
    callbacks.onClusters = [](const SClusterInfo* clusters, int count, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('C');
        h->Value(count);
        for (int i = 0; i < count; ++i) {
            h->Value(clusters[i].pointCount);
            if (clusters[i].points) h->Bytes(clusters[i].points, sizeof(SBoundaryPoint) * clusters[i].pointCount);
        }
    };
    callbacks.onExpandedPoints = [](const SBoundaryPoint* cluster, int clusterCount, const SQorvPointXYZ* ring,
                                    int ringCount, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('E');
        h->Value(clusterCount);
        h->Value(ringCount);
        if (cluster) h->Bytes(cluster, sizeof(SBoundaryPoint) * clusterCount);
        if (ring) h->Bytes(ring, sizeof(SQorvPointXYZ) * ringCount);
    };
    callbacks.onHole = [](const SHoleResult* hole, int index, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('H');
        h->Value(index);
        h->Bytes(hole, sizeof(SHoleResult));
    };
    callbacks.onBoundaryPoints = [](const SBoundaryPoint* points, int count, void* u) {
        SHasher* h = static_cast<SHasher*>(u);
        h->Value('B');
        h->Value(count);
        if (points) h->Bytes(points, sizeof(SBoundaryPoint) * count);
    };
    callbacks.userData = hasher;
    return callbacks;
}



struct SGoldenCase {
    const char* name;
    std::function<void(int& rows, int& cols, std::vector<SQorvPointXYZ>& grid, STalvorParams& params,
                       SHoleFilterParams& filter)>
        build;
};

// One detection reduced to a hash of its console text, callback data, return code and result record.
uint64_t RunAndHash(const SGoldenCase& golden)
{
    int rows = 0, cols = 0;
    std::vector<SQorvPointXYZ> grid;
    STalvorParams params = SampleDetectionParams();
    SHoleFilterParams filter = SampleAcceptanceLimits();
    golden.build(rows, cols, grid, params, filter);

    SHasher hasher;
    const STalvorDebugCallbacks callbacks = MakeHashingCallbacks(&hasher);
    SMultiHoleResult result{};
    std::string console;
    int rc;
    {
        CoutCapture capture;
        rc = DetectMultipleHoles(grid.data(), rows, cols, params, filter, &result, &callbacks);
        console = capture.str();
    }
    hasher.Value('R');
    hasher.Value(rc);
    hasher.Value(result.holeCount);
    hasher.Value(result.totalCandidates);
    hasher.Value(result.filteredOut);
    if (result.holes) hasher.Bytes(result.holes, sizeof(SHoleResult) * result.holeCount);
    hasher.Text(console);
    delete[] result.holes;
    return hasher.value;
}

using Builder = std::function<void(int&, int&, std::vector<SQorvPointXYZ>&, STalvorParams&, SHoleFilterParams&)>;

Builder Plate(SPlateLayout spec, std::function<void(SPlateLayout&, std::vector<SQorvPointXYZ>&)> post = nullptr,
              std::function<void(STalvorParams&, SHoleFilterParams&)> tune = nullptr)
{
    return [spec, post, tune](int& rows, int& cols, std::vector<SQorvPointXYZ>& grid, STalvorParams& params,
                              SHoleFilterParams& filter) {
        SPlateLayout s = spec;
        rows = s.rows;
        cols = s.cols;
        grid = MakeSyntheticPlate(s);
        if (post) post(s, grid);
        if (tune) tune(params, filter);
    };
}

SPlateLayout PlateLayout(int rows, int cols, std::vector<SPlateHole> holes)
{
    SPlateLayout spec;
    spec.rows = rows;
    spec.cols = cols;
    spec.holes = std::move(holes);
    return spec;
}

SPlateLayout With(SPlateLayout spec, float tiltDeg, float tiltAxisDeg, float noise, uint32_t seed = 1u)
{
    spec.tiltDeg = tiltDeg;
    spec.tiltAxisDeg = tiltAxisDeg;
    spec.noise = noise;
    spec.noiseSeed = seed;
    return spec;
}

bool IsMeasured(const SQorvPointXYZ& p) { return p.x != 0.0f || p.y != 0.0f || p.z != 0.0f; }

// Raises every measured cell with x above the given value: a second level of the part.
std::function<void(SPlateLayout&, std::vector<SQorvPointXYZ>&)> RaiseAbove(float x0, float dz)
{
    return [x0, dz](SPlateLayout&, std::vector<SQorvPointXYZ>& grid) {
        for (SQorvPointXYZ& p : grid)
            if (IsMeasured(p) && p.x > x0) p.z += dz;
    };
}

Builder Raw(int rows, int cols, std::function<SQorvPointXYZ(int r, int c)> cell)
{
    return [rows, cols, cell](int& outRows, int& outCols, std::vector<SQorvPointXYZ>& grid, STalvorParams&,
                              SHoleFilterParams&) {
        outRows = rows;
        outCols = cols;
        grid.resize(static_cast<size_t>(rows) * cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) grid[static_cast<size_t>(r) * cols + c] = cell(r, c);
    };
}

const std::vector<SPlateHole> kFourHoles = {
    {8.0f, 8.0f, 1.0f}, {22.0f, 9.0f, 1.5f}, {9.0f, 22.0f, 2.5f}, {22.5f, 22.5f, 3.5f}};

std::vector<SGoldenCase> GoldenCases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<SGoldenCase> cases = {
        {"flat_four_holes", Plate(PlateLayout(320, 320, kFourHoles))},
        {"flat_no_hole", Plate(PlateLayout(200, 200, {}))},
        {"flat_one_small_hole", Plate(PlateLayout(160, 160, {{8.0f, 8.0f, 0.8f}}))},
        {"flat_one_large_hole", Plate(PlateLayout(240, 240, {{12.0f, 12.0f, 5.5f}}))},
        {"hole_pattern",
         Plate([] {
             SPlateLayout s = PlateLayout(400, 300, {});
             AddHolePattern(s, 1.2f, 6.0f);
             return s;
         }())},
        {"rectangular_grid", Plate(PlateLayout(150, 420, {{7.0f, 10.0f, 2.0f}, {7.5f, 30.0f, 1.5f}}))},
        {"tilted_10_about_x", Plate(With(PlateLayout(320, 320, kFourHoles), 10.0f, 0.0f, 0.0f))},
        {"tilted_10_about_30", Plate(With(PlateLayout(320, 320, kFourHoles), 10.0f, 30.0f, 0.0f))},
        {"tilted_25", Plate(With(PlateLayout(300, 300, kFourHoles), 25.0f, 60.0f, 0.0f))},
        {"tilted_60_removed_by_normal", Plate(With(PlateLayout(200, 200, {{10.0f, 10.0f, 2.0f}}), 60.0f, 0.0f, 0.0f))},
        {"noise_small", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.01f, 7u))},
        {"noise_large", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.2f, 11u))},
        {"noise_and_tilt", Plate(With(PlateLayout(320, 320, kFourHoles), 6.0f, 45.0f, 0.03f, 5u))},
        {"pure_noise", Plate(With(PlateLayout(120, 120, {}), 0.0f, 0.0f, 3.0f, 3u))},
        {"slot", Plate(PlateLayout(300, 300, {{15.0f, 15.0f, 1.5f, 0.0f, 8.0f}}))},
        {"slot_and_hole", Plate(PlateLayout(300, 300, {{10.0f, 10.0f, 1.5f, 0.0f, 5.0f}, {20.0f, 20.0f, 2.0f}}))},
        {"blind_deep", Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 3.0f}, {21.0f, 20.0f, 2.0f}}))},
        {"blind_deep_depth_test",
         Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 3.0f}, {21.0f, 20.0f, 2.0f}}), nullptr,
               [](STalvorParams&, SHoleFilterParams& f) { f.minHoleDepth = 1.0f; })},
        {"blind_shallow", Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 1.5f}}))},
        {"two_levels", Plate(PlateLayout(320, 320, kFourHoles), RaiseAbove(15.0f, 5.0f))},
        {"two_levels_small_step", Plate(PlateLayout(320, 320, kFourHoles), RaiseAbove(15.0f, 0.6f))},
        {"holes_cut_by_edges",
         Plate(PlateLayout(250, 250, {{0.5f, 12.0f, 2.0f}, {12.0f, 24.5f, 2.0f}, {0.0f, 0.0f, 3.0f}, {12.0f, 12.0f, 1.5f}}))},
        {"smoothing_window_5", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.02f, 9u), nullptr,
                                         [](STalvorParams& p, SHoleFilterParams&) { p.angleSmoothWindow = 5; })},
        {"strict_limits",
         Plate(PlateLayout(320, 320, kFourHoles), nullptr, [](STalvorParams& p, SHoleFilterParams& f) {
             f.maxEccentricity = 0.05f;
             f.minQualityScore = 0.97f;
             p.minRadius = 1.2f;
             p.maxRadius = 3.0f;
         })},
        {"wide_margins", Plate(PlateLayout(320, 320, kFourHoles), nullptr, [](STalvorParams& p, SHoleFilterParams&) {
             p.exclusionMargin = 0;
             p.outerMargin = 40;
         })},
        {"all_zero", Raw(60, 60, [](int, int) { return ZeroPoint(); })},
        {"all_nan", Raw(40, 40, [nan](int, int) { return MakePoint(nan, nan, nan); })},
        {"inf_sprinkled",
         Plate(PlateLayout(200, 200, {{10.0f, 10.0f, 2.0f}}), [inf, nan](SPlateLayout&, std::vector<SQorvPointXYZ>& g) {
             for (size_t i = 0; i < g.size(); i += 97) g[i].z = (i % 2) ? inf : nan;
         })},
        {"tiny_2x2", Raw(2, 2, [](int r, int c) { return MakePoint(r * 0.1f, c * 0.1f, 1.0f); })},
        {"single_row", Raw(1, 500, [](int, int c) { return MakePoint(0.0f, c * 0.1f, 2.0f); })},
        {"single_column", Raw(500, 1, [](int r, int) { return MakePoint(r * 0.1f, 0.0f, 2.0f); })},
        {"checkerboard",
         Raw(80, 80, [](int r, int c) { return ((r + c) % 2) ? ZeroPoint() : MakePoint(r * 0.1f, c * 0.1f, 4.0f); })},
        {"staircase",
         Raw(200, 200, [](int r, int c) { return MakePoint(r * 0.1f, c * 0.1f, 1.5f * static_cast<float>(c / 25)); })},
        {"ridge_profile", Raw(150, 150, [](int r, int c) {
             const float y = c * 0.1f;
             return MakePoint(r * 0.1f, y, 5.0f - 0.5f * std::fabs(y - 7.5f));
         })},
    };
    return cases;
}

// Expected hashes, recorded from the straightforward build of the algorithm.
const std::vector<std::pair<std::string, uint64_t>> kExpected = {
#include "golden_hashes.inc"
};

TEST(Golden, EveryGeneratedGridGivesItsRecordedOutputs)
{
    const bool print = std::getenv("TALVOR_GOLDEN_PRINT") != nullptr;
    const std::vector<SGoldenCase> cases = GoldenCases();
    ASSERT_GE(cases.size(), 30u);
    for (const SGoldenCase& golden : cases) {
        const uint64_t hash = RunAndHash(golden);
        if (print) {
            std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", golden.name, hash);
            continue;
        }
        bool found = false;
        for (const auto& expected : kExpected) {
            if (expected.first != golden.name) continue;
            found = true;
            EXPECT_EQ(hash, expected.second) << golden.name;
        }
        EXPECT_TRUE(found) << "no recorded hash for " << golden.name;
    }
}

} // namespace
