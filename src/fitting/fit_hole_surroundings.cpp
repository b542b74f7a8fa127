// First phase of hole fitting: the ring of plane points around a cluster, the reference plane through it,
// the boundary point filter against that plane, the residual check and the projection into the plane.
#include "fitting/fitting.h"

#include "core/console.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kMinFitPoints = 5;
constexpr float kBasisSeedLimit = 0.9f;

// Grid box of the boundary points, clamped to the grid.
void ComputeInnerBox(const std::vector<SBoundaryPoint>& boundary, int rows, int cols, SHoleFrame& frame)
{
    // Starting from the opposite extremes lets the first point set all four bounds.
    int minRow = INT_MAX;
    int maxRow = INT_MIN;
    int minCol = INT_MAX;
    int maxCol = INT_MIN;
    for (const SBoundaryPoint& bp : boundary) {
        minRow = std::min(minRow, bp.row);
        maxRow = std::max(maxRow, bp.row);
        minCol = std::min(minCol, bp.col);
        maxCol = std::max(maxCol, bp.col);
    }
    // The loops that later walk this box index the grid directly, so the clamp is what keeps them
    // inside it.
    frame.innerMinRow = std::max(0, minRow);
    frame.innerMaxRow = std::min(rows - 1, maxRow);
    frame.innerMinCol = std::max(0, minCol);
    frame.innerMaxCol = std::min(cols - 1, maxCol);
}

// Calls visit(point) for each valid point of the plane's cells (those inPlane accepts; the others hold the
// zero point of the masked grid, never valid) inside the box grown by outerMargin and outside the box grown
// by exclusionMargin, row by row. The grown boxes are formed in 64 bits so that no margin overflows; the outer box is clamped to the grid, so a
// margin beyond the grid costs no more than one that reaches its edge.
template <typename InPlane, typename Visit>
void VisitRingCells(const SQorvPointXYZ* points, InPlane inPlane, int rows, int cols, const SHoleFrame& frame,
                    const STalvorParams& params, Visit visit)
{
    const int64_t outerMargin = params.outerMargin;
    const int64_t exclusionMargin = params.exclusionMargin;
    const int64_t outerMinRow = std::max<int64_t>(0, frame.innerMinRow - outerMargin);
    const int64_t outerMaxRow = std::min<int64_t>(rows - 1, frame.innerMaxRow + outerMargin);
    const int64_t outerMinCol = std::max<int64_t>(0, frame.innerMinCol - outerMargin);
    const int64_t outerMaxCol = std::min<int64_t>(cols - 1, frame.innerMaxCol + outerMargin);
    const int64_t exclMinRow = frame.innerMinRow - exclusionMargin;
    const int64_t exclMaxRow = frame.innerMaxRow + exclusionMargin;
    const int64_t exclMinCol = frame.innerMinCol - exclusionMargin;
    const int64_t exclMaxCol = frame.innerMaxCol + exclusionMargin;

    for (int64_t r = outerMinRow; r <= outerMaxRow; ++r) {
        for (int64_t c = outerMinCol; c <= outerMaxCol; ++c) {
            if (r >= exclMinRow && r <= exclMaxRow && c >= exclMinCol && c <= exclMaxCol) continue;
            const int64_t idx = r * cols + c;
            if (!inPlane(idx)) continue;
            const SQorvPointXYZ& p = points[idx];
            if (IsValidPoint(p)) visit(p);
        }
    }
}

// The same over a plane's cells, with the cell test picked once.
template <typename Visit>
void VisitRing(const SPlaneCells& maskedCells, int rows, int cols, const SHoleFrame& frame,
               const STalvorParams& params, Visit visit)
{
    if (!maskedCells.planeBits) {
        VisitRingCells(maskedCells.points, SEveryCellTest{}, rows, cols, frame, params, visit);
        return;
    }
    VisitRingCells(maskedCells.points, SCellBitTest{maskedCells.planeBits}, rows, cols, frame, params, visit);
}

