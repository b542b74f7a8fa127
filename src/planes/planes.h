// Plane segmentation: seeded RANSAC with region growing, plane refinement and the normal filter.
#ifndef TALVOR_PLANES_H
#define TALVOR_PLANES_H

#include "core/core.h"
#include "core/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Plane segmentation parameters; the driver always uses these defaults.
struct SRansacParams {
    float distanceThreshold;
    int32_t maxIterations;
    int32_t minPlanePoints;
    int32_t maxPlanes;
    float maxZStep;
    float reserved; // never read

    SRansacParams()
        : distanceThreshold(1.0f), maxIterations(500), minPlanePoints(100), maxPlanes(5), maxZStep(1.0f),
          reserved(0.1f) {}
};

// Normal filter parameters; the driver always uses these defaults.
struct SNormalFilterParams {
    float maxAngleDeg;
    float referenceNormal[3];
    float maxPointDistance;

    SNormalFilterParams() : maxAngleDeg(45.0f), referenceNormal{0.0f, 0.0f, 1.0f}, maxPointDistance(2.0f) {}
};

// Splits the grid's valid points into planes. Returns the number of planes found (0 on failure, with the
// code stored through errCode).
int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode);
// The same with the kernel family chosen by the caller (the driver queries the processor once per call).
int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode, EKernel kernelFamily);

// Removes planes whose normal is too far from the reference direction and prunes far points from the rest.
// Returns the number of planes removed by the angle test.
int FilterPlanesByNormal(std::vector<SPlane>* planes, const SNormalFilterParams* params,
                         const SQorvPointXYZ* points, int pointCount);

// ---- RANSAC search ----

// Start state of the sampling generator; every segmentation call starts from it, so results repeat.
constexpr uint32_t kRansacSeed = 42u;
// Region growing admits neighbours within this multiple of the inlier distance.
constexpr float kGrowthDistanceFactor = 2.0f;
// A normal (or reference direction) shorter than this cannot be normalised.
constexpr float kMinNormalLength = 1e-10f;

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
// the same count. A run kernel reads n consecutive grid points.
int CountInliersRunScalar(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Call only when CpuHasAvx2().
int CountInliersRunAvx2(const SQorvPointXYZ* run, int n, const SPlaneCoeffs& plane, float threshold);
#endif
// The same count over the points at the n grid indices.
int CountInliersIndexed(const SQorvPointXYZ* points, const int* indices, int n, const SPlaneCoeffs& plane,
                        float threshold);
bool CpuHasAvx2();

// The code that counts blocks point by point: portable, or AVX2 (only where CpuHasAvx2()).
enum class EInlierKernel { kPortable, kAvx2 };
// The fastest kernel this processor runs.
EInlierKernel SelectInlierKernel();

// Measures the blocks and groups of the remaining list (ascending grid indices), which must stay alive and
// unchanged while in use. Both kernels give valid bounds, not necessarily the same ones.
void BuildBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SBlockedPoints& blocked,
                        EInlierKernel kernel);
// The same in steps, while the list grows (its storage must not move): MeasureFullBlocks measures the
// blocks that the list fills completely and that are not measured yet; FinishBlockedPoints measures the
// rest and builds the groups.
void MeasureFullBlocks(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                       EInlierKernel kernel);
void FinishBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                         EInlierKernel kernel);
// Frees the bounds.
void ReleaseBlockedPoints(SBlockedPoints& blocked);

// Exact inlier count over all blocked points; -1 as soon as the count plus the points not yet seen is at
// most giveUpAt (the count can then no longer exceed it).
int CountInliersBlocked(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold, int giveUpAt,
                        EInlierKernel kernel);

// Index of the first candidate whose inlier count is strictly greater than bestCount, and among those the
// first with the greatest count; -1 when none beats bestCount. bestCount then holds the winner's count.
int FindBestCandidate(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                      int& bestCount, EInlierKernel kernel);

// Appends, in ascending order, the positions (into the list) of the blocked points that fail the inlier test
// of the plane to others, and those among them whose distance is not above growthLimit (or is not a number)
// to growable as well.
void SplitByPlaneDistance(const SBlockedPoints& blocked, const SPlaneCoeffs& plane, float threshold,
                          float growthLimit, std::vector<int>& others, std::vector<int>& growable);

