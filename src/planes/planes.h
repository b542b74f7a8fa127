// Plane segmentation: seeded RANSAC with region growing, plane refinement and the normal filter.
#ifndef TALVOR_PLANES_H
#define TALVOR_PLANES_H

#include "pipeline/pipeline.h"

#include <vector>

// Splits the grid's valid points into planes. Returns the number of planes found (0 on failure, with the
// code stored through errCode).
int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode);

// Removes planes whose normal is too far from the reference direction and prunes far points from the rest.
// Returns the number of planes removed by the angle test.
int FilterPlanesByNormal(std::vector<SPlane>* planes, const SNormalFilterParams* params,
                         const SQorvPointXYZ* points, int pointCount);

#endif // TALVOR_PLANES_H
