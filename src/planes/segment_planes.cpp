// Stand-in until plane segmentation lands: finds no plane.
#include "planes/planes.h"

int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode)
{
    (void)points; (void)rows; (void)cols; (void)params; (void)planes;
    if (errCode) *errCode = 0;
    return 0;
}
