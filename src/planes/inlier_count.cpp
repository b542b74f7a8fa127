// Inlier counting of the plane search: the points packed into one float array per coordinate, a portable
// and an AVX2 kernel that give the same count, and the choice of the best candidate.
#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVOR_HAVE_AVX2_KERNEL 1
#include <immintrin.h>
#endif

namespace {

// Points scored against all candidates in one pass: small enough for x, y and z to stay in L1.
constexpr int kSlicePoints = 2048;

} // namespace

void PackPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SPackedPoints& packed)
{
    const size_t n = remaining.size();
    packed.x.resize(n);
    packed.y.resize(n);
    packed.z.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const SQorvPointXYZ& p = points[remaining[i]];
        packed.x[i] = p.x;
        packed.y[i] = p.y;
        packed.z[i] = p.z;
    }
}

void ReleasePackedPoints(SPackedPoints& packed)
{
    // Swapping with empty vectors returns the memory at once; clear() would keep the capacity.
    std::vector<float>().swap(packed.x);
    std::vector<float>().swap(packed.y);
    std::vector<float>().swap(packed.z);
}

int CountInliersScalar(const float* x, const float* y, const float* z, int n, const SPlaneCoeffs& plane,
                       float threshold)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const float dist = std::fabs(((plane.a * x[i] + plane.b * y[i]) + plane.c * z[i]) + plane.d);
        count += (dist <= threshold) ? 1 : 0;
    }
    return count;
}

#ifdef TALVOR_HAVE_AVX2_KERNEL

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

// All ones in each lane whose point is an inlier. The same operations in the same order as the scalar
// kernel (separate multiply and add, no fused multiply-add), so every distance is bit-identical; the ordered
// compare never counts NaN.
__attribute__((target("avx2"), always_inline)) inline __m256i InlierMask8(const float* x, const float* y,
                                                                         const float* z, __m256 a, __m256 b,
                                                                         __m256 c, __m256 d, __m256 t)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_mul_ps(a, _mm256_loadu_ps(x));
    const __m256 by = _mm256_mul_ps(b, _mm256_loadu_ps(y));
    const __m256 cz = _mm256_mul_ps(c, _mm256_loadu_ps(z));
    const __m256 f = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ax, by), cz), d);
    return _mm256_castps_si256(_mm256_cmp_ps(_mm256_andnot_ps(signBit, f), t, _CMP_LE_OQ));
}

__attribute__((target("avx2"))) int CountInliersAvx2(const float* x, const float* y, const float* z, int n,
                                                     const SPlaneCoeffs& plane, float threshold)
{
    const __m256 a = _mm256_set1_ps(plane.a);
    const __m256 b = _mm256_set1_ps(plane.b);
    const __m256 c = _mm256_set1_ps(plane.c);
    const __m256 d = _mm256_set1_ps(plane.d);
    const __m256 t = _mm256_set1_ps(threshold);
    // A true compare is all ones, i.e. -1 per lane: subtracting it counts the inlier. Two accumulators keep
    // two independent chains in flight.
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_sub_epi32(acc0, InlierMask8(x + i, y + i, z + i, a, b, c, d, t));
        acc1 = _mm256_sub_epi32(acc1, InlierMask8(x + i + 8, y + i + 8, z + i + 8, a, b, c, d, t));
    }
    if (i + 8 <= n) {
        acc0 = _mm256_sub_epi32(acc0, InlierMask8(x + i, y + i, z + i, a, b, c, d, t));
        i += 8;
    }
    const __m256i acc = _mm256_add_epi32(acc0, acc1);
    const __m128i sum4 = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i sum2 = _mm_add_epi32(sum4, _mm_unpackhi_epi64(sum4, sum4));
    const __m128i sum1 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, 1));
    return _mm_cvtsi128_si32(sum1) + CountInliersScalar(x + i, y + i, z + i, n - i, plane, threshold);
}

#else

bool CpuHasAvx2() { return false; }

#endif

InlierCountKernel SelectInlierCountKernel()
{
#ifdef TALVOR_HAVE_AVX2_KERNEL
    if (CpuHasAvx2()) return CountInliersAvx2;
#endif
    return CountInliersScalar;
}

int FindBestCandidate(const SPackedPoints& packed, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                      int& bestCount)
{
    const InlierCountKernel countInliers = SelectInlierCountKernel();
    const int n = static_cast<int>(packed.x.size());
    // Slice by slice, so that one slice of points is read from memory once for all candidates.
    std::vector<int> counts(candidates.size(), 0);
    for (int begin = 0; begin < n; begin += kSlicePoints) {
        const int len = std::min(kSlicePoints, n - begin);
        const float* x = packed.x.data() + begin;
        const float* y = packed.y.data() + begin;
        const float* z = packed.z.data() + begin;
        for (size_t k = 0; k < candidates.size(); ++k) counts[k] += countInliers(x, y, z, len, candidates[k], threshold);
    }
    // The first candidate with the strictly greatest count wins, as in a sequential search.
    int best = -1;
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (counts[k] > bestCount) {
            bestCount = counts[k];
            best = static_cast<int>(k);
        }
    }
    return best;
}
