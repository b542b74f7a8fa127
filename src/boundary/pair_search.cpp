// Dip and gap pair search along one grid row or column.
#include "boundary/boundary.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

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

// The line points of a classified SLinePoint array, as the pair search reads them.
struct SLinePointsView {
    const std::vector<SLinePoint>& pts;
    bool Valid(int i) const { return pts[i].valid; }
    float Height(int i) const { return pts[i].point.z; }
    const SQorvPointXYZ& Point(int i) const { return pts[i].point; }
    int32_t GridIdx(int i) const { return pts[i].gridIdx; }
};

// The same for a line profile: edge points are read from the grid itself.
struct SLineProfileView {
    const SLineProfile& line;
    bool Valid(int i) const { return line.type[i] != kSegmentInvalid; }
    float Height(int i) const { return Point(i).z; }
    int32_t GridIdx(int i) const { return line.startIndex + i * line.stride; }
    const SQorvPointXYZ& Point(int i) const { return line.points[GridIdx(i)]; }
};

// Largest |z - chord| over the valid points from idxA to idxB, the chord interpolated by line position.
template <typename View> float ComputeDepth(const View& pts, int idxA, int idxB)
{
    const float zA = pts.Height(idxA);
    const float zB = pts.Height(idxB);
    const float span = static_cast<float>(idxB - idxA);
    float depth = 0.0f;
    for (int k = idxA; k <= idxB; ++k) {
        if (!pts.Valid(k)) continue;
        const float t = static_cast<float>(k - idxA) / span;
        const float chord = zA + (zB - zA) * t;
        const float dev = std::fabs(pts.Height(k) - chord);
        if (dev > depth) depth = dev;
    }
    return depth;
}

template <typename View> float InvalidShare(const View& pts, int idxA, int idxB)
{
    int invalidCount = 0;
    for (int k = idxA; k <= idxB; ++k) {
        if (!pts.Valid(k)) ++invalidCount;
    }
    return static_cast<float>(invalidCount) / static_cast<float>(idxB - idxA + 1);
}

// Edge B of a candidate: the first point of the closing run, but for a dip the bottom, the last point of the
// last positive run before the closing run.
int EdgeB(const std::vector<SLineSegment>& segs, size_t s, size_t closeIdx, bool isDip)
{
    if (isDip) {
        for (size_t k = closeIdx - 1; k > s; --k) {
            if (segs[k].type == kSegmentPositive) return segs[k].end;
        }
    }
    return segs[closeIdx].start;
}

template <typename View>
void SearchPairs(const View& pts, const std::vector<SLineSegment>& segs, const STalvorParams& params, int cols,
                 int isColumn, std::vector<SSegmentPair>& outPairs)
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
        const int idxB = EdgeB(segs, s, closeIdx, isDip);
        const float depth = ComputeDepth(pts, idxA, idxB);
        const float d = planeDist(pts.Point(idxA), pts.Point(idxB));
        const bool tooShallow = isDip && depth < params.minDipDepth;
        const bool tooShort = d < params.minSpan;
        const bool tooWide = d > params.maxRadius * kMaxSpanRadiusFactor;
        const bool tooSparse = hasGap && !isDip && InvalidShare(pts, idxA, idxB) < kMinGapInvalidFraction;
        if (tooShallow || tooShort || tooWide || tooSparse) {
            ++s;
            continue;
        }

        SSegmentPair pair;
        pair.ptA = pts.Point(idxA);
        pair.ptB = pts.Point(idxB);
        getRowCol(pts.GridIdx(idxA), pair.rowA, pair.colA);
        getRowCol(pts.GridIdx(idxB), pair.rowB, pair.colB);
        pair.depth = depth;
        outPairs.push_back(pair);
        // The closing run opens the next search when it is flat; runs inside the candidate never do.
        s = closeIdx;
    }
}

} // namespace

void FindSegmentPairs(const std::vector<SLinePoint>& pts, const std::vector<SLineSegment>& segs,
                      const STalvorParams& params, int cols, int isColumn, std::vector<SSegmentPair>& outPairs)
{
    SearchPairs(SLinePointsView{pts}, segs, params, cols, isColumn, outPairs);
}

void FindProfilePairs(const SLineProfile& line, const STalvorParams& params, int cols, int isColumn,
                      std::vector<SSegmentPair>& outPairs)
{
    SearchPairs(SLineProfileView{line}, line.segs, params, cols, isColumn, outPairs);
}

void ExtractLineSegmentPairs(const SQorvPointXYZ* points, int rows, int cols, int startIndex, int stride, int count,
                             const STalvorParams& params, std::vector<SSegmentPair>& outPairs,
                             bool* bIsInvalidLine, int isColumn)
{
    (void)rows;
    outPairs.clear();
    if (count < kMinLinePoints) return;

    SLineProfile line;
    LoadLineProfile(points, startIndex, stride, count, isColumn, line);
    if (line.anyValid) *bIsInvalidLine = false;
    ClassifyProfile(line, params, MakeBendSettings(params, false));
    FindProfilePairs(line, params, cols, isColumn, outPairs);
}
