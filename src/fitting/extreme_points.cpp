// Extreme point extraction: the outermost boundary points of one cluster, one per angular sector.
#include "fitting/batch_fitting.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {

constexpr int kExtremeSectors = 32;
constexpr double kExtremeSectorsDouble = 32.0;
constexpr size_t kExtremeMinPoints = 8;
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
    const double closing = (fullTurn + angles[0]) - angles.back();
    if (closing > largest) largest = closing;
    return largest;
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

    const int pointCount = static_cast<int>(boundaryPoints.size());
    auto inRange = [pointCount](int idx) { return idx >= 0 && idx < pointCount; };

    if (clusterIndices.size() < kFewPoints) {
        for (int idx : clusterIndices) {
            if (inRange(idx)) selectedPoints.push_back(boundaryPoints[idx]);
        }
        *errCode = 0;
        return 0;
    }

    double sumX = 0.0;
    double sumY = 0.0;
    int count = 0;
    for (int idx : clusterIndices) {
        if (!inRange(idx)) continue;
        sumX += static_cast<double>(boundaryPoints[idx].point.x);
        sumY += static_cast<double>(boundaryPoints[idx].point.y);
        ++count;
    }
    if (count == 0) {
        *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    const double cx = sumX / count;
    const double cy = sumY / count;
    auto offset = [cx, cy](const SBoundaryPoint& bp) {
        return std::make_pair(static_cast<double>(bp.point.x) - cx, static_cast<double>(bp.point.y) - cy);
    };
    auto distanceOf = [&offset](const SBoundaryPoint& bp) {
        const auto d = offset(bp);
        return std::sqrt(d.first * d.first + d.second * d.second);
    };
    auto angleOf = [&offset](const SBoundaryPoint& bp) {
        const auto d = offset(bp);
        return std::atan2(d.second, d.first);
    };

    // Farthest point per sector; sector 0 starts at -180 degrees, the sectors follow increasing angle.
    int bucketMaxIdx[kExtremeSectors];
    double bucketMaxDist[kExtremeSectors];
    std::fill(bucketMaxIdx, bucketMaxIdx + kExtremeSectors, -1);
    std::fill(bucketMaxDist, bucketMaxDist + kExtremeSectors, 0.0);
    for (int idx : clusterIndices) {
        if (!inRange(idx)) continue;
        const double dist = distanceOf(boundaryPoints[idx]);
        const double angle = angleOf(boundaryPoints[idx]);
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

    std::vector<double> angles;
    for (const SBoundaryPoint& bp : selectedPoints) {
        double angle = angleOf(bp);
        if (angle < 0.0) angle += kTwoPi;
        angles.push_back(angle);
    }
    std::sort(angles.begin(), angles.end());
    const double maxGap = LargestGap(angles, kTwoPi);

    if (selectedPoints.size() < kExtremeMinPoints || maxGap > kExtremeMaxGap) {
        std::vector<SDistanceIdx> distanceIdx;
        for (int idx : clusterIndices) {
            if (inRange(idx)) distanceIdx.emplace_back(distanceOf(boundaryPoints[idx]), idx);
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

    angles.clear();
    for (const SBoundaryPoint& bp : selectedPoints) {
        double angle = angleOf(bp) * kHalfTurnDegrees / kPi;
        if (angle < 0.0) angle += kFullTurnDegrees;
        angles.push_back(angle);
    }
    std::sort(angles.begin(), angles.end());
    const double reportGap = LargestGap(angles, kFullTurnDegrees);

    SConsoleLine() << "    [EXTREME] Extracted " << selectedPoints.size()
                   << " extreme points, max angular gap: " << reportGap << "\xC2\xB0";
    *errCode = 0;
    return 0;
}
