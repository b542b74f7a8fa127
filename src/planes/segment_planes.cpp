// Plane search: seeded three-point RANSAC over the valid points, region growing over grid neighbours, then
// the refinement steps.
#include "planes/planes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <limits>
#include <vector>

namespace {

// Distance of a point to a candidate plane, evaluated in float in a fixed order.
inline float PlaneDistance(const SPlaneCoeffs& plane, const SQorvPointXYZ& p)
{
    return std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d);
}

// Inlier test of the sampling and the seeds; a distance that is not a number is no inlier.
inline bool IsInlier(const SPlaneCoeffs& plane, const SQorvPointXYZ& p, float threshold)
{
    return PlaneDistance(plane, p) <= threshold;
}

// Samples fitted before their inliers are counted; bounds the memory for huge iteration counts.
constexpr int kCandidateChunk = 4096;

// Draws maxIterations three-point samples from remaining and returns the candidate with the most inliers
// (the earliest one on ties); bestCount stays 0 when no sample gives a plane. The draws never depend on the
// counts, so the samples are fitted first and then counted together.
template <typename NextRandom>
SPlaneCoeffs SearchBestCandidate(const SQorvPointXYZ* points, const std::vector<int>& remaining,
                                 const SRansacParams& params, NextRandom& nextRandom, int& bestCount)
{
    SBlockedPoints blocked;
    BuildBlockedPoints(points, remaining, blocked);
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
        const int winner = FindBestCandidate(blocked, candidates, params.distanceThreshold, bestCount);
        if (winner >= 0) best = candidates[winner];
    }
    ReleaseBlockedPoints(blocked);
    return best;
}

// Grows the region from the seeds over the four grid neighbours; a neighbour joins when it is free, valid,
// within maxZStep of the point it is reached from and within the growth distance of the plane.
void GrowRegion(const SQorvPointXYZ* points, int rows, int cols, const SRansacParams& params,
                const SPlaneCoeffs& plane, const std::vector<bool>& used, const std::vector<int>& seedIndices,
                std::vector<bool>& inPlane)
{
    const float growthDistance = params.distanceThreshold * kGrowthDistanceFactor;
    const auto& dr = kNeighborDr;
    const auto& dc = kNeighborDc;
    std::deque<int> bfsQueue;
    for (int idx : seedIndices) {
        inPlane[idx] = true;
        bfsQueue.push_back(idx);
    }
    while (!bfsQueue.empty()) {
        const int cur = bfsQueue.front();
        bfsQueue.pop_front();
        const int row = cur / cols;
        const int col = cur % cols;
        for (int k = 0; k < 4; ++k) {
            const int nr = row + dr[k];
            const int nc = col + dc[k];
            if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
            const int nIdx = nr * cols + nc;
            if (used[nIdx] || inPlane[nIdx]) continue;
            if (!IsValidPoint(points[nIdx])) continue;
            // Only a value strictly above a limit rejects, so NaN differences are admitted.
            if (std::fabs(points[nIdx].z - points[cur].z) > params.maxZStep) continue;
            if (PlaneDistance(plane, points[nIdx]) > growthDistance) continue;
            inPlane[nIdx] = true;
            bfsQueue.push_back(nIdx);
        }
    }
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
    validIndices.reserve(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) {
        if (IsValidPoint(points[i])) validIndices.push_back(i);
    }
    if (static_cast<int64_t>(validIndices.size()) < minPoints) {
        *errCode = kErrTooFewPoints;
        return 0;
    }
    std::cout << "[RANSAC] Starting plane segmentation with " << validIndices.size() << " valid points"
              << " (grid " << rows << "x" << cols << ")" << std::endl;

    std::vector<bool> used(static_cast<size_t>(cellCount), false);
    uint32_t seed = kRansacSeed;
    auto nextRandom = [&seed](uint32_t n) -> uint32_t {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };

    std::vector<int> remaining;
    remaining.reserve(validIndices.size());
    for (int r = 0; r < params->maxPlanes; ++r) {
        remaining.clear();
        for (int idx : validIndices) {
            if (!used[idx]) remaining.push_back(idx);
        }
        if (static_cast<int64_t>(remaining.size()) < minPoints) break;

        int bestCount = 0;
        const SPlaneCoeffs best = SearchBestCandidate(points, remaining, *params, nextRandom, bestCount);
        if (bestCount < minPoints) break;

        std::vector<int> seedIndices;
        seedIndices.reserve(static_cast<size_t>(bestCount));
        for (int idx : remaining) {
            if (IsInlier(best, points[idx], params->distanceThreshold)) seedIndices.push_back(idx);
        }
        std::vector<bool> inPlane(static_cast<size_t>(cellCount), false);
        GrowRegion(points, rows, cols, *params, best, used, seedIndices, inPlane);

        SPlane plane;
        plane.a = best.a;
        plane.b = best.b;
        plane.c = best.c;
        plane.d = best.d;
        plane.normalAngle = 0.0f;
        for (int i = 0; i < cellCount; ++i) {
            if (!inPlane[i]) continue;
            plane.indices.push_back(i);
            used[i] = true;
        }
        plane.pointCount = static_cast<int32_t>(plane.indices.size());
        planes->push_back(SPlane(plane));
        std::cout << "  Plane " << (r + 1) << ": normal=(" << plane.a << ", " << plane.b << ", " << plane.c << ")"
                  << ", d=" << plane.d << ", RANSAC seeds=" << static_cast<int>(seedIndices.size())
                  << ", after growth=" << plane.pointCount << std::endl;
    }
    std::cout << "[RANSAC] Found " << planes->size() << " planes (before merge)" << std::endl;

    if (planes->size() > 1) MergeSimilarPlanes(*planes, points, rows, cols, *params);
    SplitPlanesIntoComponents(*planes, rows, cols, *params);
    FilterPlanesBySpan(*planes, rows, cols);
    if (planes->size() > 1) RemoveContainedPlanes(*planes, rows, cols);

    std::cout << "[RANSAC] Final: " << planes->size() << " planes" << std::endl;
    *errCode = 0;
    return static_cast<int>(planes->size());
}