// ---- Refinement ----
// Called by SegmentPlanesRansac with rows, cols >= 1; plane indices outside the grid are ignored where a
// step would read or write by index.

// Row and column of grid indices without a division instruction: the double estimate of the quotient is off
// by at most one for any int index, and the remainder corrects it.
struct SGridDivider {
    int cols;
    double inverse;
    explicit SGridDivider(int gridCols) : cols(gridCols), inverse(1.0 / gridCols) {}
    // For 0 <= idx: row = idx / cols, col = idx % cols.
    void Split(int idx, int& row, int& col) const
    {
        int q = static_cast<int>(idx * inverse);
        int64_t r = static_cast<int64_t>(idx) - static_cast<int64_t>(q) * cols;
        if (r < 0) {
            --q;
            r += cols;
        } else if (r >= cols) {
            ++q;
            r -= cols;
        }
        row = q;
        col = static_cast<int>(r);
    }
};

// Neighbour order of the grid searches: row above, row below, column to the left, column to the right.
constexpr int kNeighborDr[4] = {-1, 1, 0, 0};
constexpr int kNeighborDc[4] = {0, 0, -1, 1};

// Plane merge: least |dot| of two normals, share of the target's z range and multiple of maxZStep that
// bound the median height difference.
constexpr float kMinMergeNormalDot = 0.95f;
constexpr float kMergeRangeFraction = 0.5f;
constexpr float kMergeStepFactor = 2.0f;
// A plane must touch at least this many grid rows and columns.
constexpr int kMinPlaneSpan = 3;

// Height summary of one plane.
struct SPlaneZStats {
    float medianZ;
    float minZ;
    float maxZ;
};

// Height summary of the plane's points in the grid: the median and extremes of their sorted heights. A plane
// without a point in the grid gets NaN throughout, so it neither merges nor receives a merge. zValues is
// scratch space.
SPlaneZStats ComputeZStats(const SPlane& plane, const SQorvPointXYZ* points, int cellCount,
                           std::vector<float>& zValues);

// Grid bounding box of one plane.
struct SGridBBox {
    int minRow;
    int maxRow;
    int minCol;
    int maxCol;
};

// Column extent of one plane on one grid row; -1 in both means no point on that row.
struct SRowColRange {
    int minCol = -1;
    int maxCol = -1;
};

// Sort order of the merge: more points first.
struct ComparePlanesByPointCount {
    bool operator()(const SPlane& p, const SPlane& q) const { return p.pointCount > q.pointCount; }
};

// Removal test of the span filter: true (after printing why) when the plane touches fewer than
// kMinPlaneSpan rows or columns.
struct HasInsufficientSpan {
    int cols;
    int rows;
    bool operator()(const SPlane& plane) const;
};

// Sorts the planes by point count and merges each into an earlier, nearly parallel plane at a similar height.
void MergeSimilarPlanes(std::vector<SPlane>& planes, const SQorvPointXYZ* points, int rows, int cols,
                        const SRansacParams& params);

// Replaces every plane made of several 4-connected patches by its patches of at least minPlanePoints points.
void SplitPlanesIntoComponents(std::vector<SPlane>& planes, int rows, int cols, const SRansacParams& params);

// Drops planes that touch fewer than kMinPlaneSpan grid rows or columns.
void FilterPlanesBySpan(std::vector<SPlane>& planes, int rows, int cols);

// Drops planes that lie, row by row, within the column extent of a plane with more points.
void RemoveContainedPlanes(std::vector<SPlane>& planes, int rows, int cols);

// ---- Normal filter ----

// Removal test of the angle filter: the plane's normal angle exceeds the limit.
struct IsNormalAngleTooLarge {
    const SNormalFilterParams& params;
    bool operator()(const SPlane& plane) const { return plane.normalAngle > params.maxAngleDeg; }
};

// Removal test of the point pruning: the index lies outside the grid or its point is too far from the plane.
struct IsPointOffPlane {
    int pointCount;
    const SQorvPointXYZ* points;
    const SPlane& plane;
    const SNormalFilterParams& params;
    bool operator()(int32_t index) const;
};

#endif // TALVOR_PLANES_H
