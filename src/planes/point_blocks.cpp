// Bounds of the plane distance over runs of the remaining points of one plane-search attempt.
//
// Every block of consecutive entries of the remaining list gets a local height model
// z ~ z0 + sx*(x - x0) + sy*(y - y0) and the ranges of X = x - x0, Y = y - y0 and of the residual r = z - model.
// Any model is valid; a good one makes the ranges narrow. For a plane (a, b, c, d) the exact a*x + b*y + c*z + d
// of every point of the block then lies in C + (a + c*sx)*[X] + (b + c*sy)*[Y] + c*[r] with
// C = a*x0 + b*y0 + c*z0 + d. Allowing for the rounding of the float distance, a block whose interval lies within
// the threshold holds only inliers, one whose interval lies beyond it none; only the other blocks need their
// points tested one by one.
#include "planes/plane_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include "planes/point_simd.h"
#endif

namespace {

// Relative widening of every computed range for the rounding of its double computation (far above the few
// units of 2^-53 that it can be).
constexpr double kRangeSlack = 1e-9;
// Ridge weight that keeps the slope fit regular when a block has constant x (one grid row) or constant y.
constexpr double kRidgeWeight = 1e-9;

// Four doubles per operation: AVX where the code is compiled for it, pairs of SSE2 operations otherwise. The
// helpers are always inlined, so the warning about passing such vectors between functions does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using V4d = double __attribute__((vector_size(32)));

#if defined(__GNUC__)
#define TALVOR_INLINE inline __attribute__((always_inline))
#else
#define TALVOR_INLINE inline
#endif

// One coordinate of four grid points, widened to double.
TALVOR_INLINE V4d Load4(const SQorvPointXYZ* points, const int* indices, int coord)
{
    return V4d{points[indices[0]].data[coord], points[indices[1]].data[coord], points[indices[2]].data[coord],
               points[indices[3]].data[coord]};
}
TALVOR_INLINE V4d Splat(double v) { return V4d{v, v, v, v}; }
TALVOR_INLINE V4d VMin(const V4d& a, const V4d& b) { return a < b ? a : b; }
TALVOR_INLINE V4d VMax(const V4d& a, const V4d& b) { return a > b ? a : b; }
TALVOR_INLINE double LaneSum(const V4d& v) { return (v[0] + v[1]) + (v[2] + v[3]); }
TALVOR_INLINE double LaneMin(const V4d& v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
TALVOR_INLINE double LaneMax(const V4d& v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }

// Sums of the offsets from a reference point and of their products, over n points.
struct SMoments {
    double n = 0.0;
    double x = 0.0, y = 0.0, z = 0.0;
    double xx = 0.0, xy = 0.0, yy = 0.0, xz = 0.0, yz = 0.0;
};

TALVOR_INLINE SMoments SumMoments(const SQorvPointXYZ* points, const int* indices, int n, double xr, double yr,
                                  double zr)
{
    V4d sx = Splat(0.0), sy = sx, sz = sx, sxx = sx, sxy = sx, syy = sx, sxz = sx, syz = sx;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4d dx = Load4(points, indices + i, 0) - xr;
        const V4d dy = Load4(points, indices + i, 1) - yr;
        const V4d dz = Load4(points, indices + i, 2) - zr;
        sx += dx;
        sy += dy;
        sz += dz;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sxz += dx * dz;
        syz += dy * dz;
    }
    SMoments m;
    m.n = n;
    m.x = LaneSum(sx);
    m.y = LaneSum(sy);
    m.z = LaneSum(sz);
    m.xx = LaneSum(sxx);
    m.xy = LaneSum(sxy);
    m.yy = LaneSum(syy);
    m.xz = LaneSum(sxz);
    m.yz = LaneSum(syz);
    for (; i < n; ++i) {
        const SQorvPointXYZ& p = points[indices[i]];
        const double dx = p.x - xr;
        const double dy = p.y - yr;
        const double dz = p.z - zr;
        m.x += dx;
        m.y += dy;
        m.z += dz;
        m.xx += dx * dx;
        m.xy += dx * dy;
        m.yy += dy * dy;
        m.xz += dx * dz;
        m.yz += dy * dz;
    }
    return m;
}

// Least-squares slopes of z over x and y from moments about any reference point; 0 where the fit fails.
TALVOR_INLINE void SlopesFromMoments(const SMoments& m, double& sx, double& sy)
{
    sx = 0.0;
    sy = 0.0;
    if (!(m.n > 0.0)) return;
    const double mx = m.x / m.n;
    const double my = m.y / m.n;
    const double mz = m.z / m.n;
    const double cxx = m.xx - m.x * mx;
    const double cxy = m.xy - m.x * my;
    const double cyy = m.yy - m.y * my;
    const double cxz = m.xz - m.x * mz;
    const double cyz = m.yz - m.y * mz;
    const double ridge = kRidgeWeight * (std::fabs(cxx) + std::fabs(cyy)) + 1e-300;
    const double pxx = cxx + ridge;
    const double pyy = cyy + ridge;
    const double det = pxx * pyy - cxy * cxy;
    const double fx = (cxz * pyy - cyz * cxy) / det;
    const double fy = (cyz * pxx - cxz * cxy) / det;
    if (det > 0.0 && std::isfinite(fx) && std::isfinite(fy)) {
        sx = fx;
        sy = fy;
    }
}

// Fills the magnitudes from the model and the (already widened) ranges: |x| <= |x0| + max|X| and
// |z| <= |z0| + |sx| max|X| + |sy| max|Y| + max|r| for every point of the block.
TALVOR_INLINE void SetMagnitudes(SPointBlock& block)
{
    const double xm = std::max(-block.xLo, block.xHi);
    const double ym = std::max(-block.yLo, block.yHi);
    const double rm = std::max(-block.rLo, block.rHi);
    block.magX = std::fabs(block.x0) + xm;
    block.magY = std::fabs(block.y0) + ym;
    block.magZ = std::fabs(block.z0) + std::fabs(block.sx) * xm + std::fabs(block.sy) * ym + rm;
}

// Marks a block whose bounds could not be computed safely (huge or overflowing terms): every plane then finds
// it mixed, so its points are tested one by one.
TALVOR_INLINE void MarkUndecidable(SPointBlock& block)
{
    const double inf = std::numeric_limits<double>::infinity();
    block.xLo = block.xHi = block.yLo = block.yHi = block.rLo = block.rHi = 0.0;
    block.magX = block.magY = block.magZ = inf;
}
TALVOR_INLINE bool IsUndecidable(const SPointBlock& block)
{
    return !(block.magX <= kMaxSafeMagnitude && block.magY <= kMaxSafeMagnitude && block.magZ <= kMaxSafeMagnitude);
}

// Model and ranges of the n >= 1 points at the given grid indices.
TALVOR_INLINE void MeasureBlock(const SQorvPointXYZ* points, const int* indices, int n, SPointBlock& block)
{
    // Offsets from the first point keep the sums well conditioned far from the origin.
    const SQorvPointXYZ& first = points[indices[0]];
    const double xr = first.x;
    const double yr = first.y;
    const double zr = first.z;
    const SMoments m = SumMoments(points, indices, n, xr, yr, zr);
    block.x0 = xr + m.x / m.n;
    block.y0 = yr + m.y / m.n;
    block.z0 = zr + m.z / m.n;
    SlopesFromMoments(m, block.sx, block.sy);

    const double x0 = block.x0, y0 = block.y0, z0 = block.z0, sx = block.sx, sy = block.sy;
    auto residual = [&](double dx, double dy, double zi) { return ((zi - z0) - sx * dx) - sy * dy; };
    double xLo = xr - x0, xHi = xLo, yLo = yr - y0, yHi = yLo;
    double rLo = residual(xLo, yLo, zr), rHi = rLo, zMax = std::fabs(zr);
    V4d vxLo = Splat(xLo), vxHi = vxLo, vyLo = Splat(yLo), vyHi = vyLo, vrLo = Splat(rLo), vrHi = vrLo;
    V4d vzMax = Splat(zMax);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const V4d dx = Load4(points, indices + i, 0) - x0;
        const V4d dy = Load4(points, indices + i, 1) - y0;
        const V4d zi = Load4(points, indices + i, 2);
        const V4d r = ((zi - z0) - sx * dx) - sy * dy;
        vxLo = VMin(vxLo, dx);
        vxHi = VMax(vxHi, dx);
        vyLo = VMin(vyLo, dy);
        vyHi = VMax(vyHi, dy);
        vrLo = VMin(vrLo, r);
        vrHi = VMax(vrHi, r);
        vzMax = VMax(vzMax, VMax(zi, -zi));
    }
    xLo = LaneMin(vxLo);
    xHi = LaneMax(vxHi);
    yLo = LaneMin(vyLo);
    yHi = LaneMax(vyHi);
    rLo = LaneMin(vrLo);
    rHi = LaneMax(vrHi);
    zMax = LaneMax(vzMax);
    for (; i < n; ++i) {
        const SQorvPointXYZ& p = points[indices[i]];
        const double dx = p.x - x0;
        const double dy = p.y - y0;
        const double r = residual(dx, dy, p.z);
        xLo = std::min(xLo, dx);
        xHi = std::max(xHi, dx);
        yLo = std::min(yLo, dy);
        yHi = std::max(yHi, dy);
        rLo = std::min(rLo, r);
        rHi = std::max(rHi, r);
        zMax = std::max(zMax, std::fabs(static_cast<double>(p.z)));
    }
    const double xm = std::max(-xLo, xHi);
    const double ym = std::max(-yLo, yHi);
    const double rm = std::max(-rLo, rHi);
    // Below this bound no product or sum of a residual can have overflowed (and so none is NaN).
    if (!(zMax + std::fabs(z0) + std::fabs(sx) * xm + std::fabs(sy) * ym <= kMaxSafeMagnitude)) {
        MarkUndecidable(block);
        return;
    }
    // A computed X or Y is within one rounding of its own size; a residual within a few roundings of the
    // sizes of the terms it was computed from.
    const double xSlack = kRangeSlack * xm;
    const double ySlack = kRangeSlack * ym;
    const double rSlack = kRangeSlack * (zMax + std::fabs(z0) + std::fabs(sx) * xm + std::fabs(sy) * ym + rm);
    block.xLo = xLo - xSlack;
    block.xHi = xHi + xSlack;
    block.yLo = yLo - ySlack;
    block.yHi = yHi + ySlack;
    block.rLo = rLo - rSlack;
    block.rHi = rHi + rSlack;
    SetMagnitudes(block);
}

