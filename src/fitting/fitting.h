// Hole fitting: reference plane, projection, conic fit, shape metrics and acceptance tests.
#ifndef TALVOR_FITTING_H
#define TALVOR_FITTING_H

#include "pipeline/pipeline.h"

#include <vector>

// Fits one hole to a cluster's boundary points and tests it. Returns 0 (accepted, hole filled),
// kErrNoHole (rejected) or kErrInvalidArgs.
int FitHoleFromCluster(const SQorvPointXYZ* maskedPoints, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks);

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
