// Plane search: seeded three-point RANSAC over the valid points, region growing over grid neighbours, then
// the refinement steps.
#include "planes/grid_walk.h"
#include "planes/plane_refine.h"
#include "planes/plane_search.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Samples fitted before their inliers are counted; bounds the memory for huge iteration counts.
constexpr int kCandidateChunk = 4096;

// Cell flags of the region growing: the point is in the region, or it may join the region.
constexpr uint8_t kInRegion = 1;
constexpr uint8_t kGrowable = 2;

// Draws maxIterations three-point samples from remaining and returns the candidate with the most inliers
// (the earliest one on ties); bestCount stays 0 when no sample gives a plane. The draws never depend on the
// counts, so the samples are fitted first and then counted together.
template <typename NextRandom>
SPlaneCoeffs SearchBestCandidate(const SQorvPointXYZ* points, const std::vector<int>& remaining,
                                 const SBlockedPoints& blocked, const SRansacParams& params, EKernel kernel,
                                 NextRandom& nextRandom, int& bestCount)
{
    SPlaneCoeffs best;
    bestCount = 0;
    const uint32_t n = static_cast<uint32_t>(remaining.size());
    std::vector<SPlaneCoeffs> candidates;
    candidates.reserve(static_cast<size_t>(std::min(std::max(params.maxIterations, 0), kCandidateChunk)));
    int iter = 0;
    while (iter < params.maxIterations) {
        candidates.clear();
        for (; iter < params.maxIterations && static_cast<int>(candidates.size()) < kCandidateChunk; ++iter) {
            const uint32_t i0 = nextRandom(n);
            const uint32_t i1 = nextRandom(n);
            const uint32_t i2 = nextRandom(n);
            if (i0 == i1 || i0 == i2 || i1 == i2) continue;
            SPlaneCoeffs sample;
            if (!FitPlaneFromThreePoints(&points[remaining[i0]], &points[remaining[i1]], &points[remaining[i2]],
                                         &sample.a, &sample.b, &sample.c, &sample.d)) {
                continue;
            }
            candidates.push_back(sample);
        }
        const int winner = FindBestCandidate(blocked, candidates, params.distanceThreshold, bestCount, kernel);
        if (winner >= 0) best = candidates[winner];
    }
    return best;
}

// Grid cells checked for validity before the blocks they fill are measured: small enough to be measured
// from cache.
constexpr int kValidityChunk = 16384;

// The valid cells in ascending order, with the block bounds of the first attempt measured on the way, while
// the cells are still in cache.
void CollectValidIndices(const SQorvPointXYZ* points, int cellCount, EKernel kernel,
                         std::vector<int>& validIndices, SBlockedPoints& firstBlocks)
{
    // Room for every cell, so that the list never moves while its blocks are measured.
    validIndices.reserve(static_cast<size_t>(cellCount));
    firstBlocks.blocks.reserve(static_cast<size_t>(cellCount / kBlockPoints + 1));
    for (int chunk = 0; chunk < cellCount; chunk += kValidityChunk) {
        const int end = std::min(cellCount, chunk + kValidityChunk);
        for (int i = chunk; i < end; ++i) {
            if (IsValidPoint(points[i])) validIndices.push_back(i);
        }
        MeasureFullBlocks(points, validIndices, firstBlocks, kernel);
    }
    FinishBlockedPoints(points, validIndices, firstBlocks, kernel);
}

// Grows the region over the four grid neighbours: a growable point joins when a neighbour in the region lies
// within maxZStep of it. The region that a breadth-first search from the seeds reaches does not depend on
// the order of the visits, so only the growable points are visited. growable holds grid indices.
void GrowRegion(const SQorvPointXYZ* points, int rows, int cols, float maxZStep, const std::vector<int>& growable,
                std::vector<uint8_t>& cellFlags)
{
    const SGridDivider divider(cols);
    // Only a height step strictly above the limit rejects, so NaN differences are admitted.
    auto reaches = [&](int from, int to) { return !(std::fabs(points[to].z - points[from].z) > maxZStep); };
    auto forNeighbours = [&](int cur, auto&& visit) { ForEachGridNeighbour(divider, rows, cur, visit); };
    std::vector<int> joined;
    auto join = [&](int idx) {
        cellFlags[idx] |= kInRegion;
        joined.push_back(idx);
    };
    for (int idx : growable) {
        bool touches = false;
        forNeighbours(idx, [&](int n) { touches = touches || ((cellFlags[n] & kInRegion) && reaches(n, idx)); });
        if (touches) join(idx);
    }
    // joined serves as the queue: appended at the back, taken from the front.
    for (size_t head = 0; head < joined.size(); ++head) {
        const int cur = joined[head];
        forNeighbours(cur, [&](int n) {
            if ((cellFlags[n] & (kInRegion | kGrowable)) == kGrowable && reaches(cur, n)) join(n);
        });
    }
}

