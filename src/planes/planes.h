// Plane segmentation, the stage's interface: seeded RANSAC with region growing and plane refinement, and the
// normal filter. The search machinery lives in planes/plane_search.h, the refinement steps in
// planes/plane_refine.h.
#ifndef TALVOR_PLANES_H
#define TALVOR_PLANES_H

#include "core/core.h"
#include "core/cpu.h"

#include <cstdint>
#include <vector>

// Plane segmentation parameters; the driver always uses these defaults.
struct SRansacParams {
    float distanceThreshold;
    int32_t maxIterations;
    int32_t minPlanePoints;
    int32_t maxPlanes;
    float maxZStep;
    float reserved; // never read

    SRansacParams()
        : distanceThreshold(1.0f), maxIterations(500), minPlanePoints(100), maxPlanes(5), maxZStep(1.0f),
          reserved(0.1f) {}
};

// Normal filter parameters; the driver always uses these defaults.
struct SNormalFilterParams {
    float maxAngleDeg;
    float referenceNormal[3];
    float maxPointDistance;

    SNormalFilterParams() : maxAngleDeg(45.0f), referenceNormal{0.0f, 0.0f, 1.0f}, maxPointDistance(2.0f) {}
};

// A normal (or reference direction) shorter than this cannot be normalised.
constexpr float kMinNormalLength = 1e-10f;

// Splits the grid's valid points into planes. Returns the number of planes found (0 on failure, with the
// code stored through errCode).
int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode);
// The same with the kernel family chosen by the caller (the driver queries the processor once per call).
int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode, EKernel kernelFamily);

// Removes planes whose normal is too far from the reference direction and prunes far points from the rest.
// Returns the number of planes removed by the angle test.
int FilterPlanesByNormal(std::vector<SPlane>* planes, const SNormalFilterParams* params,
                         const SQorvPointXYZ* points, int pointCount);

#endif // TALVOR_PLANES_H
