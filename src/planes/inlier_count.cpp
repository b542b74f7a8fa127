// Inlier counting of the plane search: portable and AVX2 kernels that give the same count, the exact count of
// one plane over the remaining points with their block bounds, and the split of the points by their distance.
#include "planes/plane_search.h"

#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The float inlier test of the search, evaluated in a fixed order.
TALVOR_LANE_INLINE bool IsInlierPoint(const SQorvPointXYZ& p, const SPlaneCoeffs& plane, float threshold)
{
    return std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d) <= threshold;
}

TALVOR_LANE_INLINE int CountRunScalar(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
    int count = 0;
    for (int i = 0; i < n; ++i) count += IsInlierPoint(run[i], plane, threshold) ? 1 : 0;
    return count;
}

#ifdef TALVOR_HAVE_LANES
// The inlier test of the search on one vector of consecutive grid points, as a lane mask (all ones for an
// inlier). The same operations in the same order as the scalar test (separate multiply and add), so every
// distance is bit-identical; the ordered compare never counts NaN.
template <typename VF>
TALVOR_LANE_INLINE MaskOf<VF> InlierLanes(const SQorvPointXYZ* p, VF a, VF b, VF c, VF d, VF threshold)
{
    VF x, y, z;
    LoadXyzLanes(p->data, x, y, z);
    return AbsLanes(((a * x + b * y) + c * z) + d) <= threshold;
}

template <typename VF>
TALVOR_LANE_INLINE int CountRunLanes(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
    const VF a = Broadcast<VF>(plane.a);
    const VF b = Broadcast<VF>(plane.b);
    const VF c = Broadcast<VF>(plane.c);
    const VF d = Broadcast<VF>(plane.d);
    const VF t = Broadcast<VF>(threshold);
    // A true lane is -1: subtracting the mask counts the inlier.
    MaskOf<VF> inliers{};
    int i = 0;
    for (; i + LaneCount<VF>() <= n; i += LaneCount<VF>()) inliers -= InlierLanes(run + i, a, b, c, d, t);
    return SumLanes(inliers) + CountRunScalar(run + i, n - i, plane, threshold);
}
#endif

// Four lanes where the compiler offers vectors, one point at a time otherwise.
TALVOR_LANE_INLINE int CountRunPortable(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
#ifdef TALVOR_HAVE_LANES
    return CountRunLanes<VFloat>(run, n, plane, threshold);
#else
    return CountRunScalar(run, n, plane, threshold);
#endif
}

TALVOR_LANE_INLINE int CountIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                                    float threshold)
{
    int count = 0;
    for (int i = 0; i < n; ++i) count += IsInlierPoint(points[indices[i]], plane, threshold) ? 1 : 0;
    return count;
}

// The blocked count with a given run counter. Everything it calls is inlined, so that the AVX2 build of it
// never switches between vector and legacy scalar code, which is slow.
template <typename CountRun>
TALVOR_LANE_INLINE int CountBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold,
                                    int giveUpAt, size_t firstGroup, CountRun countRun)
{
    auto countBlock = [&](const SPointBlock& block) {
        switch (ClassifyBlock(block, plane, threshold)) {
        case EBlockFit::kAllInliers:
            return block.end - block.begin;
        case EBlockFit::kNoInliers:
            return 0;
        case EBlockFit::kMixed:
            break;
        }
        const int n = block.end - block.begin;
        if (block.firstCell >= 0) return countRun(blocked.points + block.firstCell, n, plane, threshold);
        return CountIndexed(blocked.points, blocked.indices + block.begin, n, plane, threshold);
    };
    int count = 0;
    if (firstGroup >= blocked.groups.size()) return 0;
    int unseen = blocked.count - blocked.groups[firstGroup].begin;
    for (size_t g = firstGroup; g < blocked.groups.size(); ++g) {
        const SPointBlock& group = blocked.groups[g];
        const EBlockFit fit = ClassifyBlock(group, plane, threshold);
        if (fit == EBlockFit::kAllInliers) {
            count += group.end - group.begin;
        } else if (fit == EBlockFit::kMixed) {
            const size_t firstBlock = g * kGroupBlocks;
            const size_t lastBlock = std::min(firstBlock + kGroupBlocks, blocked.blocks.size());
            for (size_t k = firstBlock; k < lastBlock; ++k) count += countBlock(blocked.blocks[k]);
        }
        unseen -= group.end - group.begin;
        if (count + unseen <= giveUpAt) return -1;
    }
    return count;
}

