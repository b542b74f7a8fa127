// Dip and gap pair search along one grid row or column.
#include "boundary/boundary.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// A line of fewer points is not scanned.
constexpr int kMinLinePoints = 3;
// A candidate whose edges lie more than maxRadius times this apart is dropped.
constexpr float kMaxSpanRadiusFactor = 2.0f;
// Least share of invalid points between the edges of a gap that is not a dip.
constexpr float kMinGapInvalidFraction = 0.3f;

// What the walk from one opening flat run has passed.
struct SWalkFlags {
    bool seenNegative = false;
    bool seenPositive = false;
    bool seenInvalid = false;
    bool negativeFirst = false; // a negative run came before any positive run
    bool flatInside = false;    // a flat run came after a negative run, before any positive run
};

// Walks the runs after the flat run s until a closing run; returns the closing run's index, or s when none.
size_t WalkToClosingRun(const std::vector<SLineSegment>& segs, size_t s, SWalkFlags& f)
{
    size_t closeIdx = s;
    for (size_t j = s + 1; j < segs.size(); ++j) {
        switch (segs[j].type) {
        case kSegmentNegative:
            if (f.flatInside && !f.seenPositive) return closeIdx;
            if (f.seenNegative && f.seenPositive && f.negativeFirst) return j;
            if (!f.seenPositive) f.negativeFirst = true;
            f.seenNegative = true;
            break;
        case kSegmentPositive:
            f.seenPositive = true;
            break;
        case kSegmentInvalid:
            f.seenInvalid = true;
            break;
        case kSegmentFlat: {
            closeIdx = j;
            const bool dip = f.seenNegative && f.seenPositive && f.negativeFirst;
            const bool pureGap = !f.seenNegative && !f.seenPositive && f.seenInvalid;
            const bool riseOnly = !f.seenNegative && f.seenPositive;
            const bool fallFirst = f.seenNegative && f.seenPositive && !f.negativeFirst;
            if (dip || pureGap || riseOnly || fallFirst) return closeIdx;
            f.flatInside = true;
            break;
        }
        }
    }
    return closeIdx;
}

// Largest |z - chord| over the valid points from idxA to idxB, the chord interpolated by line position.
float ComputeDepth(const std::vector<SLinePoint>& pts, int idxA, int idxB)
{
    const float zA = pts[idxA].point.z;
    const float zB = pts[idxB].point.z;
    const float span = static_cast<float>(idxB - idxA);
    float depth = 0.0f;
    for (int k = idxA; k <= idxB; ++k) {
        if (!pts[k].valid) continue;
        const float t = static_cast<float>(k - idxA) / span;
        const float chord = zA + (zB - zA) * t;
        const float dev = std::fabs(pts[k].point.z - chord);
        if (dev > depth) depth = dev;
    }
    return depth;
}

float InvalidShare(const std::vector<SLinePoint>& pts, int idxA, int idxB)
{
    int invalidCount = 0;
    for (int k = idxA; k <= idxB; ++k) {
        if (!pts[k].valid) ++invalidCount;
    }
    return static_cast<float>(invalidCount) / static_cast<float>(idxB - idxA + 1);
}

} // namespace

void FindSegmentPairs(const std::vector<SLinePoint>& pts, const std::vector<SLineSegment>& segs,
                      const STalvorParams& params, int cols, int isColumn, std::vector<SSegmentPair>& outPairs)
{
    const auto planeDist = [isColumn](const SQorvPointXYZ& a, const SQorvPointXYZ& b) {
        return GetProfilePlaneDist(a, b, isColumn);
    };
    const auto getRowCol = [cols](int32_t g, int32_t& row, int32_t& col) {
        row = g / cols;
        col = g % cols;
    };

    size_t s = 0;
    while (s < segs.size()) {
        if (segs[s].type != kSegmentFlat) {
            ++s;
            continue;
        }
        SWalkFlags f;
        const size_t closeIdx = WalkToClosingRun(segs, s, f);
        if (closeIdx == s) {
            ++s;
            continue;
        }
        const bool isDip = f.seenNegative && f.seenPositive && f.negativeFirst;
        const bool hasGap = f.seenInvalid;
        if (!isDip && !hasGap) {
            ++s;
            continue;
        }

        const int idxA = segs[s].end;
        int idxB = segs[closeIdx].start;
        if (isDip) {
            // A dip ends at the bottom: the last point of the last positive run before the closing run.
            for (size_t k = closeIdx - 1; k > s; --k) {
                if (segs[k].type == kSegmentPositive) {
                    idxB = segs[k].end;
                    break;
                }
            }
        }

        const float depth = ComputeDepth(pts, idxA, idxB);
        const float d = planeDist(pts[idxA].point, pts[idxB].point);
        const bool tooShallow = isDip && depth < params.minDipDepth;
        const bool tooShort = d < params.minSpan;
        const bool tooWide = d > params.maxRadius * kMaxSpanRadiusFactor;
        const bool tooSparse = hasGap && !isDip && InvalidShare(pts, idxA, idxB) < kMinGapInvalidFraction;
        if (tooShallow || tooShort || tooWide || tooSparse) {
            ++s;
            continue;
        }

        SSegmentPair pair;
        pair.ptA = pts[idxA].point;
        pair.ptB = pts[idxB].point;
        getRowCol(pts[idxA].gridIdx, pair.rowA, pair.colA);
        getRowCol(pts[idxB].gridIdx, pair.rowB, pair.colB);
        pair.depth = depth;
        outPairs.push_back(pair);
        // The closing run opens the next search when it is flat; runs inside the candidate never do.
        s = closeIdx;
    }
}

void ExtractLineSegmentPairs(const SQorvPointXYZ* points, int rows, int cols, int startIndex, int stride, int count,
                             const STalvorParams& params, std::vector<SSegmentPair>& outPairs,
                             bool* bIsInvalidLine, int isColumn)
{
    (void)rows;
    outPairs.clear();
    if (count < kMinLinePoints) return;

    std::vector<SLinePoint> pts;
    std::vector<SLineSegment> segs;
    ClassifyLineProfile(points, startIndex, stride, count, params, bIsInvalidLine, isColumn, pts, segs);
    FindSegmentPairs(pts, segs, params, cols, isColumn, outPairs);
}
