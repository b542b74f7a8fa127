// The detection pipeline driver: planes, then per plane a masked grid, boundary clusters and hole fits.
#include "pipeline/pipeline.h"
#include "pipeline/masked_grid.h"

#include "boundary/boundary.h"
#include "fitting/fitting.h"
#include "planes/planes.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace {

// The fallback plane: the horizontal default plane holding every cell of the grid.
SPlane MakeFallbackPlane(int cellCount)
{
    SPlane fallback;
    fallback.indices.reserve(static_cast<size_t>(cellCount));
    for (int idx = 0; idx < cellCount; ++idx) fallback.indices.push_back(idx);
    fallback.pointCount = cellCount;
    fallback.normalAngle = 0.0f;
    return fallback;
}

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

    result->holeCount = 0;
    result->holes = nullptr;
    result->totalCandidates = 0;
    result->filteredOut = 0;
    int errCode = 0;
    const int cellCount = static_cast<int>(cellCount64);

    SRansacParams ransacParams;
    std::vector<SPlane> planes;
    SegmentPlanesRansac(points, rows, cols, &ransacParams, &planes, &errCode, kernelFamily);
    SNormalFilterParams normalParams;
    FilterPlanesByNormal(&planes, &normalParams, points, cellCount);

    if (planes.empty()) {
        std::cout << "[DetectMultipleHoles] No valid planes after filtering, "
                  << "processing entire point cloud" << std::endl;
        SPlane fallback = MakeFallbackPlane(cellCount);
        planes.push_back(SPlane(fallback));
    }

    NotifyPlanes(planes, cellCount, callbacks);

    std::vector<SHoleResult> allCandidateHoles;
    std::vector<SBoundaryPoint> allBoundaryPoints;
    int32_t totalCandidates = 0;
    int32_t filteredOut = 0;

    SMaskedGrid masked; // one buffer, rebuilt for each plane
    for (size_t k = 0; k < planes.size(); ++k) {
        const SPlane& plane = planes[k];
        std::cout << "[DetectMultipleHoles] Processing plane " << (k + 1) << "/" << planes.size() << " ("
                  << plane.pointCount << " points)" << std::endl;

        BuildMaskedGrid(points, rows, cols, plane, masked);
        const SQorvPointXYZ* maskedPoints = masked.cells.data();
        if (callbacks && callbacks->onMaskedCloud) {
            callbacks->onMaskedCloud(maskedPoints, rows, cols, static_cast<int>(k), callbacks->userData);
        }

        std::vector<SBoundaryPoint> boundaryPoints;
        ClusterList clusters;
        if (ExtractBoundaryClustersInBox(maskedPoints, rows, cols, masked.box, params, boundaryPoints, clusters,
                                         &errCode, callbacks, kernelFamily) != 0) {
            continue;
        }
        allBoundaryPoints.insert(allBoundaryPoints.end(), boundaryPoints.begin(), boundaryPoints.end());
        totalCandidates += static_cast<int32_t>(clusters.size());

        FilterClusterOutliers(boundaryPoints, clusters);
        NotifyClusters(boundaryPoints, clusters, callbacks);

        const int boundaryCount = static_cast<int>(boundaryPoints.size());
        for (const std::vector<int>& cluster : clusters) {
            std::vector<SBoundaryPoint> clusterPoints;
            for (int idx : cluster) {
                if (idx >= 0 && idx < boundaryCount) clusterPoints.push_back(boundaryPoints[idx]);
            }
            if (clusterPoints.empty()) continue;

            SHoleResult hole;
            if (FitHoleFromCluster(maskedPoints, points, rows, cols, clusterPoints, &params, &filterParams,
                                   &hole, &errCode, callbacks) != 0) {
                ++filteredOut;
                continue;
            }
            allCandidateHoles.push_back(hole);
            if (callbacks && callbacks->onHole) {
                callbacks->onHole(&hole, static_cast<int>(allCandidateHoles.size()) - 1, callbacks->userData);
            }
        }
    }

    if (callbacks && callbacks->onBoundaryPoints) {
        callbacks->onBoundaryPoints(allBoundaryPoints.empty() ? nullptr : allBoundaryPoints.data(),
                                    static_cast<int>(allBoundaryPoints.size()), callbacks->userData);
    }

    result->totalCandidates = totalCandidates;
    result->filteredOut = filteredOut;
    if (allCandidateHoles.empty()) return kErrNoHole;

    const int holeCount = static_cast<int>(allCandidateHoles.size());
    SHoleResult* holes = new SHoleResult[holeCount];
    for (int i = 0; i < holeCount; ++i) holes[i] = allCandidateHoles[i];
    result->holeCount = holeCount;
    result->holes = holes;
    return 0;
}
