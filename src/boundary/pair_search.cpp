// Dip and gap pair search along one grid row or column.
#include "boundary/line_scan.h"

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

// The point at line position i of a line profile, read from the grid itself.
const SQorvPointXYZ& PointAt(const SLineProfile& line, int i) { return line.points[line.startIndex + i * line.stride]; }

bool IsValidAt(const SLineProfile& line, int i) { return line.type[i] != kSegmentInvalid; }

// Largest |z - chord| over the valid points from idxA to idxB, the chord interpolated by line position.
float ComputeDepth(const SLineProfile& line, int idxA, int idxB)
{
    const float zA = PointAt(line, idxA).z;
    const float zB = PointAt(line, idxB).z;
    const float span = static_cast<float>(idxB - idxA);
    float depth = 0.0f;
    for (int k = idxA; k <= idxB; ++k) {
        if (!IsValidAt(line, k)) continue;
        const float t = static_cast<float>(k - idxA) / span;
        const float chord = zA + (zB - zA) * t;
        const float dev = std::fabs(PointAt(line, k).z - chord);
        if (dev > depth) depth = dev;
    }
    return depth;
}

float InvalidShare(const SLineProfile& line, int idxA, int idxB)
{
    int invalidCount = 0;
    for (int k = idxA; k <= idxB; ++k) {
        if (!IsValidAt(line, k)) ++invalidCount;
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

// The candidate opened by the flat run s: the closing run's index (s when there is none) and, when the
// candidate passes the depth, span and gap-share tests, its edges in edges.
size_t SearchFromFlatRun(const SLineProfile& line, size_t s, const STalvorParams& params, int isColumn,
                         std::vector<SPairEdges>& edges)
{
    const std::vector<SLineSegment>& segs = line.segs;
    SWalkFlags f;
    const size_t closeIdx = WalkToClosingRun(segs, s, f);
    if (closeIdx == s) return s;
    const bool isDip = f.seenNegative && f.seenPositive && f.negativeFirst;
    const bool hasGap = f.seenInvalid;
    if (!isDip && !hasGap) return s;

    const int idxA = segs[s].end;
    const int idxB = EdgeB(segs, s, closeIdx, isDip);
    const float depth = ComputeDepth(line, idxA, idxB);
    const float d = GetProfilePlaneDist(PointAt(line, idxA), PointAt(line, idxB), isColumn);
    const bool tooShallow = isDip && depth < params.minDipDepth;
    const bool tooShort = d < params.minSpan;
    const bool tooWide = d > params.maxRadius * kMaxSpanRadiusFactor;
    const bool tooSparse = hasGap && !isDip && InvalidShare(line, idxA, idxB) < kMinGapInvalidFraction;
    if (tooShallow || tooShort || tooWide || tooSparse) return s;
    edges.push_back(SPairEdges{idxA, idxB, depth});
    return closeIdx;
}

// The accepted candidates of a classified line, in line order.
void SearchPairs(const SLineProfile& line, const STalvorParams& params, int isColumn, std::vector<SPairEdges>& edges)
{
    edges.clear();
    size_t s = 0;
    while (s < line.segs.size()) {
        if (line.segs[s].type != kSegmentFlat) {
            ++s;
            continue;
        }
        const size_t next = SearchFromFlatRun(line, s, params, isColumn, edges);
        // After an accepted candidate its closing run opens the next search when it is flat; runs inside the
        // candidate never do. Otherwise the search goes on after the opening run.
        s = next == s ? s + 1 : next;
    }
}

// The pair of one candidate, from its edge points and their grid indices.
SSegmentPair MakePair(const SQorvPointXYZ& ptA, const SQorvPointXYZ& ptB, int32_t gridA, int32_t gridB, float depth,
                      int cols)
{
    const auto getRowCol = [cols](int32_t g, int32_t& row, int32_t& col) {
        row = g / cols;
        col = g % cols;
    };
    SSegmentPair pair;
    pair.ptA = ptA;
    pair.ptB = ptB;
    getRowCol(gridA, pair.rowA, pair.colA);
    getRowCol(gridB, pair.rowB, pair.colB);
    pair.depth = depth;
    return pair;
}

} // namespace

void FindProfilePairs(SLineProfile& line, const STalvorParams& params, int cols, int isColumn,
                      std::vector<SSegmentPair>& outPairs)
{
    SearchPairs(line, params, isColumn, line.pairEdges);
    for (const SPairEdges& e : line.pairEdges) {
        const int32_t gridA = line.startIndex + e.idxA * line.stride;
        const int32_t gridB = line.startIndex + e.idxB * line.stride;
        outPairs.push_back(MakePair(line.points[gridA], line.points[gridB], gridA, gridB, e.depth, cols));
    }
}

void FindSegmentPairs(const std::vector<SLinePoint>& pts, const std::vector<SLineSegment>& segs,
                      const STalvorParams& params, int cols, int isColumn, std::vector<SSegmentPair>& outPairs)
{
    // The points as a line of their own, with the validity and runs they were given.
    std::vector<SQorvPointXYZ> copies;
    copies.reserve(pts.size());
    SLineProfile line;
    line.count = static_cast<int>(pts.size());
    for (const SLinePoint& p : pts) {
        copies.push_back(p.point);
        line.type.push_back(static_cast<int8_t>(p.valid ? kSegmentFlat : kSegmentInvalid));
    }
    line.points = copies.data();
    line.segs = segs;
    SearchPairs(line, params, isColumn, line.pairEdges);
    for (const SPairEdges& e : line.pairEdges) {
        const SLinePoint& a = pts[static_cast<size_t>(e.idxA)];
        const SLinePoint& b = pts[static_cast<size_t>(e.idxB)];
        outPairs.push_back(MakePair(a.point, b.point, a.gridIdx, b.gridIdx, e.depth, cols));
    }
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
    ClassifyProfile(line, params, MakeBendSettings(params, false, SelectKernel()));
    FindProfilePairs(line, params, cols, isColumn, outPairs);
}
