// Stand-in until the normal filter lands: removes nothing.
#include "planes/planes.h"

int FilterPlanesByNormal(std::vector<SPlane>* planes, const SNormalFilterParams* params,
                         const SQorvPointXYZ* points, int pointCount)
{
    (void)planes; (void)params; (void)points; (void)pointCount;
    return 0;
}
