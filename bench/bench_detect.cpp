// Benchmarks: the whole detection on synthetic plates of several sizes, and each stage on its own.
// Items processed are grid points (cluster points for the fit), so the report shows points per second.
#include "bench_plate.h"

#include "boundary/boundary.h"
#include "fitting/fitting.h"
#include "pipeline/pipeline.h"
#include "planes/planes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {


// One plate with what the stages need: its first plane's masked grid and that plane's first cluster.
struct SStageInputs {
    int rows = 0;
    int cols = 0;
    std::vector<SQorvPointXYZ> points;
    // Uses the same cell numbering as points, so one index addresses the same cell in both grids.
    std::vector<SQorvPointXYZ> maskedPoints;
    // Copies of the boundary points, not indices. Stays empty when the extraction fails or leaves
    // no cluster, which the fit benchmark checks before it starts.
    std::vector<SBoundaryPoint> clusterPoints;
};

// Runs the stages in order, each on the output of the one before, so a stage benchmark can call
// this once ahead of its loop and keep the preparation out of its figures.
SStageInputs MakeStageInputs(int size, int plate)
{
    CSilentCout silence;
    SStageInputs in;
    in.rows = size;
    in.cols = size;
    in.points = MakeSyntheticPlate(MakeBenchPlateLayout(size, plate));
    const int cellCount = size * size;

    SRansacParams ransacParams;
    SNormalFilterParams normalParams;
    std::vector<SPlane> planes;
    int errCode = 0;
    SegmentPlanesRansac(in.points.data(), size, size, &ransacParams, &planes, &errCode);
    FilterPlanesByNormal(&planes, &normalParams, in.points.data(), cellCount);

    // The masked grid as the driver builds it: the plane's cells, the zero point elsewhere.
    in.maskedPoints.assign(static_cast<size_t>(cellCount), SQorvPointXYZ{});
    // With no plane left, the whole grid takes the place of the masked one, so the later stages
    // still have input.
    if (planes.empty()) {
        in.maskedPoints = in.points;
    } else {
        // Plane indices are cell numbers in the size x size grid. At size 512 the indices 0 to
        // 262143 are copied, and the range check drops others instead of writing outside the grid.
        for (int32_t idx : planes.front().indices)
            if (idx >= 0 && idx < cellCount) in.maskedPoints[idx] = in.points[idx];
    }

    const STalvorParams params = SampleDetectionParams();
    std::vector<SBoundaryPoint> boundaryPoints;
    ClusterList clusters;
    // A return code of 0 counts as success; on another code clusterPoints keeps its empty default.
    if (ExtractBoundaryClusters(in.maskedPoints.data(), size, size, params, boundaryPoints, clusters, &errCode,
                                nullptr, nullptr, nullptr) == 0) {
        // Has to come before the size is read and the first cluster is picked, as both lists are
        // handed to it and the code below works on what it leaves.
        FilterClusterOutliers(boundaryPoints, clusters);
        const int boundaryCount = static_cast<int>(boundaryPoints.size());
        if (!clusters.empty())
            for (int idx : clusters.front())
                if (idx >= 0 && idx < boundaryCount) in.clusterPoints.push_back(boundaryPoints[idx]);
    }
    return in;
}

