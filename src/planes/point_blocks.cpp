// Bounds of the plane distance over runs of the remaining points of one plane-search attempt.
//
// Every block of consecutive entries of the remaining list gets a local height model z ~ z0 + sx*(x - x0) + sy*(y - y0) and the
// ranges of X = x - x0, Y = y - y0 and of the residual r = z - model. Any model is valid; a good one makes the
// ranges narrow. For a plane (a, b, c, d) the exact a*x + b*y + c*z + d of every point of the block then lies in
// C + (a + c*sx)*[X] + (b + c*sy)*[Y] + c*[r] with C = a*x0 + b*y0 + c*z0 + d. Allowing for the rounding of the
// float distance, a block whose interval lies within the threshold holds only inliers, one whose interval lies
// beyond it none; only the remaining blocks need their points tested one by one.
#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Relative widening of every computed range for the rounding of its double computation (far above the few
// units of 2^-53 that it can be).
constexpr double kRangeSlack = 1e-9;
// The float distance ((a*x + b*y) + c*z) + d passes at most four roundings from a product to the result, so
// it differs from the exact value by at most 4u/(1 - 4u) * (|a x| + |b y| + |c z| + |d|), u = 2^-24. 5u covers
// that with room for the double evaluation of the bound; the absolute term covers products that underflow.
constexpr double kFloatRelError = 5.0 / 16777216.0 + 1e-9;
constexpr double kFloatAbsError = 1e-30;
// Below this magnitude no float product or sum of the distance can overflow.
constexpr double kMaxSafeMagnitude = 1e37;
// Ridge weight that keeps the slope fit regular when a block has constant x (one grid row) or constant y.
constexpr double kRidgeWeight = 1e-9;

// Four doubles per operation: AVX where the code is compiled for it, pairs of SSE2 operations otherwise. The
// helpers are always inlined, so the warning about passing such vectors between functions does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using V4d = double __attribute__((vector_size(32)));

#define TALVOR_INLINE inline __attribute__((always_inline))

