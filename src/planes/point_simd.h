// AVX2 helpers shared by the plane-search kernels; include only where the x86 intrinsics exist.
#ifndef TALVOR_PLANES_POINT_SIMD_H
#define TALVOR_PLANES_POINT_SIMD_H

#include "TalvorLib.h"

#include <immintrin.h>

// x, y and z of eight consecutive grid points (x, y, z, w each), in the lane order 0 2 4 6 1 3 5 7: the
// same permutation in all three, so lane k of x, y and z belongs to one point.
__attribute__((target("avx2"), always_inline)) inline void LoadXyz8(const SQorvPointXYZ* p, __m256& x, __m256& y,
                                                                   __m256& z)
{
    // Two points per load; unpacking pairs gathers the coordinates.
    const __m256 p01 = _mm256_loadu_ps(p[0].data);
    const __m256 p23 = _mm256_loadu_ps(p[2].data);
    const __m256 p45 = _mm256_loadu_ps(p[4].data);
    const __m256 p67 = _mm256_loadu_ps(p[6].data);
    const __m256 xy0 = _mm256_unpacklo_ps(p01, p23); // x0 x2 y0 y2 | x1 x3 y1 y3
    const __m256 zw0 = _mm256_unpackhi_ps(p01, p23); // z0 z2 w0 w2 | z1 z3 w1 w3
    const __m256 xy1 = _mm256_unpacklo_ps(p45, p67); // x4 x6 y4 y6 | x5 x7 y5 y7
    const __m256 zw1 = _mm256_unpackhi_ps(p45, p67);
    x = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(xy0), _mm256_castps_pd(xy1)));
    y = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(xy0), _mm256_castps_pd(xy1)));
    z = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(zw0), _mm256_castps_pd(zw1)));
}

#endif // TALVOR_PLANES_POINT_SIMD_H
