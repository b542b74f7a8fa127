// Line profile classification: bend angles, bend classes and runs of one scanned grid line.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// 180 divided by the float value of pi, rounded to float.
constexpr float kRadToDeg = 57.2957763671875f;
// A positive or negative run shorter than this is a lone bend point.
constexpr int kMinBendRunLength = 2;
// Angles at least this far (degrees) inside both thresholds are judged flat without the arc tangent. The
// single-precision arc tangent is off by far less, so the class never differs from the computed angle's.
constexpr double kFlatMarginDeg = 0.01;
// Column gathers prefetch the grid row this many rows ahead, one cache line at a time.
constexpr int kPrefetchRows = 8;
constexpr size_t kCacheLineBytes = 64;
// The shortcut covers angles up to this many degrees, where the tangent is still well conditioned.
constexpr double kFlatShortcutMaxDeg = 89.0;

EBendType ClassifyAngle(float angle, const STalvorParams& params)
{
    if (angle > params.upperAngleThreshold) return kBendPositive;
    if (angle < params.lowerAngleThreshold) return kBendNegative;
    return kBendFlat;
}

// A point whose own (raw) angle passes a threshold keeps that class whatever its smoothed mean.
EBendType ReclassifyRaw(float raw, EBendType bend, const STalvorParams& params)
{
    if (raw > params.upperAngleThreshold && bend != kBendPositive) return kBendPositive;
    if (raw < params.lowerAngleThreshold && bend != kBendNegative) return kBendNegative;
    return bend;
}

// True when the angle atan2(+-cross, dot) certainly lies within the shortcut's limit on both sides: then the
// point is flat whatever the rounding of the arc tangent. Decided in double so that the test itself is exact
// enough; an infinite or NaN operand never passes.
bool IsSurelyFlat(float cross, float dot, const SBendSettings& settings)
{
    if (!(dot > 0.0f && dot <= std::numeric_limits<float>::max())) return false;
    return std::fabs(static_cast<double>(cross)) <= static_cast<double>(dot) * settings.flatTan;
}

// Clears the per-position classification arrays for a line of count points.
void ResetClassification(SLineProfile& line, const SBendSettings& settings)
{
    const size_t count = static_cast<size_t>(line.count);
    line.bend.assign(count, static_cast<int8_t>(kBendNone));
    if (settings.needAngles) line.angle.assign(count, 0.0f);
}

// Reference on one side (step -1 or +1) of the valid point k, walking the compacted valid points: the first
// one whose squared profile-plane distance reaches minDistSq, at the mean height of the valid points walked up
// to and including it. The squared test equals the square-root test of the plain walk (MinSquaredReachDistance).
bool FindReference(const SLineProfile& line, int k, int step, float minDistSq, float& cRef, float& zRef)
{
    const float* vc = line.validCoord.data();
    const float* vz = line.validHeight.data();
    const float c = vc[k];
    const float z = vz[k];
    float sum = 0.0f;
    int n = 0;
    for (int m = k + step; m >= 0 && m < line.validCount; m += step) {
        sum += vz[m];
        ++n;
        const float dc = c - vc[m];
        const float dz = z - vz[m];
        if (dc * dc + dz * dz >= minDistSq) {
            cRef = vc[m];
            zRef = sum / static_cast<float>(n);
            return true;
        }
    }
    return false;
}

// Bend class (and, when the settings ask for it, the stored angle) of the valid point k with both references.
void ClassifyBend(SLineProfile& line, int k, float cL, float zL, float cR, float zR, const STalvorParams& params,
                  const SBendSettings& settings)
{
    const float c = line.validCoord[k];
    const float z = line.validHeight[k];
    const float uc = c - cL, uz = z - zL;
    const float wc = cR - c, wz = zR - z;
    const float cross = uc * wz - uz * wc;
    const float dot = uc * wc + uz * wz;
    const int pos = line.validPos[k];
    if (settings.flatShortcut && IsSurelyFlat(cross, dot, settings)) {
        line.bend[pos] = static_cast<int8_t>(kBendFlat);
        return;
    }
    // Makes the sign independent of whether c grows or shrinks along the line.
    const float s = (uc + wc >= 0.0f) ? 1.0f : -1.0f;
    const float angle = std::atan2(-cross * s, dot) * kRadToDeg;
    EBendType bend = ClassifyAngle(angle, params);
    // Without smoothing the re-classification against the raw angle can be applied at once.
    if (params.angleSmoothWindow <= 1) bend = ReclassifyRaw(angle, bend, params);
    line.bend[pos] = static_cast<int8_t>(bend);
    if (settings.needAngles) line.angle[pos] = angle;
}

