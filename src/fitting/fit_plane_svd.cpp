// Total least-squares plane fit (stand-in until the fit lands).
#include "fitting/fitting.h"

int FitPlaneSvd(const SQorvPointXYZ* points, int numPoints, float* normal, float* d, int* errCode)
{
    (void)points; (void)numPoints; (void)normal; (void)d;
    if (errCode) *errCode = kErrInvalidArgs;
    return kErrInvalidArgs;
}
