// Hole fitting: reference plane, projection, conic fit, shape metrics and acceptance tests.
#ifndef TALVOR_FITTING_H
#define TALVOR_FITTING_H

#include "boundary/plane_cells.h"
#include "core/core.h"

#include <cstddef>
#include <vector>

// Fits one hole to a cluster's boundary points and tests it. Returns 0 (accepted, hole filled),
// kErrNoHole (rejected) or kErrInvalidArgs.
int FitHoleFromCluster(const SQorvPointXYZ* maskedPoints, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks);
// The same with the masked grid read as a plane's cells of the grid.
int FitHoleFromCluster(const SPlaneCells& maskedCells, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks);

// The surroundings of one cluster, as the first fitting phase hands them to the hole measurement.
struct SHoleFrame {
    // The cluster's grid box, clamped to the grid.
    int innerMinRow = 0;
    int innerMaxRow = -1;
    int innerMinCol = 0;
    int innerMaxCol = -1;
    // Reference plane z = planeA*x + planeB*y + planeC through the ring of plane points around the cluster.
    double planeA = 0.0;
    double planeB = 0.0;
    double planeC = 0.0;
    double refPlaneNorm = 1.0; // sqrt(planeA^2 + planeB^2 + 1)
    bool refPlaneValid = false;
    float normal[3] = {0.0f, 0.0f, 1.0f}; // unit normal of the reference plane
    std::vector<SQorvPointXYZ> clusterPoints;   // the plane-filtered boundary points
    float basisU[3] = {0.0f, 0.0f, 0.0f};       // in-plane axes
    float basisV[3] = {0.0f, 0.0f, 0.0f};
    float centroid[3] = {0.0f, 0.0f, 0.0f};     // mean of clusterPoints
    std::vector<SQorvPointXYZ> projectedPoints; // clusterPoints in plane coordinates (u, v, 0)
};

// First fitting phase: ring of plane points, reference plane, boundary point filter, residual check and
// projection. Fires onExpandedPoints. Returns false when the cluster is rejected.
bool BuildHoleFrame(const SPlaneCells& maskedCells, int rows, int cols,
                    const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                    const SHoleFilterParams* filterParams, const STalvorDebugCallbacks* callbacks,
                    SHoleFrame& frame);

// Height plane z = a*x + b*y + c.
struct SHeightPlane {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// The double-precision sums of the least-squares height plane, each coordinate widened from float, added
// point by point.
struct SHeightPlaneSums {
    double sx = 0.0, sy = 0.0, sz = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0, sxz = 0.0, syz = 0.0;
    size_t count = 0;

    void Add(const SQorvPointXYZ& p);
};

// Least-squares height plane from the sums, by Cramer's rule. False, with plane untouched, for fewer than
// three points or a determinant whose magnitude is not above 1e-12.
bool SolveHeightPlane(const SHeightPlaneSums& sums, SHeightPlane& plane);

// The same through the points, summed in their order.
bool SolveHeightPlane(const std::vector<SQorvPointXYZ>& points, SHeightPlane& plane);

// Unit normal of the height plane in float: (-a, -b, 1) normalised.
void ComputeHeightPlaneNormal(const SHeightPlane& plane, float normal[3]);

// Mean x, y and z of the points, each summed in float in point order; numPoints must be at least 1.
void ComputeFloatCentroid(const SQorvPointXYZ* points, int numPoints, float& cx, float& cy, float& cz);

// Least-squares conic through the points' x and y. On success writes the centre (x, y, mean z), the mean
// distance of the points to it and the eccentricity, and returns 0; otherwise kErrInvalidArgs, kErrNotEllipse,
// kErrSolverFailed or kErrNumerical. The code is also stored through errCode.
int FitEllipse(const SQorvPointXYZ* points, int numPoints, float* center, float* radius, float* eccentricity,
               int* errCode);

// Total least-squares plane normal . p + d = 0 through the points (unit normal). Returns 0, kErrInvalidArgs,
// kErrDegeneratePlane or kErrNumerical; the code is also stored through errCode.
int FitPlaneSvd(const SQorvPointXYZ* points, int numPoints, float* normal, float* d, int* errCode);

// Weighted score in [0, 1] from eccentricity, radius spread (mm), angular span (degrees) and point count.
float ComputeQualityScore(float eccentricity, float radiusVariance, float angularSpan, int numPoints);

// Share of points lying in the corners of their principal-axis bounding box.
float ComputeCornerRatio(const SQorvPointXYZ* points, int numPoints);

// Degrees of the full turn around (centerX, centerY) covered by the points: 360 minus the largest gap.
float ComputeAngularCoverage(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY);

// Angular coverage about the points' own centroid.
float ComputeCentroidAngularCoverage(const SQorvPointXYZ* points, int numPoints);

// True when the spread of the distances to the centroid, relative to their mean, is at most maxRatio.
bool IsCircularByRadiusVariance(const SQorvPointXYZ* points, int numPoints, float maxRatio);

// Share of points whose distance to (centerX, centerY) lies within radius * tolerance of radius.
float ComputeInlierRatio(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY, float radius,
                         float tolerance);

#endif // TALVOR_FITTING_H