// Flags the seeds (the remaining points not listed in others, by position) as in the region and the growable
// points as growable.
void FlagRegionStart(const std::vector<int>& remaining, const std::vector<int>& others,
                     const std::vector<int>& growable, std::vector<uint8_t>& cellFlags)
{
    size_t next = 0;
    for (int pos : others) {
        for (; next < static_cast<size_t>(pos); ++next) cellFlags[remaining[next]] = kInRegion;
        next = static_cast<size_t>(pos) + 1;
    }
    for (; next < remaining.size(); ++next) cellFlags[remaining[next]] = kInRegion;
    for (int pos : growable) cellFlags[remaining[pos]] = kGrowable;
}

// Keeps the region's points (the seeds and the points that grew) in remaining, in order, and returns the
// others, in order. cellFlags is null when nothing could grow.
std::vector<int> SplitOffRest(std::vector<int>& remaining, const std::vector<int>& others, const uint8_t* cellFlags)
{
    std::vector<int> rest;
    rest.reserve(others.size());
    size_t kept = 0;
    size_t next = 0;
    for (int pos : others) {
        const size_t p = static_cast<size_t>(pos);
        if (kept != next) std::copy(remaining.begin() + next, remaining.begin() + p, remaining.begin() + kept);
        kept += p - next;
        const int idx = remaining[p];
        if (cellFlags && (cellFlags[idx] & kInRegion)) {
            remaining[kept++] = idx;
        } else {
            rest.push_back(idx);
        }
        next = p + 1;
    }
    if (kept != next) std::copy(remaining.begin() + next, remaining.end(), remaining.begin() + kept);
    kept += remaining.size() - next;
    remaining.resize(kept);
    return rest;
}

// The region of the winning candidate: its seeds and the growable points that connect to them. Leaves the
// region in remaining (in order, in place) and returns the other remaining points (in order); seedCount
// receives the number of seeds. Frees the block bounds once they are no longer needed. cellFlags is all zero
// before and after.
std::vector<int> TakeRegion(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams& params,
                            const SPlaneCoeffs& best, int bestCount, SBlockedPoints& blocked,
                            std::vector<int>& remaining, std::vector<uint8_t>& cellFlags, int& seedCount)
{
    // Positions into remaining of the points that are no seeds, and of those that may grow.
    std::vector<int> others;
    std::vector<int> growable;
    if (bestCount != static_cast<int>(remaining.size())) {
        SplitByPlaneDistance(blocked, best, params.distanceThreshold, params.distanceThreshold * kGrowthDistanceFactor,
                             others, growable);
    }
    ReleaseBlockedPoints(blocked);
    seedCount = static_cast<int>(remaining.size() - others.size());
    if (growable.empty()) return SplitOffRest(remaining, others, nullptr);

    cellFlags.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
    FlagRegionStart(remaining, others, growable, cellFlags);
    for (int& pos : growable) pos = remaining[pos];
    GrowRegion(points, rows, cols, params.maxZStep, growable, cellFlags);
    std::vector<int> rest = SplitOffRest(remaining, others, cellFlags.data());
    for (int idx : remaining) cellFlags[idx] = 0;
    for (int idx : growable) cellFlags[idx] = 0;
    return rest;
}

// The plane of one attempt: the winning sample's coefficients and the region's points (ascending).
SPlane MakeSearchPlane(const SPlaneCoeffs& best, std::vector<int>&& region)
{
    SPlane plane;
    plane.a = best.a;
    plane.b = best.b;
    plane.c = best.c;
    plane.d = best.d;
    plane.normalAngle = 0.0f;
    plane.indices = std::move(region);
    plane.pointCount = static_cast<int32_t>(plane.indices.size());
    return plane;
}

