// Extreme point extraction: the outermost boundary points of one cluster, one per angular sector.
#include "fitting/batch_fitting.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {

// Must equal kExtremeSectorsDouble: this one sizes the sector arrays and clamps the sector number,
// the other scales an angle to a sector.
constexpr int kExtremeSectors = 32;
constexpr double kExtremeSectorsDouble = 32.0;
constexpr size_t kExtremeMinPoints = 8;
// Limits the top-up only; the sector pass alone can already select up to 32 points.
constexpr size_t kExtremeMaxPoints = 12;
constexpr double kExtremeMaxGap = 1.0471975511965976; // 60 degrees in radians
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfTurnDegrees = 180.0;
constexpr double kFullTurnDegrees = 360.0;
constexpr size_t kFewPoints = 3;

// A point's distance to the centroid and its index into the boundary points.
using SDistanceIdx = std::pair<double, int>;

bool compareByDistanceDesc(const SDistanceIdx& a, const SDistanceIdx& b) { return a.first > b.first; }

// Largest gap between neighbours of ascending angles, the closing gap over a full turn of `fullTurn`
// included; 0 for no angle.
double LargestGap(const std::vector<double>& angles, double fullTurn)
{
    double largest = 0.0;
    if (angles.empty()) return largest;
    for (size_t i = 0; i + 1 < angles.size(); ++i) {
        const double gap = angles[i + 1] - angles[i];
        if (gap > largest) largest = gap;
    }
    // The angles must be sorted, as only neighbours are compared. With 10, 100 and 350 degrees the
    // inner gaps are 90 and 250 and the closing one is 370 - 350 = 20, so 250 is returned. A
    // single angle yields the full turn.
    const double closing = (fullTurn + angles[0]) - angles.back();
    if (closing > largest) largest = closing;
    return largest;
}

// The x, y centroid of a cluster; distances and angles of its points are taken about it, in double.
struct SClusterCentre {
    double x;
    double y;

    double DistanceOf(const SBoundaryPoint& bp) const
    {
        const double dx = static_cast<double>(bp.point.x) - x;
        const double dy = static_cast<double>(bp.point.y) - y;
        return std::sqrt(dx * dx + dy * dy);
    }
    // Radians in [-pi, pi].
    double AngleOf(const SBoundaryPoint& bp) const
    {
        const double dx = static_cast<double>(bp.point.x) - x;
        const double dy = static_cast<double>(bp.point.y) - y;
        return std::atan2(dy, dx);
    }
};

// Centroid of the cluster's in-range entries; false when it has none.
bool ComputeClusterCentre(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& clusterIndices,
                          SClusterCentre& centre)
{
    const int pointCount = static_cast<int>(boundaryPoints.size());
    double sumX = 0.0;
    double sumY = 0.0;
    int count = 0;
    for (int idx : clusterIndices) {
        if (idx < 0 || idx >= pointCount) continue;
        sumX += static_cast<double>(boundaryPoints[idx].point.x);
        sumY += static_cast<double>(boundaryPoints[idx].point.y);
        ++count;
    }
    if (count == 0) return false;
    centre.x = sumX / count;
    centre.y = sumY / count;
    return true;
}

// The farthest point of each of the 32 sectors, in sector order; sector 0 starts at -180 degrees and the
// sectors follow increasing angle. A point at the centre (distance 0) wins no sector.
void PickSectorExtremes(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& clusterIndices,
                        const SClusterCentre& centre, std::vector<SBoundaryPoint>& selectedPoints)
{
    const int pointCount = static_cast<int>(boundaryPoints.size());
    int bucketMaxIdx[kExtremeSectors];
    double bucketMaxDist[kExtremeSectors];
    std::fill(bucketMaxIdx, bucketMaxIdx + kExtremeSectors, -1);
    std::fill(bucketMaxDist, bucketMaxDist + kExtremeSectors, 0.0);
    for (int idx : clusterIndices) {
        if (idx < 0 || idx >= pointCount) continue;
        const double dist = centre.DistanceOf(boundaryPoints[idx]);
        const double angle = centre.AngleOf(boundaryPoints[idx]);
        int sector = static_cast<int>((angle + kPi) / kTwoPi * kExtremeSectorsDouble);
        if (sector < 0) sector = 0;
        if (sector >= kExtremeSectors) sector = kExtremeSectors - 1;
        if (dist > bucketMaxDist[sector]) {
            bucketMaxDist[sector] = dist;
            bucketMaxIdx[sector] = idx;
        }
    }
    selectedPoints.reserve(kExtremeSectors);
    for (int k = 0; k < kExtremeSectors; ++k) {
        if (bucketMaxIdx[k] >= 0) selectedPoints.push_back(boundaryPoints[bucketMaxIdx[k]]);
    }
}

