// The pipeline's own steps beside the driver: the cluster outlier filter, the cluster notification and the
// report.
#ifndef TALVOR_PIPELINE_H
#define TALVOR_PIPELINE_H

#include "core/core.h"
#include "core/cpu.h"

#include <vector>

// Returned by DetectMultipleHoles when the detection cannot complete: an allocation failure, or any other
// exception from inside the call (a throwing callback included). The result record is then as it was before
// the call.
constexpr int kErrOutOfMemory = -20;

// DetectMultipleHoles with the kernel family chosen by the caller: the export queries the processor once and
// calls this; tests compare the families through it.
int DetectHolesWithKernel(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                          const SHoleFilterParams& filterParams, SMultiHoleResult* result,
                          const STalvorDebugCallbacks* callbacks, EKernel kernelFamily);

// Cluster outlier filter: fewest entries a cluster must keep.
constexpr int kMinClusterSize = 3;
// Distances above mean + this many standard deviations are outliers.
constexpr double kClusterOutlierSigmas = 3.0;

// Trims each cluster by a three-sigma rule on distances to its centroid, then drops clusters that are too small.
void FilterClusterOutliers(const std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters);

// True when a cluster has fewer than kMinClusterSize entries.
bool IsClusterTooSmall(const std::vector<int>& cluster);

// Hands the clusters, with copies of their boundary points, to the onClusters callback.
void NotifyClusters(const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                    const STalvorDebugCallbacks* callbacks);

// Prints one hole's block of the detection report.
void PrintHoleResult(const SHoleResult& hole, int holeNumber);

#endif // TALVOR_PIPELINE_H
