// Inlier counting of the plane search: a portable and an AVX2 kernel that give the same count, the exact
// count over the remaining points with their block bounds, and the choice of the best candidate.
#include "planes/plane_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVOR_HAVE_AVX2_KERNEL 1
#include "planes/point_simd.h"
#endif

#if defined(__GNUC__)
#define TALVOR_INLINE inline __attribute__((always_inline))
#else
#define TALVOR_INLINE inline
#endif

namespace {

// The float inlier test of the search, evaluated in a fixed order.
TALVOR_INLINE bool IsInlierPoint(const SQorvPointXYZ& p, const SPlaneCoeffs& plane, float threshold)
{
    return std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d) <= threshold;
}

TALVOR_INLINE int CountRunPortable(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
    int count = 0;
    for (int i = 0; i < n; ++i) count += IsInlierPoint(run[i], plane, threshold) ? 1 : 0;
    return count;
}

TALVOR_INLINE int CountIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                               float threshold)
{
    int count = 0;
    for (int i = 0; i < n; ++i) count += IsInlierPoint(points[indices[i]], plane, threshold) ? 1 : 0;
    return count;
}

// The blocked count with a given run counter. Everything it calls is inlined, so that the AVX2 build of it
// never switches between vector and legacy scalar code, which is slow.
template <typename CountRun>
TALVOR_INLINE int CountBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold,
                               int giveUpAt, CountRun countRun)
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
    int unseen = blocked.count;
    for (size_t g = 0; g < blocked.groups.size(); ++g) {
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

// Candidates in order, so the first one with the greatest count wins; a candidate that can no longer beat
// the best so far stops counting.
template <typename CountRun>
TALVOR_INLINE int FindBest(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                           int& bestCount, CountRun countRun)
{
    int best = -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const int count = CountBlocked(blocked, candidates[k], threshold, bestCount, countRun);
        if (count > bestCount) {
            bestCount = count;
            best = static_cast<int>(k);
        }
    }
    return best;
}

int CountBlockedPortable(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt)
{
    return CountBlocked(blocked, plane, threshold, giveUpAt, CountRunPortable);
}

int FindBestPortable(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                     int& bestCount)
{
    return FindBest(blocked, candidates, threshold, bestCount, CountRunPortable);
}

#ifdef TALVOR_HAVE_AVX2_KERNEL

// All ones in each lane whose point is an inlier, for eight consecutive grid points (in a lane order of its
// own, which a count does not see). The same operations in the same order as the scalar test (separate
// multiply and add, no fused multiply-add), so every distance is bit-identical; the ordered compare never
// counts NaN.
__attribute__((target("avx2"), always_inline)) inline __m256i InlierMask8(const SQorvPointXYZ* p, __m256 a,
                                                                         __m256 b, __m256 c, __m256 d, __m256 t)
{
    __m256 x, y, z;
    LoadXyz8(p, x, y, z);
    const __m256 f = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, x), _mm256_mul_ps(b, y)),
                                                 _mm256_mul_ps(c, z)),
                                   d);
    const __m256 dist = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), f);
    return _mm256_castps_si256(_mm256_cmp_ps(dist, t, _CMP_LE_OQ));
}

__attribute__((target("avx2"), always_inline)) inline int CountRunAvx2(const SQorvPointXYZ* run, int n,
                                                                       const SPlaneCoeffs& plane, float threshold)
{
    const __m256 a = _mm256_set1_ps(plane.a);
    const __m256 b = _mm256_set1_ps(plane.b);
    const __m256 c = _mm256_set1_ps(plane.c);
    const __m256 d = _mm256_set1_ps(plane.d);
    const __m256 t = _mm256_set1_ps(threshold);
    // A true compare is all ones, i.e. -1 per lane: subtracting it counts the inlier.
    __m256i acc = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) acc = _mm256_sub_epi32(acc, InlierMask8(run + i, a, b, c, d, t));
    const __m128i sum4 = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i sum2 = _mm_add_epi32(sum4, _mm_unpackhi_epi64(sum4, sum4));
    const __m128i sum1 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, 1));
    return _mm_cvtsi128_si32(sum1) + CountRunPortable(run + i, n - i, plane, threshold);
}

__attribute__((target("avx2"))) int CountBlockedAvx2(const SBlockedPoints& blocked, const SPlaneCoeffs& plane,
                                                     float threshold, int giveUpAt)
{
    return CountBlocked(blocked, plane, threshold, giveUpAt, CountRunAvx2);
}

__attribute__((target("avx2"))) int FindBestAvx2(const SBlockedPoints& blocked,
                                                 const std::vector<SPlaneCoeffs>& candidates, float threshold,
                                                 int& bestCount)
{
    return FindBest(blocked, candidates, threshold, bestCount, CountRunAvx2);
}

#endif

} // namespace

int CountInliersRunScalar(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold)
{
    return CountRunPortable(run, n, plane, threshold);
}

int CountInliersIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                        float threshold)
{
    return CountIndexed(points, indices, n, plane, threshold);
}

#ifdef TALVOR_HAVE_AVX2_KERNEL

__attribute__((target("avx2"))) int CountInliersRunAvx2(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane,
                                                        float threshold)
{
    return CountRunAvx2(run, n, plane, threshold);
}

#endif

int CountInliersBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt,
                        EKernel kernel)
{
#ifdef TALVOR_HAVE_AVX2_KERNEL
    if (kernel == EKernel::kAvx2) return CountBlockedAvx2(blocked, plane, threshold, giveUpAt);
#endif
    (void)kernel;
    return CountBlockedPortable(blocked, plane, threshold, giveUpAt);
}

int FindBestCandidate(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                      int& bestCount, EKernel kernel)
{
#ifdef TALVOR_HAVE_AVX2_KERNEL
    if (kernel == EKernel::kAvx2) return FindBestAvx2(blocked, candidates, threshold, bestCount);
#endif
    (void)kernel;
    return FindBestPortable(blocked, candidates, threshold, bestCount);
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
