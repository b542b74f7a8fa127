// Plane search machinery: the three-point sample plane, the block bounds of the remaining points and the
// exact inlier counts built on them. Internal to the plane stage (and its tests).
#ifndef TALVOR_PLANES_PLANE_SEARCH_H
#define TALVOR_PLANES_PLANE_SEARCH_H

#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Start state of the sampling generator; every segmentation call starts from it, so results repeat.
constexpr uint32_t kRansacSeed = 42u;
// Region growing admits neighbours within this multiple of the inlier distance.
constexpr float kGrowthDistanceFactor = 2.0f;

// Plane through three points, unit normal in (a, b, c) following the points' order, offset in d.
// Returns false when the points are (nearly) collinear or the cross product's length overflows; the outputs
// then hold the unnormalised cross product.
bool FitPlaneFromThreePoints(const SQorvPointXYZ* p0, const SQorvPointXYZ* p1, const SQorvPointXYZ* p2, float* a,
                             float* b, float* c, float* d);

// ---- Inlier counting ----

// Coefficients of one candidate plane a*x + b*y + c*z + d = 0.
struct SPlaneCoeffs {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;
};

// Bounds over one run of consecutive entries [begin, end) of the remaining list: every point there is exactly
// (x0 + X, y0 + Y, z0 + sx*X + sy*Y + r) with X, Y and r within their ranges; magX, magY and magZ bound |x|,
// |y| and |z| and the magnitudes of the terms of that decomposition.
struct SPointBlock {
    int begin = 0;
    int end = 0;
    int firstCell = -1; // grid index of the first point when the run is one stretch of consecutive cells
    double x0 = 0.0, y0 = 0.0, z0 = 0.0;
    double sx = 0.0, sy = 0.0;
    double xLo = 0.0, xHi = 0.0, yLo = 0.0, yHi = 0.0, rLo = 0.0, rHi = 0.0;
    double magX = 0.0, magY = 0.0, magZ = 0.0;
};

// The remaining points of one attempt with their block bounds: blocks of kBlockPoints consecutive entries
// (the last one may be shorter) and groups of kGroupBlocks consecutive blocks.
struct SBlockedPoints {
    const SQorvPointXYZ* points = nullptr; // the grid
    const int* indices = nullptr;          // grid indices of the points: the remaining list
    int count = 0;
    std::vector<SPointBlock> blocks;
    std::vector<SPointBlock> groups;
};
constexpr int kBlockPoints = 128;
constexpr int kGroupBlocks = 16;

// The float distance ((a*x + b*y) + c*z) + d passes at most four roundings from a product to the result, so
// it differs from the exact value by at most 4u/(1 - 4u) * (|a x| + |b y| + |c z| + |d|), u = 2^-24. 5u covers
// that with room for the double evaluation of the bound; the absolute term covers products that underflow.
constexpr double kFloatDistanceRelError = 5.0 / 16777216.0 + 1e-9;
constexpr double kFloatDistanceAbsError = 1e-30;
// Below this magnitude no float product or sum of the distance (or of a block's residual) can overflow.
constexpr double kMaxSafeMagnitude = 1e37;

// How the float inlier test of a plane turns out over a whole block.
enum class EBlockFit { kAllInliers, kNoInliers, kMixed };

// kAllInliers or kNoInliers only when that holds with certainty for every point of the block, allowing for
// the rounding of the float distance; kMixed otherwise (also for non-finite or huge coefficients). Inline,
// so that the AVX2 counting loops run without leaving vector code.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline EBlockFit ClassifyBlock(const SPointBlock& block, const SPlaneCoeffs& plane, float threshold)
{
    const double a = plane.a;
    const double b = plane.b;
    const double c = plane.c;
    const double d = plane.d;
    // Bounds every term below as well as |a x| + |b y| + |c z| + |d| of every point; false also for NaN.
    const double mag = std::fabs(a) * block.magX + std::fabs(b) * block.magY + std::fabs(c) * block.magZ + std::fabs(d);
    if (!(mag <= kMaxSafeMagnitude)) return EBlockFit::kMixed;
    // a x + b y + c z + d = C + (a + c sx) X + (b + c sy) Y + c r exactly, by the block's decomposition.
    const double centre = ((a * block.x0 + b * block.y0) + c * block.z0) + d;
    const double slopeX = a + c * block.sx;
    const double slopeY = b + c * block.sy;
    const double lo = centre + std::min(slopeX * block.xLo, slopeX * block.xHi) +
                      std::min(slopeY * block.yLo, slopeY * block.yHi) + std::min(c * block.rLo, c * block.rHi);
    const double hi = centre + std::max(slopeX * block.xLo, slopeX * block.xHi) +
                      std::max(slopeY * block.yLo, slopeY * block.yHi) + std::max(c * block.rLo, c * block.rHi);
    const double err = kFloatDistanceRelError * mag + kFloatDistanceAbsError;
    const double t = threshold;
    if (lo - err >= -t && hi + err <= t) return EBlockFit::kAllInliers;
    if (lo - err > t || hi + err < -t) return EBlockFit::kNoInliers;
    return EBlockFit::kMixed;
}

// Number of points with |((a*x + b*y) + c*z) + d| <= threshold in float; NaN never counts. Every kernel gives
// the same count. A run kernel reads n consecutive grid points: one point at a time, or with the kernel
// family's vectors.
int CountInliersRunScalar(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold);
int CountInliersRun(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold, EKernel kernel);
// The same count over the points at the n grid indices.
int CountInliersIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                        float threshold);

// Measures the blocks and groups of the remaining list (ascending grid indices), which must stay alive and
// unchanged while in use. Both kernels give valid bounds, not necessarily the same ones.
void BuildBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SBlockedPoints& blocked,
                        EKernel kernel);
// The same in steps, while the list grows (its storage must not move): MeasureFullBlocks measures the
// blocks that the list fills completely and that are not measured yet; FinishBlockedPoints measures the
// rest and builds the groups.
void MeasureFullBlocks(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                       EKernel kernel);
void FinishBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                         EKernel kernel);
// Frees the bounds.
void ReleaseBlockedPoints(SBlockedPoints& blocked);

// Exact inlier count over the blocked points of the groups from firstGroup on; -1 as soon as, after a group,
// the count plus the points not yet seen is at most giveUpAt (the count can then no longer exceed it). 0 when
// firstGroup is past the last group.
int CountInliersBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt,
                        EKernel kernel, size_t firstGroup = 0);

// Index of the first candidate whose inlier count is strictly greater than bestCount, and among those the
// first with the greatest count; -1 when none beats bestCount. bestCount then holds the winner's count.
int FindBestCandidate(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                      int& bestCount, EKernel kernel);

// Appends, in ascending order, the positions (into the list) of the blocked points that fail the inlier test
// of the plane to others, and those among them whose distance is not above growthLimit (or is not a number)
// to growable as well.
void SplitByPlaneDistance(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold,
                          float growthLimit, std::vector<int>& others, std::vector<int>& growable);

#endif // TALVOR_PLANES_PLANE_SEARCH_H