// One coordinate of four grid points, widened to double.
TALVOR_INLINE V4d Load4(const SQorvPointXYZ* points, const int* indices, int coord)
{
    return V4d{points[indices[0]].data[coord], points[indices[1]].data[coord], points[indices[2]].data[coord],
               points[indices[3]].data[coord]};
}
TALVOR_INLINE V4d Splat(double v) { return V4d{v, v, v, v}; }
TALVOR_INLINE V4d VMin(V4d a, V4d b) { return a < b ? a : b; }
TALVOR_INLINE V4d VMax(V4d a, V4d b) { return a > b ? a : b; }
TALVOR_INLINE double LaneSum(V4d v) { return (v[0] + v[1]) + (v[2] + v[3]); }
TALVOR_INLINE double LaneMin(V4d v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
TALVOR_INLINE double LaneMax(V4d v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }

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
void SlopesFromMoments(const SMoments& m, double& sx, double& sy)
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
void SetMagnitudes(SPointBlock& block)
{
    const double xm = std::max(-block.xLo, block.xHi);
    const double ym = std::max(-block.yLo, block.yHi);
    const double rm = std::max(-block.rLo, block.rHi);
    block.magX = std::fabs(block.x0) + xm;
    block.magY = std::fabs(block.y0) + ym;
    block.magZ = std::fabs(block.z0) + std::fabs(block.sx) * xm + std::fabs(block.sy) * ym + rm;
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
    // A computed X or Y is within one rounding of its own size; a residual within a few roundings of the
    // sizes of the terms it was computed from.
    const double xm = std::max(-xLo, xHi);
    const double ym = std::max(-yLo, yHi);
    const double rm = std::max(-rLo, rHi);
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

// Measures the blocks of the remaining entries [0, n).
TALVOR_INLINE void MeasureBlocks(const SQorvPointXYZ* points, const int* indices, int n, SPointBlock* blocks)
{
    for (int begin = 0; begin < n; begin += kBlockPoints) {
        const int len = std::min(kBlockPoints, n - begin);
        SPointBlock& block = blocks[begin / kBlockPoints];
        block.begin = begin;
        block.end = begin + len;
        const bool consecutive = indices[begin + len - 1] - indices[begin] == len - 1;
        block.firstCell = consecutive ? indices[begin] : -1;
        MeasureBlock(points, indices + begin, len, block);
    }
}

void MeasureBlocksPortable(const SQorvPointXYZ* points, const int* indices, int n, SPointBlock* blocks)
{
    MeasureBlocks(points, indices, n, blocks);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same code compiled for AVX2: four doubles per operation. The bounds may differ in the last bits from
// the portable build's; both are valid bounds.
__attribute__((target("avx2"))) void MeasureBlocksAvx2(const SQorvPointXYZ* points, const int* indices, int n,
                                                       SPointBlock* blocks)
{
    MeasureBlocks(points, indices, n, blocks);
}
#endif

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
        const double dx = b.x0 - group.x0;
        const double dy = b.y0 - group.y0;
        const double k = ((b.z0 - group.z0) - group.sx * dx) - group.sy * dy;
        const double dsx = b.sx - group.sx;
        const double dsy = b.sy - group.sy;
        const double xm = std::max(-b.xLo, b.xHi);
        const double ym = std::max(-b.yLo, b.yHi);
        const double rm = std::max(-b.rLo, b.rHi);
        const double xSlack = kRangeSlack * (std::fabs(b.x0) + std::fabs(group.x0) + xm);
        const double ySlack = kRangeSlack * (std::fabs(b.y0) + std::fabs(group.y0) + ym);
        const double rSlack =
            kRangeSlack * (std::fabs(b.z0) + std::fabs(group.z0) + std::fabs(group.sx) * (std::fabs(b.x0) + std::fabs(group.x0)) +
                           std::fabs(group.sy) * (std::fabs(b.y0) + std::fabs(group.y0)) +
                           (std::fabs(b.sx) + std::fabs(group.sx)) * xm + (std::fabs(b.sy) + std::fabs(group.sy)) * ym + rm);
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
    return group;
}

} // namespace

void BuildBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SBlockedPoints& blocked)
{
    const int n = static_cast<int>(remaining.size());
    blocked.points = points;
    blocked.indices = remaining.data();
    blocked.count = n;
    blocked.blocks.resize(static_cast<size_t>((n + kBlockPoints - 1) / kBlockPoints));
    auto measureBlocks = MeasureBlocksPortable;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (CpuHasAvx2()) measureBlocks = MeasureBlocksAvx2;
#endif
    measureBlocks(points, remaining.data(), n, blocked.blocks.data());

    const int blockCount = static_cast<int>(blocked.blocks.size());
    blocked.groups.clear();
    blocked.groups.reserve(static_cast<size_t>((blockCount + kGroupBlocks - 1) / kGroupBlocks));
    for (int first = 0; first < blockCount; first += kGroupBlocks) {
        blocked.groups.push_back(CombineBlocks(&blocked.blocks[first], std::min(kGroupBlocks, blockCount - first)));
    }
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

SPointBlock MeasurePointBlock(const SQorvPointXYZ* points, const int* indices, int begin, int end)
{
    SPointBlock block;
    block.begin = begin;
    block.end = end;
    if (end <= begin) return block;
    const bool consecutive = indices[end - 1] - indices[begin] == end - begin - 1;
    block.firstCell = consecutive ? indices[begin] : -1;
    MeasureBlock(points, indices + begin, end - begin, block);
    return block;
}

EBlockFit ClassifyBlock(const SPointBlock& block, const SPlaneCoeffs& plane, float threshold)
{
    const double a = plane.a;
    const double b = plane.b;
    const double c = plane.c;
    const double d = plane.d;
    // Bounds every term below as well as |a x| + |b y| + |c z| + |d| of every point; false also for NaN.
    const double mag = std::fabs(a) * block.magX + std::fabs(b) * block.magY + std::fabs(c) * block.magZ + std::fabs(d);
    if (!(mag <= kMaxSafeMagnitude)) return EBlockFit::kMixed;
    const double centre = ((a * block.x0 + b * block.y0) + c * block.z0) + d;
    const double slopeX = a + c * block.sx;
    const double slopeY = b + c * block.sy;
    const double lo = centre + std::min(slopeX * block.xLo, slopeX * block.xHi) +
                      std::min(slopeY * block.yLo, slopeY * block.yHi) + std::min(c * block.rLo, c * block.rHi);
    const double hi = centre + std::max(slopeX * block.xLo, slopeX * block.xHi) +
                      std::max(slopeY * block.yLo, slopeY * block.yHi) + std::max(c * block.rLo, c * block.rHi);
    const double err = kFloatRelError * mag + kFloatAbsError;
    const double t = threshold;
    if (lo - err >= -t && hi + err <= t) return EBlockFit::kAllInliers;
    if (lo - err > t || hi + err < -t) return EBlockFit::kNoInliers;
    return EBlockFit::kMixed;
}