// The ring's plane sums. The ring itself is kept only for onExpandedPoints, which receives it: counted
// first, so that its array is allocated once at its final size. Without that callback no ring array is
// made, however large the margins.
SHeightPlaneSums GatherRingSums(const SPlaneCells& maskedCells, int rows, int cols,
                                const std::vector<SBoundaryPoint>& extremePoints, const SHoleFrame& frame,
                                const STalvorParams& params, const STalvorDebugCallbacks* callbacks)
{
    SHeightPlaneSums sums;
    if (!callbacks || !callbacks->onExpandedPoints) {
        VisitRing(maskedCells, rows, cols, frame, params, [&sums](const SQorvPointXYZ& p) { sums.Add(p); });
        return sums;
    }
    size_t ringCount = 0;
    VisitRing(maskedCells, rows, cols, frame, params, [&ringCount](const SQorvPointXYZ&) { ++ringCount; });
    std::vector<SQorvPointXYZ> expandedPoints;
    expandedPoints.reserve(ringCount);
    VisitRing(maskedCells, rows, cols, frame, params, [&expandedPoints, &sums](const SQorvPointXYZ& p) {
        expandedPoints.push_back(p);
        sums.Add(p);
    });
    callbacks->onExpandedPoints(extremePoints.data(), static_cast<int>(extremePoints.size()),
                                expandedPoints.empty() ? nullptr : expandedPoints.data(),
                                static_cast<int>(expandedPoints.size()), callbacks->userData);
    return sums;
}

// Reference plane through the ring; left invalid when the ring is too small or singular.
void SolveReferencePlane(const SHeightPlaneSums& ring, SHoleFrame& frame)
{
    SHeightPlane plane;
    if (!SolveHeightPlane(ring, plane)) return;
    frame.planeA = plane.a;
    frame.planeB = plane.b;
    frame.planeC = plane.c;
    frame.refPlaneNorm = std::sqrt(plane.a * plane.a + plane.b * plane.b + 1.0);
    frame.refPlaneValid = true;
    ComputeHeightPlaneNormal(plane, frame.normal);
}

// Keeps the boundary points within maxPlaneResidual of the reference plane. Returns false (after its FAILED
// line) when fewer than kMinFitPoints remain.
bool FilterByReferencePlane(const std::vector<SBoundaryPoint>& extremePoints, const SHoleFrame& frame,
                            float maxPlaneResidual, std::vector<SBoundaryPoint>& filtered)
{
    if (!frame.refPlaneValid) {
        SConsoleLine() << "    [DIAG EP] reference plane unavailable, skip extreme point plane filtering";
        return true;
    }
    auto planeDist = [&frame](const SQorvPointXYZ& p) {
        const double x = p.x;
        const double y = p.y;
        const double z = p.z;
        return std::fabs(((frame.planeA * x + frame.planeB * y) - z) + frame.planeC) / frame.refPlaneNorm;
    };
    std::vector<SBoundaryPoint> planeInlierExtremePoints;
    planeInlierExtremePoints.reserve(extremePoints.size());
    for (const SBoundaryPoint& bp : extremePoints) {
        if (planeDist(bp.point) <= static_cast<double>(maxPlaneResidual)) planeInlierExtremePoints.push_back(bp);
    }
    SConsoleLine() << "    [DIAG EP] planeInliers=" << planeInlierExtremePoints.size() << "/"
                   << extremePoints.size() << " (threshold=" << maxPlaneResidual << ")";
    if (planeInlierExtremePoints.size() < static_cast<size_t>(kMinFitPoints)) {
        SConsoleLine() << "    -> FAILED: plane-filtered extreme points " << planeInlierExtremePoints.size()
                       << " < 5";
        return false;
    }
    filtered = std::move(planeInlierExtremePoints);
    return true;
}

