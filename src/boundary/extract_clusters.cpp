// Stand-in until boundary extraction lands: finds nothing.
#include "boundary/boundary.h"

int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks)
{
    (void)params; (void)boundaryPoints; (void)clusters; (void)reservedPtr1; (void)reservedPtr2; (void)callbacks;
    if (!points || rows < 1 || cols < 1 || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    *errCode = kErrNothingFound;
    return kErrNothingFound;
}
