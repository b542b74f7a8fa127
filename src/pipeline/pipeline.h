// Internal records, error codes and helpers shared by every stage, and the pipeline's own steps.
#ifndef TALVOR_PIPELINE_H
#define TALVOR_PIPELINE_H

#include "TalvorLib.h"

#include <cstdint>
#include <vector>

// Error codes; 0 is success.
constexpr int kErrInvalidArgs = -1;
constexpr int kErrTooFewPoints = -3;
constexpr int kErrNotEllipse = -4;
constexpr int kErrDegeneratePlane = -5;
constexpr int kErrNothingFound = -6;
constexpr int kErrSolverFailed = -8;
constexpr int kErrNumerical = -9;
constexpr int kErrNoHole = -13;

// Coordinates below this magnitude (all three) mark the zero point of an empty cell.
constexpr float kZeroPointEpsilon = 1e-6f;

// A cluster list: each inner list holds indices into one plane's boundary points.
using ClusterList = std::vector<std::vector<int>>;

// True when the point holds a measurement: not the zero point and every coordinate finite.
bool IsValidPoint(const SQorvPointXYZ& point);

// One planar region of the grid: a*x + b*y + c*z + d = 0 with (a, b, c) a unit normal.
struct SPlane {
    float a;
    float b;
    float c;
    float d;
    std::vector<int32_t> indices; // row-major grid indices of the plane's points
    int32_t pointCount;
    float normalAngle; // degrees to the reference normal

    SPlane() : a(0.0f), b(0.0f), c(1.0f), d(0.0f), pointCount(0), normalAngle(0.0f) {}
    SPlane(const SPlane& other) = default;
    SPlane(SPlane&& other) noexcept = default;
    SPlane& operator=(SPlane&& other) noexcept = default;
    ~SPlane() = default;
};

// Plane segmentation parameters; the driver always uses these defaults.
struct SRansacParams {
    float distanceThreshold;
    int32_t maxIterations;
    int32_t minPlanePoints;
    int32_t maxPlanes;
    float maxZStep;
    float reserved; // never read

    SRansacParams()
        : distanceThreshold(1.0f), maxIterations(500), minPlanePoints(100), maxPlanes(5), maxZStep(1.0f),
          reserved(0.1f) {}
};

// Normal filter parameters; the driver always uses these defaults.
struct SNormalFilterParams {
    float maxAngleDeg;
    float referenceNormal[3];
    float maxPointDistance;

    SNormalFilterParams() : maxAngleDeg(45.0f), referenceNormal{0.0f, 0.0f, 1.0f}, maxPointDistance(2.0f) {}
};

// Cluster outlier filter: fewest entries a cluster must keep.
constexpr int kMinClusterSize = 3;
// Distances above mean + this many standard deviations are outliers.
constexpr double kClusterOutlierSigmas = 3.0;

// Trims each cluster by a three-sigma rule on distances to its centroid, then drops clusters that are too small.
void FilterClusterOutliers(const std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters);

// True when a cluster has fewer than kMinClusterSize entries.
bool IsClusterTooSmall(const std::vector<int>& cluster);

// Hands the clusters, with copies of their boundary points, to the onClusters callback.
void NotifyClusters(const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                    const STalvorDebugCallbacks* callbacks);

// Prints one hole's block of the detection report.
void PrintHoleResult(const SHoleResult& hole, int holeNumber);

#endif // TALVOR_PIPELINE_H