// Largest angular gap of the selection about the centre: in radians over [0, 2 pi) or in degrees over
// [0, 360).
double SelectionGap(const std::vector<SBoundaryPoint>& selectedPoints, const SClusterCentre& centre, bool inDegrees)
{
    std::vector<double> angles;
    for (const SBoundaryPoint& bp : selectedPoints) {
        double angle = inDegrees ? centre.AngleOf(bp) * kHalfTurnDegrees / kPi : centre.AngleOf(bp);
        if (angle < 0.0) angle += inDegrees ? kFullTurnDegrees : kTwoPi;
        angles.push_back(angle);
    }
    std::sort(angles.begin(), angles.end());
    return LargestGap(angles, inDegrees ? kFullTurnDegrees : kTwoPi);
}

// Adds the farthest points of the cluster not chosen yet, farthest first, until the selection holds
// kExtremeMaxPoints.
void TopUpWithFarthest(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& clusterIndices,
                       const SClusterCentre& centre, std::vector<SBoundaryPoint>& selectedPoints)
{
    const int pointCount = static_cast<int>(boundaryPoints.size());
    auto inRange = [pointCount](int idx) { return idx >= 0 && idx < pointCount; };
    std::vector<SDistanceIdx> distanceIdx;
    for (int idx : clusterIndices) {
        if (inRange(idx)) distanceIdx.emplace_back(centre.DistanceOf(boundaryPoints[idx]), idx);
    }
    std::sort(distanceIdx.begin(), distanceIdx.end(), compareByDistanceDesc);

    // The sector points count as chosen by their grid cell: the first index of the cluster on that cell.
    std::set<int> existingIndices;
    for (const SBoundaryPoint& chosen : selectedPoints) {
        for (int idx : clusterIndices) {
            if (inRange(idx) && boundaryPoints[idx].row == chosen.row && boundaryPoints[idx].col == chosen.col) {
                existingIndices.insert(idx);
                break;
            }
        }
    }
    for (const SDistanceIdx& entry : distanceIdx) {
        if (selectedPoints.size() >= kExtremeMaxPoints) break;
        if (existingIndices.count(entry.second) == 0) {
            selectedPoints.push_back(boundaryPoints[entry.second]);
            existingIndices.insert(entry.second);
        }
    }
}

} // namespace

int ExtractExtremePoints(const std::vector<SBoundaryPoint>& boundaryPoints, const std::vector<int>& clusterIndices,
                         std::vector<SBoundaryPoint>& selectedPoints, int* errCode)
{
    if (boundaryPoints.empty() || clusterIndices.empty() || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    selectedPoints.clear();

    if (clusterIndices.size() < kFewPoints) {
        const int pointCount = static_cast<int>(boundaryPoints.size());
        for (int idx : clusterIndices) {
            if (idx >= 0 && idx < pointCount) selectedPoints.push_back(boundaryPoints[idx]);
        }
        *errCode = 0;
        return 0;
    }

    SClusterCentre centre{0.0, 0.0};
    if (!ComputeClusterCentre(boundaryPoints, clusterIndices, centre)) {
        *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    PickSectorExtremes(boundaryPoints, clusterIndices, centre, selectedPoints);
    if (selectedPoints.size() < kExtremeMinPoints || SelectionGap(selectedPoints, centre, false) > kExtremeMaxGap)
        TopUpWithFarthest(boundaryPoints, clusterIndices, centre, selectedPoints);

    SConsoleLine() << "    [EXTREME] Extracted " << selectedPoints.size()
                   << " extreme points, max angular gap: " << SelectionGap(selectedPoints, centre, true)
                   << "\xC2\xB0";
    *errCode = 0;
    return 0;
}
