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

#endif // TALVOR_FITTING_H