// Measures the blocks that start at the entries [from, to) (multiples of kBlockPoints) of a list of n entries.
TALVOR_INLINE void MeasureBlocks(const SQorvPointXYZ* points, const int* indices, int n, int from, int to,
                                 SPointBlock* blocks)
{
    for (int begin = from; begin < to; begin += kBlockPoints) {
        const int len = std::min(kBlockPoints, n - begin);
        SPointBlock& block = blocks[begin / kBlockPoints];
        block.begin = begin;
        block.end = begin + len;
        const bool consecutive = indices[begin + len - 1] - indices[begin] == len - 1;
        block.firstCell = consecutive ? indices[begin] : -1;
        MeasureBlock(points, indices + begin, len, block);
    }
}

void MeasureBlocksPortable(const SQorvPointXYZ* points, const int* indices, int n, int from, int to,
                           SPointBlock* blocks)
{
    MeasureBlocks(points, indices, n, from, to, blocks);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

// Float rounding unit and a bound for the error of the float residual ((Z - sx X) - sy Y): it passes at most
// four roundings after the exact offsets, so it lies within 4u/(1 - 4u) (|Z| + |sx X| + |sy Y|) of the exact
// residual, plus what products that underflow lose.
constexpr double kFloatUnit = 1.0 / 16777216.0;
constexpr double kResidualRelError = 5.0 * kFloatUnit;
constexpr double kResidualAbsError = 1e-37;

// Horizontal sum of eight floats, in double.
__attribute__((target("avx2"), always_inline)) inline double SumLanes(__m256 v)
{
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    const __m256d s = _mm256_add_pd(lo, hi);
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
}
__attribute__((target("avx2"), always_inline)) inline float MinLanes(__m256 v)
{
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
}
__attribute__((target("avx2"), always_inline)) inline float MaxLanes(__m256 v)
{
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

// Sums of the float offsets from the first point and of their products (an estimate: only the slopes use it).
__attribute__((target("avx2"), always_inline)) inline SMoments SumRunMoments(const SQorvPointXYZ* run, int n)
{
    const float xr = run[0].x, yr = run[0].y, zr = run[0].z;
    const __m256 vxr = _mm256_set1_ps(xr), vyr = _mm256_set1_ps(yr), vzr = _mm256_set1_ps(zr);
    __m256 sx = _mm256_setzero_ps(), sy = sx, sz = sx, sxx = sx, sxy = sx, syy = sx, sxz = sx, syz = sx;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x, y, z;
        LoadXyz8(run + i, x, y, z);
        const __m256 dx = _mm256_sub_ps(x, vxr);
        const __m256 dy = _mm256_sub_ps(y, vyr);
        const __m256 dz = _mm256_sub_ps(z, vzr);
        sx = _mm256_add_ps(sx, dx);
        sy = _mm256_add_ps(sy, dy);
        sz = _mm256_add_ps(sz, dz);
        sxx = _mm256_add_ps(sxx, _mm256_mul_ps(dx, dx));
        sxy = _mm256_add_ps(sxy, _mm256_mul_ps(dx, dy));
        syy = _mm256_add_ps(syy, _mm256_mul_ps(dy, dy));
        sxz = _mm256_add_ps(sxz, _mm256_mul_ps(dx, dz));
        syz = _mm256_add_ps(syz, _mm256_mul_ps(dy, dz));
    }
    SMoments m;
    m.n = n;
    m.x = SumLanes(sx);
    m.y = SumLanes(sy);
    m.z = SumLanes(sz);
    m.xx = SumLanes(sxx);
    m.xy = SumLanes(sxy);
    m.yy = SumLanes(syy);
    m.xz = SumLanes(sxz);
    m.yz = SumLanes(syz);
    for (; i < n; ++i) {
        const double dx = run[i].x - xr, dy = run[i].y - yr, dz = run[i].z - zr;
        m.x += dx;
        m.y += dy;
        m.z += dz;
        m.xx += dx * dx;
        m.xy += dx * dy;
        m.yy += dy * dy;
        m.xz += dx * dz;
        m.yz += dy * dz;
    }
    return m;
}

// Model and ranges of n >= 1 consecutive grid points, in float eight points at a time. The model's reference
// point and slopes are floats, so the exact offsets X = x - x0, Y = y - y0, Z = z - z0 and the exact residual
// Z - sx X - sy Y differ from their float values only by the roundings bounded above.
__attribute__((target("avx2"))) void MeasureRunAvx2(const SQorvPointXYZ* run, int n, SPointBlock& block)
{
    const SMoments m = SumRunMoments(run, n);
    double sxd = 0.0, syd = 0.0;
    SlopesFromMoments(m, sxd, syd);
    const float x0 = static_cast<float>(run[0].x + m.x / m.n);
    const float y0 = static_cast<float>(run[0].y + m.y / m.n);
    const float z0 = static_cast<float>(run[0].z + m.z / m.n);
    const float sx = std::fabs(sxd) < 1e30 ? static_cast<float>(sxd) : 0.0f;
    const float sy = std::fabs(syd) < 1e30 ? static_cast<float>(syd) : 0.0f;

    auto offsets = [&](const SQorvPointXYZ& p, float& dx, float& dy, float& dz, float& r) {
        dx = p.x - x0;
        dy = p.y - y0;
        dz = p.z - z0;
        r = (dz - sx * dx) - sy * dy;
    };
    float xLo, xHi, yLo, yHi, zLo, zHi, rLo, rHi;
    offsets(run[0], xLo, yLo, zLo, rLo);
    xHi = xLo, yHi = yLo, zHi = zLo, rHi = rLo;
    __m256 vxLo = _mm256_set1_ps(xLo), vxHi = vxLo, vyLo = _mm256_set1_ps(yLo), vyHi = vyLo;
    __m256 vzLo = _mm256_set1_ps(zLo), vzHi = vzLo, vrLo = _mm256_set1_ps(rLo), vrHi = vrLo;
    const __m256 vx0 = _mm256_set1_ps(x0), vy0 = _mm256_set1_ps(y0), vz0 = _mm256_set1_ps(z0);
    const __m256 vsx = _mm256_set1_ps(sx), vsy = _mm256_set1_ps(sy);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x, y, z;
        LoadXyz8(run + i, x, y, z);
        const __m256 dx = _mm256_sub_ps(x, vx0);
        const __m256 dy = _mm256_sub_ps(y, vy0);
        const __m256 dz = _mm256_sub_ps(z, vz0);
        const __m256 r = _mm256_sub_ps(_mm256_sub_ps(dz, _mm256_mul_ps(vsx, dx)), _mm256_mul_ps(vsy, dy));
        vxLo = _mm256_min_ps(vxLo, dx);
        vxHi = _mm256_max_ps(vxHi, dx);
        vyLo = _mm256_min_ps(vyLo, dy);
        vyHi = _mm256_max_ps(vyHi, dy);
        vzLo = _mm256_min_ps(vzLo, dz);
        vzHi = _mm256_max_ps(vzHi, dz);
        vrLo = _mm256_min_ps(vrLo, r);
        vrHi = _mm256_max_ps(vrHi, r);
    }
    xLo = MinLanes(vxLo), xHi = MaxLanes(vxHi), yLo = MinLanes(vyLo), yHi = MaxLanes(vyHi);
    zLo = MinLanes(vzLo), zHi = MaxLanes(vzHi), rLo = MinLanes(vrLo), rHi = MaxLanes(vrHi);
    for (; i < n; ++i) {
        float dx, dy, dz, r;
        offsets(run[i], dx, dy, dz, r);
        xLo = std::min(xLo, dx), xHi = std::max(xHi, dx), yLo = std::min(yLo, dy), yHi = std::max(yHi, dy);
        zLo = std::min(zLo, dz), zHi = std::max(zHi, dz), rLo = std::min(rLo, r), rHi = std::max(rHi, r);
    }

    block.x0 = x0;
    block.y0 = y0;
    block.z0 = z0;
    block.sx = sx;
    block.sy = sy;
    const double xm = std::max(-static_cast<double>(xLo), static_cast<double>(xHi));
    const double ym = std::max(-static_cast<double>(yLo), static_cast<double>(yHi));
    const double zm = std::max(-static_cast<double>(zLo), static_cast<double>(zHi));
    const double terms = zm + std::fabs(block.sx) * xm + std::fabs(block.sy) * ym;
    if (!(terms <= kMaxSafeMagnitude)) {
        // Some float offset or product may have overflowed.
        MarkUndecidable(block);
        return;
    }
    // Each offset is within one rounding (2^-24 of its size) of the exact one.
    const double xSlack = 2.0 * kFloatUnit * xm;
    const double ySlack = 2.0 * kFloatUnit * ym;
    const double rSlack = kResidualRelError * terms + kResidualAbsError;
    block.xLo = xLo - xSlack;
    block.xHi = xHi + xSlack;
    block.yLo = yLo - ySlack;
    block.yHi = yHi + ySlack;
    block.rLo = rLo - rSlack;
    block.rHi = rHi + rSlack;
    SetMagnitudes(block);
}

