// The detection pipeline driver: planes, then per plane a masked grid, boundary clusters and hole fits.
#include "pipeline/pipeline.h"
#include "pipeline/masked_grid.h"

#include "boundary/boundary.h"
#include "core/console.h"
#include "fitting/fitting.h"
#include "planes/planes.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The fallback plane: the horizontal default plane holding every cell of the grid.
SPlane MakeFallbackPlane(int cellCount)
{
    // The default constructor supplies the normal (0, 0, 1) and offset 0. Empty cells are listed
    // as well, so the masked grid built from this plane equals the input grid.
    SPlane fallback;
    fallback.indices.reserve(static_cast<size_t>(cellCount));
    for (int idx = 0; idx < cellCount; ++idx) fallback.indices.push_back(idx);
    fallback.pointCount = cellCount;
    fallback.normalAngle = 0.0f;
    return fallback;
}

// The records borrow each plane's index array instead of copying it, so the plane list must not
// change while the callback runs.
void NotifyPlanes(const std::vector<SPlane>& planes, int cellCount, const STalvorDebugCallbacks* callbacks)
{
    if (!callbacks || !callbacks->onPlanes) return;
    std::vector<SPlaneInfo> planeInfos(planes.size(), SPlaneInfo{});
    for (size_t i = 0; i < planes.size(); ++i) {
        const SPlane& plane = planes[i];
        planeInfos[i].a = plane.a;
        planeInfos[i].b = plane.b;
        planeInfos[i].c = plane.c;
        planeInfos[i].pointCount = plane.pointCount;
        // A plane whose index list was pruned to nothing has no first entry to point at.
        planeInfos[i].indices = plane.indices.empty() ? nullptr : plane.indices.data();
        planeInfos[i].normalAngle = plane.normalAngle;
    }
    callbacks->onPlanes(planeInfos.data(), static_cast<int>(planeInfos.size()), cellCount, callbacks->userData);
}

// What the per-plane steps gather over the whole call.
struct SDetectionTally {
    std::vector<SHoleResult> allCandidateHoles; // accepted holes, in acceptance order
    std::vector<SBoundaryPoint> allBoundaryPoints; // boundary points of every plane whose extraction succeeded
    int32_t totalCandidates = 0; // clusters before the outlier filter
    int32_t filteredOut = 0;     // rejected fits
};

// Plane segmentation and the normal filter with the stages' own defaults; when no plane remains, one fallback
// plane holding every cell of the grid.
std::vector<SPlane> FindPlanes(const SQorvPointXYZ* points, int rows, int cols, int cellCount, int* errCode,
                               EKernel kernelFamily)
{
    SRansacParams ransacParams;
    std::vector<SPlane> planes;
    SegmentPlanesRansac(points, rows, cols, &ransacParams, &planes, errCode, kernelFamily);
    SNormalFilterParams normalParams;
    FilterPlanesByNormal(&planes, &normalParams, points, cellCount);

    if (planes.empty()) {
        SConsoleLine() << "[DetectMultipleHoles] No valid planes after filtering, "
                       << "processing entire point cloud";
        planes.push_back(MakeFallbackPlane(cellCount));
    }
    return planes;
}

// The plane's masked grid; its copy is made only to be handed to onMaskedCloud.
void PreparePlaneMaskedGrid(const SQorvPointXYZ* points, int rows, int cols, const SPlane& plane, int planeIndex,
                            const STalvorDebugCallbacks* callbacks, SMaskedGrid& masked)
{
    const bool copyCells = callbacks && callbacks->onMaskedCloud;
    BuildMaskedGrid(points, rows, cols, plane, copyCells, masked);
    if (copyCells) callbacks->onMaskedCloud(masked.cells.data(), rows, cols, planeIndex, callbacks->userData);
}

// Boundary points and clusters of one masked grid, scanned within the plane's box; the points join the tally
// and the clusters count as candidates before the outlier filter trims them. False when the extraction fails.
bool ExtractPlaneClusters(const SPlaneCells& maskedCells, const SCellBox& box, int rows, int cols,
                          const STalvorParams& params, const STalvorDebugCallbacks* callbacks, EKernel kernelFamily,
                          int* errCode, std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters,
                          SDetectionTally& tally)
{
    if (ExtractBoundaryClustersInBox(maskedCells, rows, cols, box, params, boundaryPoints, clusters, errCode,
                                     callbacks, kernelFamily) != 0) {
        return false;
    }
    tally.allBoundaryPoints.insert(tally.allBoundaryPoints.end(), boundaryPoints.begin(), boundaryPoints.end());
    tally.totalCandidates += static_cast<int32_t>(clusters.size());

    FilterClusterOutliers(boundaryPoints, clusters);
    NotifyClusters(boundaryPoints, clusters, callbacks);
    return true;
}

