// Library functions of hole fitting that the detection does not call: the batch fitter over all clusters of
// a plane and the extreme-point extraction of one cluster.
#ifndef TALVOR_BATCH_FITTING_H
#define TALVOR_BATCH_FITTING_H

#include "fitting/fitting.h"

#include <vector>

// Fits every cluster directly in the grid's x and y after a roundness screen, without acceptance tests;
// height, normal and depth come from a plane through a ring of grid points around each fitted circle.
// holes is cleared, then receives one entry per fitted cluster in cluster order. Prints nothing of its own
// (FitEllipse still prints its lines). Returns 0 when at least one hole was appended, kErrNoHole when none
// was, kErrInvalidArgs for bad arguments (null params or holes included); the code is also stored through
// errCode when that pointer is not null.
int FitHolesFromClusters(const SQorvPointXYZ* points, int rows, int cols,
                         const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                         const STalvorParams* params, std::vector<SHoleResult>* holes, int* errCode);

// Keeps the farthest point from the cluster's x, y centroid in each of 32 angular sectors, tops the selection
// up with the farthest remaining points (up to 12) when it is small or leaves a wide gap, and prints one
// report line. Returns 0 or kErrInvalidArgs, also stored through errCode when that pointer is not null.
int ExtractExtremePoints(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& clusterIndices,
                         std::vector<SBoundaryPoint>& selectedPoints, int* errCode);

#endif // TALVOR_BATCH_FITTING_H
