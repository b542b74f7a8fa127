// Plane refinement steps, run by SegmentPlanesRansac after the search in this order: merge of similar
// planes, split into connected components, the row and column span filter and the removal of enclosed planes.
// Internal to the plane stage (and its tests).
#ifndef TALVOR_PLANES_PLANE_REFINE_H
#define TALVOR_PLANES_PLANE_REFINE_H

#include "planes/planes.h"

#include <vector>

// Called by SegmentPlanesRansac with rows, cols >= 1; plane indices outside the grid are ignored where a
// step would read or write by index.

// A plane must touch at least this many grid rows and columns.
constexpr int kMinPlaneSpan = 3;

// Height summary of one plane.
struct SPlaneZStats {
    float medianZ;
    float minZ;
    float maxZ;
};

// Height summary of the plane's points in the grid: the median and extremes of their sorted heights. A plane
// without a point in the grid gets NaN throughout, so it neither merges nor receives a merge. zValues is
// scratch space.
SPlaneZStats ComputeZStats(const SPlane& plane, const SQorvPointXYZ* points, int cellCount,
                           std::vector<float>& zValues);

// Removal test of the span filter: true (after printing why) when the plane touches fewer than
// kMinPlaneSpan rows or columns.
struct HasInsufficientSpan {
    int cols;
    int rows;
    bool operator()(const SPlane& plane) const;
};

// Sorts the planes by point count and merges each into an earlier, nearly parallel plane at a similar height.
void MergeSimilarPlanes(std::vector<SPlane>& planes, const SQorvPointXYZ* points, int rows, int cols,
                        const SRansacParams& params);

// Replaces every plane made of several 4-connected patches by its patches of at least minPlanePoints points.
void SplitPlanesIntoComponents(std::vector<SPlane>& planes, int rows, int cols, const SRansacParams& params);

// Drops planes that touch fewer than kMinPlaneSpan grid rows or columns.
void FilterPlanesBySpan(std::vector<SPlane>& planes, int rows, int cols);

// Drops planes that lie, row by row, within the column extent of a plane with more points.
void RemoveContainedPlanes(std::vector<SPlane>& planes, int rows, int cols);

#endif // TALVOR_PLANES_PLANE_REFINE_H
