// Stand-in until hole fitting lands: rejects every cluster.
#include "fitting/fitting.h"

int FitHoleFromCluster(const SQorvPointXYZ* maskedPoints, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks)
{
    (void)points; (void)rows; (void)cols; (void)extremePoints; (void)params; (void)filterParams; (void)hole;
    (void)callbacks;
    if (!maskedPoints || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    *errCode = kErrNoHole;
    return kErrNoHole;
}