#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Runs of consecutive grid points are measured in float, eight at a time; scattered blocks by the double
// code, here compiled for AVX2. Either gives valid bounds, which may differ from the portable build's.
__attribute__((target("avx2"))) void MeasureBlocksAvx2(const SQorvPointXYZ* points, const int* indices, int n,
                                                       int from, int to, SPointBlock* blocks)
{
    for (int begin = from; begin < to; begin += kBlockPoints) {
        const int len = std::min(kBlockPoints, n - begin);
        SPointBlock& block = blocks[begin / kBlockPoints];
        block.begin = begin;
        block.end = begin + len;
        const bool consecutive = indices[begin + len - 1] - indices[begin] == len - 1;
        block.firstCell = consecutive ? indices[begin] : -1;
        if (consecutive) {
            MeasureRunAvx2(points + indices[begin], len, block);
        } else {
            MeasureBlock(points, indices + begin, len, block);
        }
    }
}
#endif

using MeasureBlocksFunction = void (*)(const SQorvPointXYZ* points, const int* indices, int n, int from, int to,
                                      SPointBlock* blocks);

MeasureBlocksFunction SelectMeasureBlocks(EKernel kernel)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (kernel == EKernel::kAvx2) return MeasureBlocksAvx2;
#endif
    (void)kernel;
    return MeasureBlocksPortable;
}