int CountBlockedPortable(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt,
                         size_t firstGroup)
{
    return CountBlocked(blocked, plane, threshold, giveUpAt, firstGroup, CountRunPortable);
}

#if defined(TALVOR_HAVE_AVX2_KERNELS) && defined(TALVOR_HAVE_LANES)
#define TALVOR_HAVE_AVX2_COUNT 1

// Inlined by name (as the run counter of the loops below), so that the eight-lane code always runs inside an
// AVX2 function and never as a stand-alone copy compiled for the base instruction set.
__attribute__((target("avx2"), always_inline)) inline int CountRunAvx2(const SQorvPointXYZ* run, int n,
                                                                       const SPlaneCoeffs& plane, float threshold)
{
    return CountRunLanes<VFloat8>(run, n, plane, threshold);
}

__attribute__((target("avx2"))) int CountRunAvx2Call(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane,
                                                     float threshold)
{
    return CountRunAvx2(run, n, plane, threshold);
}

__attribute__((target("avx2"))) int CountBlockedAvx2(const SBlockedPoints& blocked, const SPlaneCoeffs& plane,
                                                     float threshold, int giveUpAt, size_t firstGroup)
{
    return CountBlocked(blocked, plane, threshold, giveUpAt, firstGroup, CountRunAvx2);
}

#endif

} // namespace

int CountInliersRunScalar(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
    return CountRunScalar(run, n, plane, threshold);
}

int CountInliersRun(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold, EKernel kernel)
{
#ifdef TALVOR_HAVE_AVX2_COUNT
    if (kernel == EKernel::kAvx2) return CountRunAvx2Call(run, n, plane, threshold);
#endif
    (void)kernel;
    return CountRunPortable(run, n, plane, threshold);
}

int CountInliersIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                        float threshold)
{
    return CountIndexed(points, indices, n, plane, threshold);
}

int CountInliersBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt,
                        EKernel kernel, size_t firstGroup)
{
#ifdef TALVOR_HAVE_AVX2_COUNT
    if (kernel == EKernel::kAvx2) return CountBlockedAvx2(blocked, plane, threshold, giveUpAt, firstGroup);
#endif
    (void)kernel;
    return CountBlockedPortable(blocked, plane, threshold, giveUpAt, firstGroup);
}

void SplitByPlaneDistance(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold,
                          float growthLimit, std::vector<int>& others, std::vector<int>& growable)
{
    const int* indices = blocked.indices;
    auto appendRange = [](const SPointBlock& block, std::vector<int>& out) {
        for (int i = block.begin; i < block.end; ++i) out.push_back(i);
    };
    for (const SPointBlock& block : blocked.blocks) {
        const EBlockFit seedFit = ClassifyBlock(block, plane, threshold);
        if (seedFit == EBlockFit::kAllInliers) continue;
        if (seedFit == EBlockFit::kNoInliers) {
            const EBlockFit growFit = ClassifyBlock(block, plane, growthLimit);
            if (growFit == EBlockFit::kNoInliers) {
                appendRange(block, others);
                continue;
            }
            if (growFit == EBlockFit::kAllInliers) {
                appendRange(block, others);
                appendRange(block, growable);
                continue;
            }
        }
        for (int i = block.begin; i < block.end; ++i) {
            const SQorvPointXYZ& p = blocked.points[indices[i]];
            const float dist = std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d);
            if (dist <= threshold) continue;
            others.push_back(i);
            // Only a distance strictly beyond the growth limit rules a point out, so NaN may grow.
            if (!(dist > growthLimit)) growable.push_back(i);
        }
    }
}
