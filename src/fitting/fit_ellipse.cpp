// Least-squares conic fit (stand-in until the fit lands).
#include "fitting/fitting.h"

int FitEllipse(const SQorvPointXYZ* points, int numPoints, float* center, float* radius, float* eccentricity,
               int* errCode)
{
    (void)points; (void)numPoints; (void)center; (void)radius; (void)eccentricity;
    if (errCode) *errCode = kErrInvalidArgs;
    return kErrInvalidArgs;
}