// Bounds of a run of consecutive blocks under one model of its own, derived from the blocks' bounds: for a
// point of block j, X = Xj + (x0j - x0) and r = (z0j - z0 - sx (x0j - x0) - sy (y0j - y0)) + (sxj - sx) Xj +
// (syj - sy) Yj + rj exactly.
SPointBlock CombineBlocks(const SPointBlock* blocks, int count)
{
    SPointBlock group;
    group.begin = blocks[0].begin;
    group.end = blocks[count - 1].end;
    // The model: a weighted least-squares plane through the block centres.
    SMoments m;
    const double xr = blocks[0].x0, yr = blocks[0].y0, zr = blocks[0].z0;
    for (int j = 0; j < count; ++j) {
        const double w = blocks[j].end - blocks[j].begin;
        const double dx = blocks[j].x0 - xr, dy = blocks[j].y0 - yr, dz = blocks[j].z0 - zr;
        m.n += w;
        m.x += w * dx;
        m.y += w * dy;
        m.z += w * dz;
        m.xx += w * dx * dx;
        m.xy += w * dx * dy;
        m.yy += w * dy * dy;
        m.xz += w * dx * dz;
        m.yz += w * dy * dz;
    }
    group.x0 = xr + m.x / m.n;
    group.y0 = yr + m.y / m.n;
    group.z0 = zr + m.z / m.n;
    SlopesFromMoments(m, group.sx, group.sy);

    for (int j = 0; j < count; ++j) {
        const SPointBlock& b = blocks[j];
        if (IsUndecidable(b)) {
            MarkUndecidable(group);
            return group;
        }
        const double dx = b.x0 - group.x0;
        const double dy = b.y0 - group.y0;
        const double k = ((b.z0 - group.z0) - group.sx * dx) - group.sy * dy;
        const double dsx = b.sx - group.sx;
        const double dsy = b.sy - group.sy;
        const double xm = std::max(-b.xLo, b.xHi);
        const double ym = std::max(-b.yLo, b.yHi);
        const double rm = std::max(-b.rLo, b.rHi);
        // Below this bound nothing below overflows (and so nothing is NaN).
        const double scale = std::fabs(group.sx) * (std::fabs(dx) + xm) + std::fabs(group.sy) * (std::fabs(dy) + ym) +
                             std::fabs(b.sx) * xm + std::fabs(b.sy) * ym + std::fabs(b.z0) + std::fabs(group.z0) + rm;
        if (!(scale <= 1e300)) {
            MarkUndecidable(group);
            return group;
        }
        const double xSlack = kRangeSlack * (std::fabs(b.x0) + std::fabs(group.x0) + xm);
        const double ySlack = kRangeSlack * (std::fabs(b.y0) + std::fabs(group.y0) + ym);
        const double offsetTerms = std::fabs(group.sx) * (std::fabs(b.x0) + std::fabs(group.x0)) +
                                   std::fabs(group.sy) * (std::fabs(b.y0) + std::fabs(group.y0));
        const double slopeTerms =
            (std::fabs(b.sx) + std::fabs(group.sx)) * xm + (std::fabs(b.sy) + std::fabs(group.sy)) * ym;
        const double rSlack = kRangeSlack * (std::fabs(b.z0) + std::fabs(group.z0) + offsetTerms + slopeTerms + rm);
        const double xLo = b.xLo + dx - xSlack, xHi = b.xHi + dx + xSlack;
        const double yLo = b.yLo + dy - ySlack, yHi = b.yHi + dy + ySlack;
        const double rLo = k + std::min(dsx * b.xLo, dsx * b.xHi) + std::min(dsy * b.yLo, dsy * b.yHi) + b.rLo - rSlack;
        const double rHi = k + std::max(dsx * b.xLo, dsx * b.xHi) + std::max(dsy * b.yLo, dsy * b.yHi) + b.rHi + rSlack;
        if (j == 0) {
            group.xLo = xLo, group.xHi = xHi, group.yLo = yLo, group.yHi = yHi, group.rLo = rLo, group.rHi = rHi;
        }
        group.xLo = std::min(group.xLo, xLo);
        group.xHi = std::max(group.xHi, xHi);
        group.yLo = std::min(group.yLo, yLo);
        group.yHi = std::max(group.yHi, yHi);
        group.rLo = std::min(group.rLo, rLo);
        group.rHi = std::max(group.rHi, rHi);
    }
    SetMagnitudes(group);
    // The blocks' terms are below the safe magnitude, so the group's can only exceed it through huge slopes.
    if (IsUndecidable(group)) MarkUndecidable(group);
    return group;
}

} // namespace