// Moving mean over the bend angles of the points that have one; the window is cut at the line's ends.
void SmoothAngles(SLineProfile& line, const STalvorParams& params)
{
    const int count = line.count;
    const int half = params.angleSmoothWindow / 2;
    const auto hasAngle = [&line](int i) { return line.bend[i] != kBendNone; };
    line.rawAngles = line.angle;
    line.smoothed.assign(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i) {
        if (!hasAngle(i)) continue;
        // 64-bit bounds: a huge window must not overflow i + half.
        const int lo = static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(i) - half));
        const int hi = static_cast<int>(std::min<int64_t>(count - 1, static_cast<int64_t>(i) + half));
        float sum = 0.0f;
        int n = 0;
        for (int j = lo; j <= hi; ++j) {
            if (!hasAngle(j)) continue;
            sum += line.rawAngles[j];
            ++n;
        }
        line.smoothed[i] = sum / static_cast<float>(n);
    }
    for (int i = 0; i < count; ++i) {
        if (!hasAngle(i)) continue;
        line.angle[i] = line.smoothed[i];
        line.bend[i] = static_cast<int8_t>(ClassifyAngle(line.smoothed[i], params));
    }
    // A point whose own angle passes a threshold keeps that class, with its raw angle.
    for (int i = 0; i < count; ++i) {
        if (!hasAngle(i)) continue;
        const EBendType bend = static_cast<EBendType>(line.bend[i]);
        const EBendType raw = ReclassifyRaw(line.rawAngles[i], bend, params);
        if (raw == bend) continue;
        line.angle[i] = line.rawAngles[i];
        line.bend[i] = static_cast<int8_t>(raw);
    }
}

ESegmentType SegmentTypeAt(const SLineProfile& line, int i)
{
    if (!line.valid[i]) return kSegmentInvalid;
    if (line.bend[i] == kBendPositive) return kSegmentPositive;
    if (line.bend[i] == kBendNegative) return kSegmentNegative;
    return kSegmentFlat;
}

// Cuts the line into maximal runs of one segment type.
void BuildRuns(const SLineProfile& line, std::vector<SLineSegment>& runs)
{
    runs.clear();
    int i = 0;
    while (i < line.count) {
        SLineSegment seg;
        seg.type = SegmentTypeAt(line, i);
        seg.start = i;
        int j = i + 1;
        while (j < line.count && SegmentTypeAt(line, j) == seg.type) ++j;
        seg.end = j - 1;
        runs.push_back(seg);
        i = j;
    }
}

// A one-point bend run becomes flat unless it touches an invalid run; then neighbouring flat runs are joined.
void FlattenLoneBendsAndJoin(std::vector<SLineSegment>& runs, std::vector<SLineSegment>& merged)
{
    for (size_t k = 0; k < runs.size(); ++k) {
        SLineSegment& seg = runs[k];
        if (seg.type != kSegmentPositive && seg.type != kSegmentNegative) continue;
        if (seg.end - seg.start + 1 >= kMinBendRunLength) continue;
        const bool invalidBefore = k > 0 && runs[k - 1].type == kSegmentInvalid;
        const bool invalidAfter = k + 1 < runs.size() && runs[k + 1].type == kSegmentInvalid;
        if (!invalidBefore && !invalidAfter) seg.type = kSegmentFlat;
    }
    merged.clear();
    for (const SLineSegment& seg : runs) {
        if (!merged.empty() && merged.back().type == kSegmentFlat && seg.type == kSegmentFlat) {
            merged.back().end = seg.end;
        } else {
            merged.push_back(seg);
        }
    }
}

// IsValidPoint without the call, for the line gathers that test every grid point twice: not the zero point
// (all three coordinates below kZeroPointEpsilon in magnitude) and every coordinate finite. Evaluated without
// branches; a test keeps it equal to IsValidPoint.
inline bool IsMeasuredPoint(const SQorvPointXYZ& p)
{
    const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    const float kMax = std::numeric_limits<float>::max();
    const bool zeroPoint = (ax < kZeroPointEpsilon) & (ay < kZeroPointEpsilon) & (az < kZeroPointEpsilon);
    const bool finite = (ax <= kMax) & (ay <= kMax) & (az <= kMax);
    return !zeroPoint & finite;
}

// Sizes the per-position and compacted arrays of a line of count points and records where it lies.
void PrepareLine(const SQorvPointXYZ* points, int startIndex, int stride, int count, SLineProfile& line)
{
    const size_t n = static_cast<size_t>(std::max(count, 0));
    line.points = points;
    line.startIndex = startIndex;
    line.stride = stride;
    line.count = count;
    line.anyValid = false;
    line.validCount = 0;
    line.valid.resize(n);
    line.height.resize(n);
    line.validPos.resize(n);
    line.validCoord.resize(n);
    line.validHeight.resize(n);
}

// Records the point at line position i.
inline void StorePoint(SLineProfile& line, int i, const SQorvPointXYZ& p, float coord)
{
    const bool valid = IsMeasuredPoint(p);
    line.valid[i] = valid ? 1 : 0;
    line.height[i] = p.z;
    if (!valid) return;
    line.anyValid = true;
    const int k = line.validCount++;
    line.validPos[k] = i;
    line.validCoord[k] = coord;
    line.validHeight[k] = p.z;
}

