// Plane merge: planes sorted by point count, each merged into an earlier, nearly parallel plane at a similar
// height; with the height summary (median and extremes) that the merge compares.
#include "planes/grid_walk.h"
#include "planes/plane_refine.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Plane merge: least |dot| of two normals, share of the target's z range and multiple of maxZStep that
// bound the median height difference.
constexpr float kMinMergeNormalDot = 0.95f;
constexpr float kMergeRangeFraction = 0.5f;
constexpr float kMergeStepFactor = 2.0f;

// Sort order of the merge: more points first.
struct ComparePlanesByPointCount {
    bool operator()(const SPlane& p, const SPlane& q) const { return p.pointCount > q.pointCount; }
};

// Earlier plane that plane i merges into, or -1: the qualifying plane with the largest |normal dot|, the
// earliest one on ties.
int FindMergeTarget(const std::vector<SPlane>& planes, const std::vector<SPlaneZStats>& planeStats,
                    const std::vector<bool>& merged, size_t i, float maxZStep, float& bestDot)
{
    int target = -1;
    bestDot = 0.0f;
    const SPlane& pi = planes[i];
    for (size_t j = 0; j < i; ++j) {
        if (merged[j]) continue;
        const SPlane& pj = planes[j];
        const float normalDot = std::fabs((pi.a * pj.a + pi.b * pj.b) + pi.c * pj.c);
        if (!(normalDot >= kMinMergeNormalDot)) continue;
        const float tolerance = std::max((planeStats[j].maxZ - planeStats[j].minZ) * kMergeRangeFraction,
                                         maxZStep * kMergeStepFactor);
        if (!(std::fabs(planeStats[i].medianZ - planeStats[j].medianZ) <= tolerance)) continue;
        if (target < 0 || normalDot > bestDot) {
            target = static_cast<int>(j);
            bestDot = normalDot;
        }
    }
    return target;
}

} // namespace

SPlaneZStats ComputeZStats(const SPlane& plane, const SQorvPointXYZ* points, int cellCount,
                           std::vector<float>& zValues)
{
    auto collect = [&]() {
        zValues.clear();
        for (int32_t idx : plane.indices) {
            if (IsGridIndex(idx, cellCount)) zValues.push_back(points[idx].z);
        }
    };
    collect();
    if (zValues.empty()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return SPlaneZStats{nan, nan, nan};
    }
    const size_t m = zValues.size();
    const bool hasNaN = std::any_of(zValues.begin(), zValues.end(), [](float z) { return std::isnan(z); });
    if (!hasNaN) {
        // The order statistics of a full sort, by selection. Only the two zeros compare equal while their bits
        // differ, so a statistic that is zero could be either of them in the sorted order: sort then.
        const auto minMax = std::minmax_element(zValues.begin(), zValues.end());
        SPlaneZStats stats;
        stats.minZ = *minMax.first;
        stats.maxZ = *minMax.second;
        const auto upper = zValues.begin() + static_cast<std::ptrdiff_t>(m / 2);
        std::nth_element(zValues.begin(), upper, zValues.end());
        const float upperZ = *upper;
        float lowerZ = upperZ;
        if (m % 2 == 0) lowerZ = *std::max_element(zValues.begin(), upper);
        stats.medianZ = (m % 2 == 0) ? (lowerZ + upperZ) / 2.0f : upperZ;
        if (stats.minZ != 0.0f && stats.maxZ != 0.0f && lowerZ != 0.0f && upperZ != 0.0f) return stats;
        // Where the zeros land depends on the order the sort starts from: the heights in plane order.
        collect();
    }
    std::sort(zValues.begin(), zValues.end());
    SPlaneZStats stats;
    stats.medianZ = (m % 2 == 0) ? (zValues[m / 2 - 1] + zValues[m / 2]) / 2.0f : zValues[(m - 1) / 2];
    stats.minZ = zValues.front();
    stats.maxZ = zValues.back();
    return stats;
}

void MergeSimilarPlanes(std::vector<SPlane>& planes, const SQorvPointXYZ* points, int rows, int cols,
                        const SRansacParams& params)
{
    std::stable_sort(planes.begin(), planes.end(), ComparePlanesByPointCount());

    const int cellCount = rows * cols;
    std::vector<SPlaneZStats> planeStats;
    planeStats.reserve(planes.size());
    std::vector<float> zValues;
    for (const SPlane& plane : planes) planeStats.push_back(ComputeZStats(plane, points, cellCount, zValues));

    std::vector<bool> merged(planes.size(), false);
    for (size_t i = 1; i < planes.size(); ++i) {
        float normalDot = 0.0f;
        const int target = FindMergeTarget(planes, planeStats, merged, i, params.maxZStep, normalDot);
        if (target < 0) continue;
        SPlane& into = planes[target];
        SPlane& from = planes[i];
        SConsoleLine() << "  Merging small plane (" << from.pointCount << " pts, medZ=" << planeStats[i].medianZ
                       << ") into plane (" << into.pointCount << " pts, medZ=" << planeStats[target].medianZ
                       << "), normalDot=" << normalDot;
        into.indices.insert(into.indices.end(), from.indices.begin(), from.indices.end());
        into.pointCount += from.pointCount;
        planeStats[target].minZ = std::min(planeStats[target].minZ, planeStats[i].minZ);
        planeStats[target].maxZ = std::max(planeStats[target].maxZ, planeStats[i].maxZ);
        merged[i] = true;
    }

    std::vector<SPlane> finalPlanes;
    finalPlanes.reserve(planes.size());
    for (size_t i = 0; i < planes.size(); ++i) {
        if (!merged[i]) finalPlanes.push_back(std::move(planes[i]));
    }
    planes = std::move(finalPlanes);
    SConsoleLine() << "[RANSAC] After merge: " << planes.size() << " planes";
}

