// Cluster outlier filter and the onClusters notification.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <cmath>

namespace {

// Trims far-off points from boundary clusters, removes clusters that are too small and reports
// clusters to a debug callback. A cluster is a list of indices into boundaryPoints, so both public
// steps need the same point vector the indices refer to. Trimming collects the usable points,
// measures their distances to the centroid, derives a threshold from those distances and rebuilds
// the index list in place. Indices outside the vector are skipped, not read.
bool IsUsableEntry(int entry, const std::vector<SBoundaryPoint>& boundaryPoints)
{
    return entry >= 0 && entry < static_cast<int>(boundaryPoints.size());
}

// Distance of each point to the points' centroid, all in double.
std::vector<double> CentroidDistances(const std::vector<SQorvPointXYZ>& clusterPoints)
{
    double cx = 0.0, cy = 0.0, cz = 0.0;
    for (const SQorvPointXYZ& p : clusterPoints) {
        cx += static_cast<double>(p.x);
        cy += static_cast<double>(p.y);
        cz += static_cast<double>(p.z);
    }
    // Never zero here, as TrimClusterOutliers returns early for fewer than three points.
    const double count = static_cast<double>(clusterPoints.size());
    cx /= count;
    cy /= count;
    cz /= count;

    std::vector<double> distances;
    distances.reserve(clusterPoints.size());
    for (const SQorvPointXYZ& p : clusterPoints) {
        const double dx = static_cast<double>(p.x) - cx;
        const double dy = static_cast<double>(p.y) - cy;
        const double dz = static_cast<double>(p.z) - cz;
        distances.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return distances;
}

// Mean plus kClusterOutlierSigmas population standard deviations of the distances.
double OutlierThreshold(const std::vector<double>& distances)
{
    double sum = 0.0;
    for (double dist : distances) sum += dist;
    const double mean = sum / static_cast<double>(distances.size());
    double squares = 0.0;
    for (double dist : distances) squares += (dist - mean) * (dist - mean);
    const double variance = squares / static_cast<double>(distances.size());
    // Distances 1, 1, 1 and 5 have mean 2 and variance 12 / 4 = 3, so the threshold is 2 + 1.732 *
    // kClusterOutlierSigmas.
    return mean + kClusterOutlierSigmas * std::sqrt(variance);
}

// Drops the entries whose distance to the centroid lies above the threshold; a NaN distance never passes.
void TrimClusterOutliers(const std::vector<SBoundaryPoint>& boundaryPoints, std::vector<int>& cluster)
{
    std::vector<SQorvPointXYZ> clusterPoints;
    for (int entry : cluster) {
        if (IsUsableEntry(entry, boundaryPoints)) clusterPoints.push_back(boundaryPoints[entry].point);
    }
    // Leaves the cluster exactly as it was, unusable entries included.
    if (clusterPoints.size() < 3) return;

    const std::vector<double> distances = CentroidDistances(clusterPoints);
    const double threshold = OutlierThreshold(distances);

    // Usable entries and distances run in the same order.
    std::vector<int> filteredCluster;
    size_t distIdx = 0;
    for (int entry : cluster) {
        if (!IsUsableEntry(entry, boundaryPoints)) continue;
        // One NaN coordinate makes the centroid, and with it each distance and the threshold, NaN,
        // so the whole cluster is emptied and later removed.
        if (distances[distIdx] <= threshold) filteredCluster.push_back(entry);
        // Advances for usable entries only, dropped ones included. For entries 4, -1, 7, 9 the
        // distances belong to 4, 7 and 9; counting -1 would shift the rest.
        ++distIdx;
    }
    cluster = std::move(filteredCluster);
}

} // namespace

bool IsClusterTooSmall(const std::vector<int>& cluster)
{
    return static_cast<int>(cluster.size()) < kMinClusterSize;
}

// Trims once per cluster; the threshold is not recomputed after points have gone.
void FilterClusterOutliers(const std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters)
{
    for (std::vector<int>& cluster : clusters) {
        if (IsClusterTooSmall(cluster)) continue; // removed below
        TrimClusterOutliers(boundaryPoints, cluster);
    }
    // Runs after trimming, so it also catches clusters that fell below the minimum there. The
    // remaining clusters keep their order.
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(), IsClusterTooSmall), clusters.end());
}

void NotifyClusters(const std::vector<SBoundaryPoint>& boundaryPoints, const ClusterList& clusters,
                    const STalvorDebugCallbacks* callbacks)
{
    if (!callbacks || !callbacks->onClusters) return;

    // Reserved up front so that no array already handed out moves while later clusters are added.
    std::vector<std::vector<SBoundaryPoint>> clusterPointsArrays;
    std::vector<SClusterInfo> clusterInfos;
    clusterPointsArrays.reserve(clusters.size());
    clusterInfos.reserve(clusters.size());

    for (const std::vector<int>& cluster : clusters) {
        std::vector<SBoundaryPoint> clusterPoints;
        for (int entry : cluster) {
            if (IsUsableEntry(entry, boundaryPoints)) clusterPoints.push_back(boundaryPoints[entry]);
        }
        clusterPointsArrays.push_back(std::move(clusterPoints));
        const std::vector<SBoundaryPoint>& stored = clusterPointsArrays.back();
        SClusterInfo info;
        // Borrowed from clusterPointsArrays, which is destroyed on return, so a callback must copy
        // whatever it wants to keep. A cluster without usable entries is still listed, with null
        // and count 0, which keeps positions in step with clusters.
        info.points = stored.empty() ? nullptr : stored.data();
        info.pointCount = static_cast<int32_t>(stored.size());
        clusterInfos.push_back(info);
    }

    callbacks->onClusters(clusterInfos.empty() ? nullptr : clusterInfos.data(),
                          static_cast<int>(clusterInfos.size()), callbacks->userData);
}