void MeasureFullBlocks(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                       EKernel kernel)
{
    const int n = static_cast<int>(list.size());
    const int from = static_cast<int>(blocked.blocks.size()) * kBlockPoints;
    const int to = n - n % kBlockPoints;
    if (to <= from) return;
    blocked.blocks.resize(static_cast<size_t>(to / kBlockPoints));
    SelectMeasureBlocks(kernel)(points, list.data(), n, from, to, blocked.blocks.data());
}

void FinishBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                         EKernel kernel)
{
    MeasureFullBlocks(points, list, blocked, kernel);
    const int n = static_cast<int>(list.size());
    const int from = static_cast<int>(blocked.blocks.size()) * kBlockPoints;
    if (from < n) {
        blocked.blocks.emplace_back();
        SelectMeasureBlocks(kernel)(points, list.data(), n, from, n, blocked.blocks.data());
    }
    blocked.points = points;
    blocked.indices = list.data();
    blocked.count = n;

    const int blockCount = static_cast<int>(blocked.blocks.size());
    blocked.groups.clear();
    blocked.groups.reserve(static_cast<size_t>((blockCount + kGroupBlocks - 1) / kGroupBlocks));
    for (int first = 0; first < blockCount; first += kGroupBlocks) {
        blocked.groups.push_back(CombineBlocks(&blocked.blocks[first], std::min(kGroupBlocks, blockCount - first)));
    }
}

void BuildBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SBlockedPoints& blocked,
                        EKernel kernel)
{
    blocked.blocks.clear();
    blocked.blocks.reserve(static_cast<size_t>((remaining.size() + kBlockPoints - 1) / kBlockPoints));
    FinishBlockedPoints(points, remaining, blocked, kernel);
}

void ReleaseBlockedPoints(SBlockedPoints& blocked)
{
    // Swapping with empty vectors returns the memory at once; clear() would keep the capacity.
    std::vector<SPointBlock>().swap(blocked.blocks);
    std::vector<SPointBlock>().swap(blocked.groups);
    blocked.points = nullptr;
    blocked.indices = nullptr;
    blocked.count = 0;
}

