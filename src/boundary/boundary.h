// Boundary extraction: row and column profile scans, pair filters and union-find clustering.
#ifndef TALVOR_BOUNDARY_H
#define TALVOR_BOUNDARY_H

#include "pipeline/pipeline.h"

#include <vector>

// Extracts the boundary points and clusters of one plane's masked grid. Returns 0 when at least one
// boundary point was emitted, kErrNothingFound when none was, kErrInvalidArgs for invalid arguments.
int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks);

#endif // TALVOR_BOUNDARY_H