// False when the points leave their own best plane by more than maxPlaneResidual. A plane that cannot be
// fitted skips the check.
bool PassesPlaneResidual(const std::vector<SQorvPointXYZ>& clusterPoints, float maxPlaneResidual)
{
    float epNormal[3] = {0.0f, 0.0f, 0.0f};
    float epD = 0.0f;
    int epErrCode = 0;
    if (FitPlaneSvd(clusterPoints.data(), static_cast<int>(clusterPoints.size()), epNormal, &epD, &epErrCode) != 0)
        return true;
    float planeResidual = 0.0f;
    for (const SQorvPointXYZ& p : clusterPoints) {
        const float dist = std::fabs(epNormal[0] * p.x + epNormal[1] * p.y + epNormal[2] * p.z + epD);
        if (dist > planeResidual) planeResidual = dist;
    }
    SConsoleLine() << "    [DIAG P0] planeResidual=" << planeResidual << " (threshold=" << maxPlaneResidual << ")";
    return !(planeResidual > maxPlaneResidual);
}

// Orthonormal in-plane axes from the normal, the centroid, and the points in those axes about the centroid.
void ProjectIntoPlane(SHoleFrame& frame)
{
    const float* n = frame.normal;
    float s[3] = {1.0f, 0.0f, 0.0f};
    if (!(std::fabs(n[0]) < kBasisSeedLimit)) {
        s[0] = 0.0f;
        s[1] = 1.0f;
    }
    const float sDotN = s[0] * n[0] + s[1] * n[1] + s[2] * n[2];
    const float t[3] = {s[0] - sDotN * n[0], s[1] - sDotN * n[1], s[2] - sDotN * n[2]};
    const float tLength = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    float* u = frame.basisU;
    u[0] = t[0] / tLength;
    u[1] = t[1] / tLength;
    u[2] = t[2] / tLength;
    float* v = frame.basisV;
    v[0] = n[1] * u[2] - n[2] * u[1];
    v[1] = n[2] * u[0] - n[0] * u[2];
    v[2] = n[0] * u[1] - n[1] * u[0];

    const int clusterCount = static_cast<int>(frame.clusterPoints.size());
    ComputeFloatCentroid(frame.clusterPoints.data(), clusterCount, frame.centroid[0], frame.centroid[1],
                         frame.centroid[2]);

    frame.projectedPoints.assign(frame.clusterPoints.size(), SQorvPointXYZ{{0.0f, 0.0f, 0.0f, 0.0f}});
    for (size_t i = 0; i < frame.clusterPoints.size(); ++i) {
        const SQorvPointXYZ& p = frame.clusterPoints[i];
        const float q[3] = {p.x - frame.centroid[0], p.y - frame.centroid[1], p.z - frame.centroid[2]};
        frame.projectedPoints[i].x = q[0] * u[0] + q[1] * u[1] + q[2] * u[2];
        frame.projectedPoints[i].y = q[0] * v[0] + q[1] * v[1] + q[2] * v[2];
    }
}

} // namespace

bool BuildHoleFrame(const SPlaneCells& maskedCells, int rows, int cols,
                    const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                    const SHoleFilterParams* filterParams, const STalvorDebugCallbacks* callbacks,
                    SHoleFrame& frame)
{
    std::vector<SBoundaryPoint> filteredExtremePoints = extremePoints;
    ComputeInnerBox(filteredExtremePoints, rows, cols, frame);

    const SHeightPlaneSums ringSums =
        GatherRingSums(maskedCells, rows, cols, extremePoints, frame, *params, callbacks);
    SolveReferencePlane(ringSums, frame);
    if (!FilterByReferencePlane(extremePoints, frame, filterParams->maxPlaneResidual, filteredExtremePoints))
        return false;

    frame.clusterPoints.clear();
    frame.clusterPoints.reserve(filteredExtremePoints.size());
    for (const SBoundaryPoint& bp : filteredExtremePoints) frame.clusterPoints.push_back(bp.point);

    if (!PassesPlaneResidual(frame.clusterPoints, filterParams->maxPlaneResidual)) return false;

    ProjectIntoPlane(frame);
    return true;
}
