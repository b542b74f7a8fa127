// Batch hole fitting: every cluster of one plane fitted directly in the grid's x and y, with height, normal
// and depth from a least-squares plane through a ring of grid points around the fitted circle.
#include "fitting/batch_fitting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMinFitPoints = 5;              // fewest indices and fewest cluster points for a fit
constexpr float kCircularityMaxRatio = 0.4f;  // largest std / mean of the centroid distances
constexpr float kMinMeanDistance = 1e-10f;    // a smaller mean distance is a degenerate cluster
constexpr float kDegenerateRatio = 999.0f;    // roundness ratio of a degenerate cluster
constexpr int kRingBoxMargin = 5;             // grid cells added around the cluster's box for the ring
constexpr size_t kMinRingPoints = 3;
constexpr float kDegreesPerHalfTurn = 180.0f;
constexpr float kPi = 3.1415927f;
constexpr float kFullTurnDegrees = 360.0f;

// Grid box of the cluster, grown by kRingBoxMargin and clamped to the grid.
struct SRingBox {
    int minRow;
    int maxRow;
    int minCol;
    int maxCol;
};

bool IsInRange(int index, const std::vector<SBoundaryPoint>& boundaryPoints)
{
    return index >= 0 && index < static_cast<int>(boundaryPoints.size());
}

// Spread of the distances to the points' centroid relative to their mean.
float ComputeRoundnessRatio(const std::vector<SQorvPointXYZ>& clusterPoints)
{
    const float n = static_cast<float>(clusterPoints.size());
    float mx, my, mz;
    ComputeFloatCentroid(clusterPoints.data(), static_cast<int>(clusterPoints.size()), mx, my, mz);
    float sumD = 0.0f;
    float sumD2 = 0.0f;
    for (const SQorvPointXYZ& p : clusterPoints) {
        const float dx = p.x - mx;
        const float dy = p.y - my;
        const float d = std::sqrt(dx * dx + dy * dy);
        sumD += d;
        sumD2 += d * d;
    }
    const float mean = sumD / n;
    float variance = sumD2 / n - mean * mean;
    if (variance < 0.0f) variance = 0.0f;
    const float stdDev = std::sqrt(variance);
    return mean > kMinMeanDistance ? stdDev / mean : kDegenerateRatio;
}

// Root mean square of (distance to the centre - radius).
float ComputeRadiusSpread(const std::vector<SQorvPointXYZ>& clusterPoints, float cx, float cy, float radius)
{
    float sum = 0.0f;
    for (const SQorvPointXYZ& p : clusterPoints) {
        const float dx = p.x - cx;
        const float dy = p.y - cy;
        const float diff = std::sqrt(dx * dx + dy * dy) - radius;
        sum += diff * diff;
    }
    return std::sqrt(sum / static_cast<float>(clusterPoints.size()));
}

// Largest minus smallest polar angle about the centre, in degrees from 0 to 360.
float ComputeAngularSpan(const std::vector<SQorvPointXYZ>& clusterPoints, float cx, float cy)
{
    float minAngle = kFullTurnDegrees;
    float maxAngle = 0.0f;
    for (const SQorvPointXYZ& p : clusterPoints) {
        float angle = std::atan2(p.y - cy, p.x - cx) * kDegreesPerHalfTurn / kPi;
        if (angle < 0.0f) angle += kFullTurnDegrees;
        if (angle < minAngle) minAngle = angle;
        if (angle > maxAngle) maxAngle = angle;
    }
    return maxAngle - minAngle;
}

SRingBox ComputeRingBox(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& cluster,
                        int rows, int cols)
{
    int minRow = std::numeric_limits<int>::max();
    int maxRow = std::numeric_limits<int>::min();
    int minCol = std::numeric_limits<int>::max();
    int maxCol = std::numeric_limits<int>::min();
    for (int index : cluster) {
        if (!IsInRange(index, boundaryPoints)) continue;
        const SBoundaryPoint& bp = boundaryPoints[index];
        minRow = std::min(minRow, bp.row);
        maxRow = std::max(maxRow, bp.row);
        minCol = std::min(minCol, bp.col);
        maxCol = std::max(maxCol, bp.col);
    }
    // Grown in 64 bits so that extreme row or column values cannot overflow.
    SRingBox box;
    auto grownLow = [](long long low) { return static_cast<int>(std::max(0LL, low - kRingBoxMargin)); };
    auto grownHigh = [](long long high, long long count) {
        return static_cast<int>(std::min(count - 1, high + kRingBoxMargin));
    };
    box.minRow = grownLow(minRow);
    box.maxRow = grownHigh(maxRow, rows);
    box.minCol = grownLow(minCol);
    box.maxCol = grownHigh(maxCol, cols);
    return box;
}