// Asks the cache for the block's part of a later grid row: rows lie a whole grid row apart, farther than the
// hardware prefetcher looks ahead.
inline void PrefetchBlockRow(const SQorvPointXYZ* points, int rows, int cols, int firstCol, int blockCols, int r)
{
#if defined(__GNUC__)
    if (r >= rows) return;
    const char* start = reinterpret_cast<const char*>(points + static_cast<int64_t>(r) * cols + firstCol);
    const size_t bytes = static_cast<size_t>(blockCols) * sizeof(SQorvPointXYZ);
    for (size_t offset = 0; offset < bytes; offset += kCacheLineBytes) __builtin_prefetch(start + offset);
#else
    (void)points, (void)rows, (void)cols, (void)firstCol, (void)blockCols, (void)r;
#endif
}

} // namespace

float MinSquaredReachDistance(float minDist)
{
    // sqrt is correctly rounded and therefore monotonic over the non-negative floats, whose bit patterns are
    // ordered like their values: the least bit pattern that reaches minDist is found by bisection.
    const auto reaches = [minDist](uint32_t bits) {
        float x;
        std::memcpy(&x, &bits, sizeof(x));
        return std::sqrt(x) >= minDist;
    };
    const uint32_t infBits = 0x7f800000u;
    if (!reaches(infBits)) return std::numeric_limits<float>::quiet_NaN();
    uint32_t lo = 0, hi = infBits;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (reaches(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    float result;
    std::memcpy(&result, &lo, sizeof(result));
    return result;
}

SBendSettings MakeBendSettings(const STalvorParams& params, bool exactAngles)
{
    SBendSettings settings;
    settings.minDistSq = MinSquaredReachDistance(params.angleNeighborDistance);
    settings.needAngles = exactAngles || params.angleSmoothWindow > 1;
    const float upper = params.upperAngleThreshold;
    const float lower = params.lowerAngleThreshold;
    // Without stored angles only the class matters; the shortcut needs a flat band around 0 on both sides.
    if (settings.needAngles || !std::isfinite(upper) || !std::isfinite(lower) || !(upper > 0.0f) ||
        !(lower < 0.0f)) {
        return settings;
    }
    const double limitDeg =
        std::min(std::min(static_cast<double>(upper), -static_cast<double>(lower)) - kFlatMarginDeg,
                 kFlatShortcutMaxDeg);
    if (!(limitDeg > 0.0)) return settings;
    const double kPi = 3.14159265358979323846;
    settings.flatShortcut = true;
    settings.flatTan = std::tan(limitDeg * kPi / 180.0);
    return settings;
}

void LoadLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line)
{
    PrepareLine(points, startIndex, stride, count, line);
    for (int i = 0; i < count; ++i) {
        const SQorvPointXYZ& p = points[startIndex + i * stride];
        StorePoint(line, i, p, GetProfileCoord(p, isColumn));
    }
}

void LoadColumnBlock(const SQorvPointXYZ* points, int rows, int cols, int firstCol, int blockCols,
                     SLineProfile* lines)
{
    for (int b = 0; b < blockCols; ++b) PrepareLine(points, firstCol + b, cols, rows, lines[b]);
    // Row by row: each row contributes blockCols adjacent points, one contiguous read.
    for (int r = 0; r < rows; ++r) {
        const SQorvPointXYZ* rowStart = points + static_cast<int64_t>(r) * cols + firstCol;
        PrefetchBlockRow(points, rows, cols, firstCol, blockCols, r + kPrefetchRows);
        for (int b = 0; b < blockCols; ++b) StorePoint(lines[b], r, rowStart[b], rowStart[b].x);
    }
}

void ClassifyProfile(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings)
{
    ResetClassification(line, settings);
    // No reference can be reached with a NaN distance: no point gets an angle.
    const bool reachable = !std::isnan(settings.minDistSq);
    for (int k = 0; reachable && k < line.validCount; ++k) {
        float cL = 0.0f, zL = 0.0f, cR = 0.0f, zR = 0.0f;
        if (!FindReference(line, k, -1, settings.minDistSq, cL, zL)) continue;
        if (!FindReference(line, k, +1, settings.minDistSq, cR, zR)) continue;
        ClassifyBend(line, k, cL, zL, cR, zR, params, settings);
    }
    if (params.angleSmoothWindow > 1) SmoothAngles(line, params);
    BuildRuns(line, line.runs);
    FlattenLoneBendsAndJoin(line.runs, line.segs);
}

void ClassifyLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count,
                         const STalvorParams& params, bool* bIsInvalidLine, int isColumn,
                         std::vector<SLinePoint>& pts, std::vector<SLineSegment>& segs)
{
    SLineProfile line;
    LoadLineProfile(points, startIndex, stride, count, isColumn, line);
    if (line.anyValid) *bIsInvalidLine = false;
    ClassifyProfile(line, params, MakeBendSettings(params, true));

    pts.clear();
    pts.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const int g = startIndex + i * stride;
        SLinePoint lp;
        lp.point = points[g];
        lp.gridIdx = g;
        lp.valid = line.valid[i] != 0;
        lp.angle = line.angle[i];
        lp.bendType = static_cast<EBendType>(line.bend[i]);
        lp.hasAngle = lp.bendType != kBendNone;
        pts.push_back(lp);
    }
    segs = line.segs;
}