// The plate is made before the loop, so the time covers the detection call and the release of its
// hole array.
void BM_DetectMultipleHoles(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const std::vector<SQorvPointXYZ> points =
        MakeSyntheticPlate(MakeBenchPlateLayout(size, static_cast<int>(state.range(1))));
    const STalvorParams params = SampleDetectionParams();
    const SHoleFilterParams filter = SampleAcceptanceLimits();
    CSilentCout silence;
    int holeCount = 0;
    for (auto _ : state) {
        // Zeroed on every pass, so holes is null unless the call sets it, and delete[] on null
        // does nothing.
        SMultiHoleResult result{};
        benchmark::DoNotOptimize(DetectMultipleHoles(points.data(), size, size, params, filter, &result, nullptr));
        holeCount = result.holeCount;
        // The caller owns the hole array; without this, memory use would grow with the iteration
        // count.
        delete[] result.holes;
    }
    // At size 2048 one iteration counts 4,194,304 items, the empty cells of the holes included.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(size) * size);
    state.counters["holes"] = holeCount;
}
// Second argument: the plate (0 the hole pattern, 1 eight holes).
BENCHMARK(BM_DetectMultipleHoles)
    ->Args({256, kPlateHolePattern})
    ->Args({512, kPlateHolePattern})
    ->Args({1024, kPlateHolePattern})
    ->Args({2048, kPlateHolePattern})
    ->Args({2048, kPlateEightHoles})
    ->Unit(benchmark::kMillisecond);

void BM_SegmentPlanesRansac(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const std::vector<SQorvPointXYZ> points =
        MakeSyntheticPlate(MakeBenchPlateLayout(size, static_cast<int>(state.range(1))));
    const SRansacParams ransacParams;
    CSilentCout silence;
    for (auto _ : state) {
        // A new list per pass keeps the planes of an earlier pass out of the call; creating and
        // freeing it is part of the measured time.
        std::vector<SPlane> planes;
        int errCode = 0;
        benchmark::DoNotOptimize(SegmentPlanesRansac(points.data(), size, size, &ransacParams, &planes, &errCode));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(size) * size);
}
BENCHMARK(BM_SegmentPlanesRansac)
    ->Args({512, kPlateHolePattern})
    ->Args({1024, kPlateHolePattern})
    ->Args({2048, kPlateEightHoles})
    ->Unit(benchmark::kMillisecond);

void BM_ExtractBoundaryClusters(benchmark::State& state)
{
    // The preparation already runs one untimed extraction on this masked grid to find the cluster,
    // which this benchmark leaves unused.
    const SStageInputs in = MakeStageInputs(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const STalvorParams params = SampleDetectionParams();
    CSilentCout silence;
    for (auto _ : state) {
        std::vector<SBoundaryPoint> boundaryPoints;
        ClusterList clusters;
        int errCode = 0;
        benchmark::DoNotOptimize(ExtractBoundaryClusters(in.maskedPoints.data(), in.rows, in.cols, params,
                                                         boundaryPoints, clusters, &errCode, nullptr, nullptr,
                                                         nullptr));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.rows) * in.cols);
}
BENCHMARK(BM_ExtractBoundaryClusters)
    ->Args({512, kPlateHolePattern})
    ->Args({1024, kPlateHolePattern})
    ->Args({2048, kPlateEightHoles})
    ->Unit(benchmark::kMillisecond);

void BM_FitHoleFromCluster(benchmark::State& state)
{
    const SStageInputs in = MakeStageInputs(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Reports an error instead of a meaningless time for an empty cluster; SkipWithError does not
    // leave the function, so the return is needed.
    if (in.clusterPoints.empty()) {
        state.SkipWithError("the plate gave no cluster to fit");
        return;
    }
    const STalvorParams params = SampleDetectionParams();
    const SHoleFilterParams filter = SampleAcceptanceLimits();
    CSilentCout silence;
    for (auto _ : state) {
        SHoleResult hole;
        int errCode = 0;
        benchmark::DoNotOptimize(FitHoleFromCluster(in.maskedPoints.data(), in.points.data(), in.rows, in.cols,
                                                    in.clusterPoints, &params, &filter, &hole, &errCode, nullptr));
    }
    // Items are the points of one cluster here, so this rate does not compare with the grid-point
    // rates of the other benchmarks.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.clusterPoints.size()));
    state.counters["clusterPoints"] = static_cast<double>(in.clusterPoints.size());
}
BENCHMARK(BM_FitHoleFromCluster)->Args({512, kPlateHolePattern})->Unit(benchmark::kMicrosecond);

} // namespace

// Stands outside the unnamed namespace because the macro defines main, which must be global.
BENCHMARK_MAIN();
