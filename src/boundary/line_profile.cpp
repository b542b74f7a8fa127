// Line profile classification: bend angles, bend classes and runs of one scanned grid line.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// 180 divided by the float value of pi, rounded to float.
constexpr float kRadToDeg = 57.2957763671875f;
// A positive or negative run shorter than this is a lone bend point.
constexpr int kMinBendRunLength = 2;

EBendType ClassifyAngle(float angle, const STalvorParams& params)
{
    if (angle > params.upperAngleThreshold) return kBendPositive;
    if (angle < params.lowerAngleThreshold) return kBendNegative;
    return kBendFlat;
}

ESegmentType SegmentTypeOf(const SLinePoint& p)
{
    if (!p.valid) return kSegmentInvalid;
    if (p.bendType == kBendPositive) return kSegmentPositive;
    if (p.bendType == kBendNegative) return kSegmentNegative;
    return kSegmentFlat;
}

// Moving mean over the bend angles of the points that have one; the window is cut at the line's ends.
void SmoothAngles(std::vector<SLinePoint>& pts, const std::vector<float>& rawAngles, const STalvorParams& params)
{
    const int count = static_cast<int>(pts.size());
    const int half = params.angleSmoothWindow / 2;
    std::vector<float> smoothed(pts.size(), 0.0f);
    for (int i = 0; i < count; ++i) {
        if (!pts[i].hasAngle) continue;
        // 64-bit bounds: a huge window must not overflow i + half.
        const int lo = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(i) - half));
        const int hi = static_cast<int>(std::min<int64_t>(count - 1, static_cast<int64_t>(i) + half));
        float sum = 0.0f;
        int n = 0;
        for (int j = lo; j <= hi; ++j) {
            if (!pts[j].hasAngle) continue;
            sum += rawAngles[j];
            ++n;
        }
        smoothed[i] = sum / static_cast<float>(n);
    }
    for (int i = 0; i < count; ++i) {
        if (!pts[i].hasAngle) continue;
        pts[i].angle = smoothed[i];
        pts[i].bendType = ClassifyAngle(smoothed[i], params);
    }
}

// A point whose own angle passes a threshold keeps that class whatever its smoothed mean.
void ReclassifyRawBends(std::vector<SLinePoint>& pts, const std::vector<float>& rawAngles,
                        const STalvorParams& params)
{
    for (size_t i = 0; i < pts.size(); ++i) {
        if (!pts[i].hasAngle) continue;
        const float raw = rawAngles[i];
        if (raw > params.upperAngleThreshold && pts[i].bendType != kBendPositive) {
            pts[i].angle = raw;
            pts[i].bendType = kBendPositive;
        } else if (raw < params.lowerAngleThreshold && pts[i].bendType != kBendNegative) {
            pts[i].angle = raw;
            pts[i].bendType = kBendNegative;
        }
    }
}

// Cuts the line into maximal runs of one segment type.
std::vector<SLineSegment> BuildRuns(const std::vector<SLinePoint>& pts)
{
    std::vector<SLineSegment> segs;
    const int count = static_cast<int>(pts.size());
    int i = 0;
    while (i < count) {
        SLineSegment seg;
        seg.type = SegmentTypeOf(pts[i]);
        seg.start = i;
        int j = i + 1;
        while (j < count && SegmentTypeOf(pts[j]) == seg.type) ++j;
        seg.end = j - 1;
        segs.push_back(seg);
        i = j;
    }
    return segs;
}

// A one-point bend run becomes flat unless it touches an invalid run; then neighbouring flat runs are joined.
std::vector<SLineSegment> FlattenLoneBendsAndJoin(std::vector<SLineSegment> segs)
{
    for (size_t k = 0; k < segs.size(); ++k) {
        SLineSegment& seg = segs[k];
        if (seg.type != kSegmentPositive && seg.type != kSegmentNegative) continue;
        if (seg.end - seg.start + 1 >= kMinBendRunLength) continue;
        const bool invalidBefore = k > 0 && segs[k - 1].type == kSegmentInvalid;
        const bool invalidAfter = k + 1 < segs.size() && segs[k + 1].type == kSegmentInvalid;
        if (!invalidBefore && !invalidAfter) seg.type = kSegmentFlat;
    }
    std::vector<SLineSegment> merged;
    for (const SLineSegment& seg : segs) {
        if (!merged.empty() && merged.back().type == kSegmentFlat && seg.type == kSegmentFlat) {
            merged.back().end = seg.end;
        } else {
            merged.push_back(seg);
        }
    }
    return merged;
}

} // namespace

void ClassifyLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count,
                         const STalvorParams& params, bool* bIsInvalidLine, int isColumn,
                         std::vector<SLinePoint>& pts, std::vector<SLineSegment>& segs)
{
    const auto getCoord = [isColumn](const SQorvPointXYZ& p) { return GetProfileCoord(p, isColumn); };
    const auto planeDist = [isColumn](const SQorvPointXYZ& a, const SQorvPointXYZ& b) {
        return GetProfilePlaneDist(a, b, isColumn);
    };

    pts.clear();
    pts.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        const int g = startIndex + i * stride;
        SLinePoint lp;
        lp.point = points[g];
        lp.gridIdx = g;
        lp.valid = IsValidPoint(points[g]);
        lp.angle = 0.0f;
        lp.hasAngle = false;
        lp.bendType = kBendNone;
        if (lp.valid) *bIsInvalidLine = false;
        pts.push_back(lp);
    }

    // Reference on one side: the first valid point at least angleNeighborDistance away in the profile plane,
    // at the mean height of the valid points walked up to and including it.
    const auto findReference = [&](int i, int step, float& cRef, float& zRef) {
        const SQorvPointXYZ& p = pts[i].point;
        float sum = 0.0f;
        int n = 0;
        for (int j = i + step; j >= 0 && j < count; j += step) {
            if (!pts[j].valid) continue;
            sum += pts[j].point.z;
            ++n;
            if (planeDist(p, pts[j].point) >= params.angleNeighborDistance) {
                cRef = getCoord(pts[j].point);
                zRef = sum / static_cast<float>(n);
                return true;
            }
        }
        return false;
    };

    for (int i = 0; i < count; ++i) {
        SLinePoint& lp = pts[i];
        if (!lp.valid) continue;
        float cL = 0.0f, zL = 0.0f, cR = 0.0f, zR = 0.0f;
        if (!findReference(i, -1, cL, zL)) continue;
        if (!findReference(i, +1, cR, zR)) continue;
        lp.hasAngle = true;
        const float c = getCoord(lp.point);
        const float z = lp.point.z;
        const float uc = c - cL, uz = z - zL;
        const float wc = cR - c, wz = zR - z;
        const float cross = uc * wz - uz * wc;
        const float dot = uc * wc + uz * wz;
        // Makes the sign independent of whether c grows or shrinks along the line.
        const float s = (uc + wc >= 0.0f) ? 1.0f : -1.0f;
        lp.angle = std::atan2(-cross * s, dot) * kRadToDeg;
        lp.bendType = ClassifyAngle(lp.angle, params);
    }

    std::vector<float> rawAngles(pts.size(), 0.0f);
    for (size_t i = 0; i < pts.size(); ++i) rawAngles[i] = pts[i].angle;

    if (params.angleSmoothWindow > 1) SmoothAngles(pts, rawAngles, params);
    ReclassifyRawBends(pts, rawAngles, params);

    segs = FlattenLoneBendsAndJoin(BuildRuns(pts));
}