// The attempts of the search: each draws its samples from the valid points that no plane has taken yet, takes
// the winner's region as one plane and prints it. validIndices becomes the first attempt's remaining list;
// blocked holds the first attempt's bounds and is released at the end.
void SearchPlanes(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams& params, int minPoints,
                  EKernel kernel, std::vector<int>& validIndices, SBlockedPoints& blocked, std::vector<SPlane>& planes)
{
    uint32_t seed = kRansacSeed;
    auto nextRandom = [&seed](uint32_t n) -> uint32_t {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Allocated when a region first has growable points; all zero between attempts.
    std::vector<uint8_t> cellFlags;

    // The valid points that no plane has taken yet, in ascending order.
    std::vector<int>& remaining = validIndices;
    for (int r = 0; r < params.maxPlanes; ++r) {
        if (static_cast<int64_t>(remaining.size()) < minPoints) break;

        // The first attempt's bounds come with the valid indices.
        if (r > 0) BuildBlockedPoints(points, remaining, blocked, kernel);
        int bestCount = 0;
        const SPlaneCoeffs best =
            SearchBestCandidate(points, remaining, blocked, params, kernel, nextRandom, bestCount);
        if (bestCount < minPoints) break;

        int seedCount = 0;
        std::vector<int> rest =
            TakeRegion(points, rows, cols, params, best, bestCount, blocked, remaining, cellFlags, seedCount);
        // The region keeps the storage of the remaining list.
        SPlane plane = MakeSearchPlane(best, std::move(remaining));
        remaining = std::move(rest);

        SConsoleLine() << "  Plane " << (r + 1) << ": normal=(" << plane.a << ", " << plane.b << ", " << plane.c << ")"
                       << ", d=" << plane.d << ", RANSAC seeds=" << seedCount << ", after growth=" << plane.pointCount;
        planes.push_back(std::move(plane));
    }
    ReleaseBlockedPoints(blocked);
}

// The refinement steps, in their order.
void RefinePlanes(std::vector<SPlane>& planes, const SQorvPointXYZ* points, int rows, int cols,
                  const SRansacParams& params)
{
    if (planes.size() > 1) MergeSimilarPlanes(planes, points, rows, cols, params);
    SplitPlanesIntoComponents(planes, rows, cols, params);
    FilterPlanesBySpan(planes, rows, cols);
    if (planes.size() > 1) RemoveContainedPlanes(planes, rows, cols);
}

} // namespace

bool FitPlaneFromThreePoints(const SQorvPointXYZ* p0, const SQorvPointXYZ* p1, const SQorvPointXYZ* p2, float* a,
                             float* b, float* c, float* d)
{
    const float e1x = p1->x - p0->x;
    const float e1y = p1->y - p0->y;
    const float e1z = p1->z - p0->z;
    const float e2x = p2->x - p0->x;
    const float e2y = p2->y - p0->y;
    const float e2z = p2->z - p0->z;
    const float nx = e1y * e2z - e1z * e2y;
    const float ny = e1z * e2x - e1x * e2z;
    const float nz = e1x * e2y - e1y * e2x;
    *a = nx;
    *b = ny;
    *c = nz;
    const float len = std::sqrt((nx * nx + ny * ny) + nz * nz);
    if (len < kMinNormalLength) return false;
    // An overflowing length would scale the normal to zero, and every point would lie on such a "plane".
    if (std::isinf(len)) return false;
    *a = nx / len;
    *b = ny / len;
    *c = nz / len;
    *d = -((*a * p0->x + *b * p0->y) + *c * p0->z);
    return true;
}

int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode)
{
    return SegmentPlanesRansac(points, rows, cols, params, planes, errCode, SelectKernel());
}

int SegmentPlanesRansac(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams* params,
                        std::vector<SPlane>* planes, int* errCode, EKernel kernelFamily)
{
    // Every index computation below is an int, so the cell count must fit one; negative dimensions whose
    // product looks positive are rejected as well.
    const int64_t cellCount64 = static_cast<int64_t>(rows) * static_cast<int64_t>(cols);
    if (!points || !errCode || !params || !planes || rows < 1 || cols < 1 || cellCount64 < 3 ||
        cellCount64 > std::numeric_limits<int32_t>::max()) {
        if (errCode) *errCode = kErrInvalidArgs;
        return 0;
    }
    const int cellCount = static_cast<int>(cellCount64);
    // With fewer than one required point an attempt could start with nothing to draw from.
    const int minPoints = std::max(params->minPlanePoints, 1);

    planes->clear();
    std::vector<int> validIndices;
    SBlockedPoints blocked;
    CollectValidIndices(points, cellCount, kernelFamily, validIndices, blocked);
    if (static_cast<int64_t>(validIndices.size()) < minPoints) {
        *errCode = kErrTooFewPoints;
        return 0;
    }
    SConsoleLine() << "[RANSAC] Starting plane segmentation with " << validIndices.size() << " valid points"
                   << " (grid " << rows << "x" << cols << ")";

    SearchPlanes(points, rows, cols, *params, minPoints, kernelFamily, validIndices, blocked, *planes);
    SConsoleLine() << "[RANSAC] Found " << planes->size() << " planes (before merge)";
    RefinePlanes(*planes, points, rows, cols, *params);
    SConsoleLine() << "[RANSAC] Final: " << planes->size() << " planes";
    *errCode = 0;
    return static_cast<int>(planes->size());
}