// One hole fit per cluster that has a boundary point; accepted holes join the tally and fire onHole.
void FitPlaneClusters(const SPlaneCells& maskedCells, const SQorvPointXYZ* points, int rows,
                      int cols, const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                      const STalvorParams& params, const SHoleFilterParams& filterParams,
                      const STalvorDebugCallbacks* callbacks, int* errCode, SDetectionTally& tally)
{
    const int boundaryCount = static_cast<int>(boundaryPoints.size());
    for (const std::vector<int>& cluster : clusters) {
        std::vector<SBoundaryPoint> clusterPoints;
        for (int idx : cluster) {
            if (idx >= 0 && idx < boundaryCount) clusterPoints.push_back(boundaryPoints[idx]);
        }
        if (clusterPoints.empty()) continue;

        SHoleResult hole;
        if (FitHoleFromCluster(maskedCells, points, rows, cols, clusterPoints, &params, &filterParams,
                               &hole, errCode, callbacks) != 0) {
            ++tally.filteredOut;
            continue;
        }
        tally.allCandidateHoles.push_back(hole);
        if (callbacks && callbacks->onHole) {
            callbacks->onHole(&hole, static_cast<int>(tally.allCandidateHoles.size()) - 1, callbacks->userData);
        }
    }
}

// Fires onBoundaryPoints, writes the counters and hands the accepted holes over in a new array.
int FinishDetection(const SDetectionTally& tally, SMultiHoleResult* result, const STalvorDebugCallbacks* callbacks)
{
    const std::vector<SBoundaryPoint>& allBoundaryPoints = tally.allBoundaryPoints;
    if (callbacks && callbacks->onBoundaryPoints) {
        callbacks->onBoundaryPoints(allBoundaryPoints.empty() ? nullptr : allBoundaryPoints.data(),
                                    static_cast<int>(allBoundaryPoints.size()), callbacks->userData);
    }

    result->totalCandidates = tally.totalCandidates;
    result->filteredOut = tally.filteredOut;
    if (tally.allCandidateHoles.empty()) return kErrNoHole;

    const int holeCount = static_cast<int>(tally.allCandidateHoles.size());
    SHoleResult* holes = new SHoleResult[holeCount];
    for (int i = 0; i < holeCount; ++i) holes[i] = tally.allCandidateHoles[i];
    result->holeCount = holeCount;
    result->holes = holes;
    return 0;
}

// The detection over arguments that have passed the checks: the result record is zeroed, then filled.
int RunDetection(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                 const SHoleFilterParams& filterParams, SMultiHoleResult* result,
                 const STalvorDebugCallbacks* callbacks, EKernel kernelFamily)
{
    result->holeCount = 0;
    result->holes = nullptr;
    result->totalCandidates = 0;
    result->filteredOut = 0;
    int errCode = 0;
    const int cellCount = rows * cols;

    const std::vector<SPlane> planes = FindPlanes(points, rows, cols, cellCount, &errCode, kernelFamily);
    NotifyPlanes(planes, cellCount, callbacks);

    SDetectionTally tally;
    SMaskedGrid masked; // one record, reused from plane to plane
    for (size_t k = 0; k < planes.size(); ++k) {
        const SPlane& plane = planes[k];
        SConsoleLine() << "[DetectMultipleHoles] Processing plane " << (k + 1) << "/" << planes.size() << " ("
                       << plane.pointCount << " points)";

        PreparePlaneMaskedGrid(points, rows, cols, plane, static_cast<int>(k), callbacks, masked);
        const SPlaneCells maskedCells = MaskedGridCells(points, masked);
        std::vector<SBoundaryPoint> boundaryPoints;
        ClusterList clusters;
        if (!ExtractPlaneClusters(maskedCells, masked.box, rows, cols, params, callbacks, kernelFamily, &errCode,
                                  boundaryPoints, clusters, tally)) {
            continue;
        }
        FitPlaneClusters(maskedCells, points, rows, cols, boundaryPoints, clusters, params, filterParams,
                         callbacks, &errCode, tally);
    }
    return FinishDetection(tally, result, callbacks);
}

} // namespace

int DetectMultipleHoles(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                        const SHoleFilterParams& filterParams, SMultiHoleResult* result,
                        const STalvorDebugCallbacks* callbacks)
{
    return DetectHolesWithKernel(points, rows, cols, params, filterParams, result, callbacks, SelectKernel());
}

int DetectHolesWithKernel(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                          const SHoleFilterParams& filterParams, SMultiHoleResult* result,
                          const STalvorDebugCallbacks* callbacks, EKernel kernelFamily)
{
    if (!points || rows < 1 || cols < 1 || !result) return kErrInvalidArgs;
    // The cell count must fit the int that every stage indexes with.
    const int64_t cellCount64 = static_cast<int64_t>(rows) * static_cast<int64_t>(cols);
    if (cellCount64 > std::numeric_limits<int32_t>::max()) return kErrInvalidArgs;

    // Every working array belongs to the call and is released on the way out; the hole array is allocated
    // last, after which nothing throws. So a failure leaves nothing behind but the zeroed record, which gets
    // the caller's values back.
    const SMultiHoleResult callerRecord = *result;
    try {
        return RunDetection(points, rows, cols, params, filterParams, result, callbacks, kernelFamily);
    } catch (...) {
        *result = callerRecord;
        return kErrOutOfMemory;
    }
}