// Grid points of the box with a finite z whose distance to the centre lies within [inner, outer].
std::vector<SQorvPointXYZ> GatherRingPoints(const SQorvPointXYZ* points, int cols, const SRingBox& box, float cx,
                                            float cy, float inner, float outer)
{
    std::vector<SQorvPointXYZ> expandedPoints;
    for (int r = box.minRow; r <= box.maxRow; ++r) {
        for (int c = box.minCol; c <= box.maxCol; ++c) {
            const SQorvPointXYZ& p = points[static_cast<size_t>(r) * static_cast<size_t>(cols) + c];
            if (!std::isfinite(p.z)) continue;
            const float dx = p.x - cx;
            const float dy = p.y - cy;
            const float dist = std::sqrt(dx * dx + dy * dy);
            if (dist >= inner && dist <= outer) expandedPoints.push_back(p);
        }
    }
    return expandedPoints;
}

// Height, normal and depth of the hole from the plane z = a*x + b*y + c through the ring points.
void ApplyRingPlane(const std::vector<SQorvPointXYZ>& ring, const std::vector<SQorvPointXYZ>& clusterPoints,
                    SHoleResult& hole)
{
    auto setFlatNormal = [&hole]() {
        hole.normal[0] = 0.0f;
        hole.normal[1] = 0.0f;
        hole.normal[2] = 1.0f;
    };
    if (ring.size() < kMinRingPoints) {
        hole.depth = 0.0f;
        setFlatNormal();
        return;
    }

    SHeightPlane plane;
    if (SolveHeightPlane(ring, plane)) {
        hole.center[2] = static_cast<float>(plane.a * static_cast<double>(hole.center[0]) +
                                            plane.b * static_cast<double>(hole.center[1]) + plane.c);
        ComputeHeightPlaneNormal(plane, hole.normal);
        float sumZ = 0.0f;
        for (const SQorvPointXYZ& p : clusterPoints) sumZ += p.z;
        const float meanZ = sumZ / static_cast<float>(clusterPoints.size());
        hole.depth = std::fabs(meanZ - hole.center[2]);
        return;
    }

    // Singular ring plane: the height range of the cluster points stands in for the depth.
    float minZ = clusterPoints[0].z;
    float maxZ = clusterPoints[0].z;
    for (const SQorvPointXYZ& p : clusterPoints) {
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
    }
    hole.depth = maxZ - minZ;
    setFlatNormal();
}

// Fits one cluster; returns false when the cluster is dropped.
bool FitOneCluster(const SQorvPointXYZ* points, int rows, int cols,
                   const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& cluster,
                   const STalvorParams& params, SHoleResult& hole)
{
    if (static_cast<int>(cluster.size()) < kMinFitPoints) return false;

    std::vector<SQorvPointXYZ> clusterPoints;
    clusterPoints.reserve(cluster.size());
    for (int index : cluster) {
        if (IsInRange(index, boundaryPoints)) clusterPoints.push_back(boundaryPoints[index].point);
    }
    if (static_cast<int>(clusterPoints.size()) < kMinFitPoints) return false;
    const int n = static_cast<int>(clusterPoints.size());

    if (ComputeRoundnessRatio(clusterPoints) > kCircularityMaxRatio) return false;

    hole = SHoleResult();
    int fitErr = 0;
    if (FitEllipse(clusterPoints.data(), n, hole.center, &hole.radius, &hole.eccentricity, &fitErr) != 0)
        return false;
    if (hole.radius < params.minRadius || hole.radius > params.maxRadius) return false;

    const float cx = hole.center[0];
    const float cy = hole.center[1];
    hole.radiusVariance = ComputeRadiusSpread(clusterPoints, cx, cy, hole.radius);
    hole.angularSpan = ComputeAngularSpan(clusterPoints, cx, cy);

    // The two margins count here as millimetres added to the radius.
    const SRingBox box = ComputeRingBox(boundaryPoints, cluster, rows, cols);
    const float inner = hole.radius + static_cast<float>(params.exclusionMargin);
    const float outer = hole.radius + static_cast<float>(params.outerMargin);
    const std::vector<SQorvPointXYZ> expandedPoints = GatherRingPoints(points, cols, box, cx, cy, inner, outer);
    ApplyRingPlane(expandedPoints, clusterPoints, hole);

    hole.qualityScore = ComputeQualityScore(hole.eccentricity, hole.radiusVariance, hole.angularSpan, n);
    return true;
}

} // namespace

int FitHolesFromClusters(const SQorvPointXYZ* points, int rows, int cols,
                         const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                         const STalvorParams* params, std::vector<SHoleResult>* holes, int* errCode)
{
    if (!points || rows < 1 || cols < 1 || boundaryPoints.empty() || clusters.empty() || !errCode || !params ||
        !holes) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    holes->clear();

    for (const std::vector<int>& cluster : clusters) {
        SHoleResult hole;
        if (FitOneCluster(points, rows, cols, boundaryPoints, cluster, *params, hole)) holes->push_back(hole);
    }

    const int code = holes->empty() ? kErrNoHole : 0;
    *errCode = code;
    return code;
}
