// Line profile classification: bend angles, bend classes and runs of one scanned grid line.
#include "boundary/line_scan.h"
#include "core/simd.h"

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
// The shortcut covers angles up to this many degrees, where the tangent is still well conditioned.
constexpr double kFlatShortcutMaxDeg = 89.0;
// How far (degrees) the computed angle of a certainly flat point may lie outside the shortcut's limit: far more
// than the arc tangent's and the degree conversion's rounding. The rest of the margin bounds the rounding of
// a window mean over such angles.
constexpr double kFlatAngleSlackDeg = 0.001;
// The float rounding unit, 2^-24.
constexpr double kFloatRoundingUnit = 1.0 / 16777216.0;
// The calm band: certainly flat angles within this share of the shortcut's limit.
constexpr double kCalmShare = 0.25;
// The most angles a window of calm angles may sum for its mean to stay flat. A float sum of n angles of at
// most a in magnitude, divided by n (exact in float up to 2^24), is at most a (1 + 2^-24)^n <= a exp(n 2^-24)
// in magnitude. For n up to 2^24 that is below e a, and a calm angle's a = kCalmShare limit +
// kFlatAngleSlackDeg is below (limit + kFlatMarginDeg) / e for every limit: the mean stays inside both
// thresholds.
constexpr int64_t kMaxCalmMeanTerms = int64_t{1} << 24;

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

// For a certainly flat point: true when its angle also lies within the calm band.
bool IsCalm(float cross, float dot, const SBendSettings& settings)
{
    return std::fabs(static_cast<double>(cross)) <= static_cast<double>(dot) * settings.calmTan;
}

ESegmentType SegmentTypeOf(EBendType bend)
{
    if (bend == kBendPositive) return kSegmentPositive;
    if (bend == kBendNegative) return kSegmentNegative;
    return kSegmentFlat;
}

// Clears the per-position classification arrays that the settings ask for. The segment types need no
// clearing: the gather has set every valid point flat.
void ResetClassification(SLineProfile& line, const SBendSettings& settings)
{
    if (!settings.needAngles) return;
    const size_t count = static_cast<size_t>(line.count);
    line.bend.assign(count, static_cast<int8_t>(kBendNone));
    line.angle.assign(count, 0.0f);
}

// Records the class of the valid point at line position pos: its segment type, and with angles its bend class.
void SetBend(SLineProfile& line, int pos, EBendType bend, const SBendSettings& settings)
{
    line.type[pos] = static_cast<int8_t>(SegmentTypeOf(bend));
    if (settings.needAngles) line.bend[pos] = static_cast<int8_t>(bend);
}

// The bend of the valid point k with both references: the cross and dot products of its incoming and
// outgoing steps, and the sign that makes the angle independent of whether c grows or shrinks along the line.
struct SBendVectors {
    float cross, dot, sign;
};

SBendVectors BendVectorsOf(const SLineProfile& line, int k)
{
    const float c = line.validCoord[k];
    const float z = line.validHeight[k];
    const float uc = c - line.refLeftC[k], uz = z - line.refLeftZ[k];
    const float wc = line.refRightC[k] - c, wz = line.refRightZ[k] - z;
    return SBendVectors{uc * wz - uz * wc, uc * wc + uz * wz, (uc + wc >= 0.0f) ? 1.0f : -1.0f};
}

float BendAngleOf(const SBendVectors& v) { return std::atan2(-v.cross * v.sign, v.dot) * kRadToDeg; }

// Bend class (and, when the settings ask for it, the stored angle) of the valid point k with both references.
// With flat means, a point that is not certainly flat is recorded in line.openPos.
void ClassifyBend(SLineProfile& line, int k, const STalvorParams& params, const SBendSettings& settings)
{
    const SBendVectors v = BendVectorsOf(line, k);
    const int pos = line.validPos[k];
    if (settings.flatShortcut && IsSurelyFlat(v.cross, v.dot, settings)) {
        if (settings.flatMeans && !IsCalm(v.cross, v.dot, settings)) line.flatAnglesCalm = false;
        SetBend(line, pos, kBendFlat, settings);
        return;
    }
    if (settings.flatMeans) line.openPos.push_back(pos);
    const float angle = BendAngleOf(v);
    EBendType bend = ClassifyAngle(angle, params);
    // Without smoothing the re-classification against the raw angle can be applied at once.
    if (params.angleSmoothWindow <= 1) bend = ReclassifyRaw(angle, bend, params);
    SetBend(line, pos, bend, settings);
    if (settings.needAngles) line.angle[pos] = angle;
}

#if defined(TALVOR_HAVE_LANES)
// The bend classes of the valid points k0 to k0 + 3. The lanes settle the points that are certainly flat (the
// gather has already made them flat; with stored bend classes they are set flat), by the shortcut's test in
// float: the product dot * flatTanFloat is required to be a normal finite float, so
// that its rounding error is below one part in 2^24, far inside the shortcut's margin. Every other point with
// references is classified one by one. With flat means, a certainly flat point with references whose angle
// is not certainly within the calm band (the same test with calmTanFloat) marks the line as not calm.
void ClassifyLaneBends(SLineProfile& line, int k0, const STalvorParams& params, const SBendSettings& settings)
{
    const VFloat c = LoadLanes<VFloat>(&line.validCoord[k0]);
    const VFloat z = LoadLanes<VFloat>(&line.validHeight[k0]);
    const VFloat uc = c - LoadLanes<VFloat>(&line.refLeftC[k0]), uz = z - LoadLanes<VFloat>(&line.refLeftZ[k0]);
    const VFloat wc = LoadLanes<VFloat>(&line.refRightC[k0]) - c, wz = LoadLanes<VFloat>(&line.refRightZ[k0]) - z;
    const VFloat cross = uc * wz - uz * wc;
    const VFloat dot = uc * wc + uz * wz;
    const VFloat product = dot * Broadcast<VFloat>(settings.flatTanFloat);
    const VFloat maxFloat = Broadcast<VFloat>(std::numeric_limits<float>::max());
    const VFloat minNormal = Broadcast<VFloat>(std::numeric_limits<float>::min());
    const VMask flat = (dot > Broadcast<VFloat>(0.0f)) & (dot <= maxFloat) & (product >= minNormal) &
                       (product <= maxFloat) & (AbsLanes(cross) <= product);
    VMask calm = flat;
    if (settings.flatMeans) {
        const VFloat calmProduct = dot * Broadcast<VFloat>(settings.calmTanFloat);
        calm = flat & (calmProduct >= minNormal) & (calmProduct <= maxFloat) & (AbsLanes(cross) <= calmProduct);
    }
    // A certainly flat point with references that is not certainly calm.
    const auto markCalm = [&](int lane) {
        if (calm[lane] == 0 && line.hasRefs[k0 + lane]) line.flatAnglesCalm = false;
    };
    if (AllLanes(flat)) {
        // The segment types are flat from the gather; stored bend classes mark the points with references.
        if (!settings.needAngles) return;
        for (int lane = 0; lane < kLanes; ++lane) {
            const int k = k0 + lane;
            line.bend[line.validPos[k]] = static_cast<int8_t>(line.hasRefs[k] ? kBendFlat : kBendNone);
            if (settings.flatMeans) markCalm(lane);
        }
        return;
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        const int k = k0 + lane;
        if (!line.hasRefs[k]) continue;
        if (flat[lane] == 0) {
            ClassifyBend(line, k, params, settings);
        } else if (settings.needAngles) {
            SetBend(line, line.validPos[k], kBendFlat, settings);
            if (settings.flatMeans) markCalm(lane);
        }
    }
}
#endif

// The bend classes of every valid point with both references.
void ClassifyBends(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings)
{
    int k = 0;
#if defined(TALVOR_HAVE_LANES)
    if (settings.flatShortcut) {
        for (; k + kLanes <= line.validCount; k += kLanes) ClassifyLaneBends(line, k, params, settings);
    }
#endif
    for (; k < line.validCount; ++k) {
        if (line.hasRefs[k]) ClassifyBend(line, k, params, settings);
    }
}

// Per line position, the distance to the nearest point that is not certainly flat (capped at INT32_MAX), in
// line.openDist; empty when every angle of the line is certainly flat.
void FindOpenDistances(SLineProfile& line)
{
    line.openDist.clear();
    if (line.openPos.empty()) return;
    const int count = line.count;
    constexpr int32_t kFar = std::numeric_limits<int32_t>::max();
    line.openDist.assign(static_cast<size_t>(count), kFar);
    int32_t* dist = line.openDist.data();
    for (const int32_t p : line.openPos) dist[p] = 0;
    for (int i = 1; i < count; ++i) dist[i] = std::min(dist[i], dist[i - 1] == kFar ? kFar : dist[i - 1] + 1);
    for (int i = count - 2; i >= 0; --i) dist[i] = std::min(dist[i], dist[i + 1] == kFar ? kFar : dist[i + 1] + 1);
}

// The exact angles of the certainly flat points (those not at distance 0) within reach of a point that is not.
void ComputeDeferredAngles(SLineProfile& line, int64_t reach)
{
    for (int k = 0; k < line.validCount; ++k) {
        const int pos = line.validPos[k];
        const int32_t dist = line.openDist[pos];
        if (line.hasRefs[k] && dist > 0 && dist <= reach) line.angle[pos] = BendAngleOf(BendVectorsOf(line, k));
    }
}

// The mean of the raw bend angles within half positions of every point that has one and lies within meanReach
// of a point that is not certainly flat (every such point, without flat means), in line.smoothed; the window
// is cut at the line's ends, and points without an angle count for nothing. Each mean is summed from the
// window's first position on, so windows that start at the line's first position share one running sum, and
// a window over the whole line is summed once.
void ComputeWindowMeans(SLineProfile& line, int64_t half, bool flatMeans, int64_t meanReach)
{
    const int count = line.count;
    const auto hasAngle = [&line](int i) { return line.bend[i] != kBendNone; };
    const auto needsMean = [&](int i) { return hasAngle(i) && (!flatMeans || line.openDist[i] <= meanReach); };
    line.smoothed.assign(static_cast<size_t>(count), 0.0f);
    float headSum = 0.0f; // the running sum from position 0 up to headEnd - 1
    int headCount = 0;
    int headEnd = 0;
    for (int i = 0; i < count; ++i) {
        if (!needsMean(i)) continue;
        // 64-bit bounds: a huge window must not overflow i + half.
        const int lo = static_cast<int>(std::max<int64_t>(0, i - half));
        const int hi = static_cast<int>(std::min<int64_t>(count - 1, i + half));
        if (lo == 0) {
            for (; headEnd <= hi; ++headEnd) {
                if (!hasAngle(headEnd)) continue;
                headSum += line.rawAngles[headEnd];
                ++headCount;
            }
            line.smoothed[i] = headSum / static_cast<float>(headCount);
            continue;
        }
        float sum = 0.0f;
        int n = 0;
        for (int j = lo; j <= hi; ++j) {
            if (!hasAngle(j)) continue;
            sum += line.rawAngles[j];
            ++n;
        }
        line.smoothed[i] = sum / static_cast<float>(n);
    }
}

// Moving mean over the bend angles of the points that have one. Each such point takes the class of its mean,
// unless its own (raw) angle passes a threshold: then it keeps that class, with its raw angle. With flat means,
// a window of certainly flat angles has its mean inside the flat band, so its point stays flat without one:
// only the points within half a window of a point that is not certainly flat need a mean, and only those
// within a whole window of one need their angle.
void SmoothAngles(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings)
{
    const int64_t half = params.angleSmoothWindow / 2;
    int64_t meanReach = std::numeric_limits<int64_t>::max();
    if (settings.flatMeans) {
        // A window that may sum more angles than the mean's margin allows takes no shortcut: the float mean of
        // many certainly flat angles can drift past a threshold. The bound is checked before the line's flat
        // windows are passed over, even when every angle of the line is certainly flat. Calm angles leave
        // room for far longer windows.
        const int64_t maxTerms = line.flatAnglesCalm ? kMaxCalmMeanTerms : settings.maxFlatMeanTerms;
        const bool flatWindowsSkip = std::min<int64_t>(2 * half + 1, line.count) <= maxTerms;
        FindOpenDistances(line);
        if (flatWindowsSkip) {
            if (line.openDist.empty()) return;
            meanReach = half;
        } else if (line.openDist.empty()) {
            // No point is near one that is not certainly flat: every angle and every mean is computed.
            line.openDist.assign(static_cast<size_t>(line.count), std::numeric_limits<int32_t>::max());
        }
        ComputeDeferredAngles(line, flatWindowsSkip ? 2 * half : std::numeric_limits<int64_t>::max());
    }
    line.rawAngles = line.angle;
    ComputeWindowMeans(line, half, settings.flatMeans, meanReach);
    for (int i = 0; i < line.count; ++i) {
        if (line.bend[i] == kBendNone) continue;
        if (settings.flatMeans && line.openDist[i] > meanReach) continue;
        const EBendType smoothedBend = ClassifyAngle(line.smoothed[i], params);
        const EBendType bend = ReclassifyRaw(line.rawAngles[i], smoothedBend, params);
        line.angle[i] = bend == smoothedBend ? line.smoothed[i] : line.rawAngles[i];
        line.bend[i] = static_cast<int8_t>(bend);
        line.type[i] = static_cast<int8_t>(SegmentTypeOf(bend));
    }
}

// Position of the first point from i on whose segment type differs from type (count when there is none).
// Long runs are passed over eight points at a time.
int RunEnd(const std::vector<int8_t>& types, int i, int count, int8_t type)
{
    const uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(type);
    while (i + 8 <= count) {
        uint64_t word;
        std::memcpy(&word, &types[i], sizeof(word));
        if (word != pattern) break;
        i += 8;
    }
    while (i < count && types[i] == type) ++i;
    return i;
}

// Cuts the line into maximal runs of one segment type.
void BuildRuns(const SLineProfile& line, std::vector<SLineSegment>& runs)
{
    runs.clear();
    int i = 0;
    while (i < line.count) {
        SLineSegment seg;
        seg.type = static_cast<ESegmentType>(line.type[i]);
        seg.start = i;
        const int j = RunEnd(line.type, i + 1, line.count, line.type[i]);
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

SBendSettings MakeBendSettings(const STalvorParams& params, bool exactAngles, EKernel kernel)
{
    SBendSettings settings;
    settings.kernel = kernel;
    settings.minDistSq = MinSquaredReachDistance(params.angleNeighborDistance);
    settings.needAngles = exactAngles || params.angleSmoothWindow > 1;
    const float upper = params.upperAngleThreshold;
    const float lower = params.lowerAngleThreshold;
    // Exact angles leave nothing out; otherwise the shortcut needs a flat band around 0 on both sides.
    if (exactAngles || !std::isfinite(upper) || !std::isfinite(lower) || !(upper > 0.0f) || !(lower < 0.0f)) {
        return settings;
    }
    const double limitDeg =
        std::min(std::min(static_cast<double>(upper), -static_cast<double>(lower)) - kFlatMarginDeg,
                 kFlatShortcutMaxDeg);
    if (!(limitDeg > 0.0)) return settings;
    const double kPi = 3.14159265358979323846;
    settings.flatShortcut = true;
    settings.flatTan = std::tan(limitDeg * kPi / 180.0);
    // The largest float not above flatTan.
    settings.flatTanFloat = static_cast<float>(settings.flatTan);
    if (static_cast<double>(settings.flatTanFloat) > settings.flatTan) {
        settings.flatTanFloat = std::nextafter(settings.flatTanFloat, 0.0f);
    }
    settings.flatMeans = params.angleSmoothWindow > 1;
    // A float sum of n angles of at most a in magnitude, divided by n, is at most a (1 + 2^-24)^n <= a (1 +
    // 1.01 n 2^-24) in magnitude while n 2^-24 <= 0.01: the windows may sum as many angles as keep that excess
    // within what the margin leaves.
    const double maxAngle = limitDeg + kFlatAngleSlackDeg;
    const double terms = std::min((kFlatMarginDeg - kFlatAngleSlackDeg) / (1.01 * kFloatRoundingUnit * maxAngle),
                                  0.01 / kFloatRoundingUnit);
    settings.maxFlatMeanTerms = static_cast<int64_t>(terms);
    // The calm band, tested like the shortcut's; the largest float not above its tangent.
    settings.calmTan = std::tan(kCalmShare * limitDeg * kPi / 180.0);
    settings.calmTanFloat = static_cast<float>(settings.calmTan);
    if (static_cast<double>(settings.calmTanFloat) > settings.calmTan) {
        settings.calmTanFloat = std::nextafter(settings.calmTanFloat, 0.0f);
    }
    return settings;
}

void ClassifyProfile(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings)
{
    ResetClassification(line, settings);
    line.openPos.clear();
    line.flatAnglesCalm = true;
    // No reference can be reached with a NaN distance: no point gets an angle.
    if (!std::isnan(settings.minDistSq)) {
        FindReferences(line, settings.minDistSq, settings.kernel);
        ClassifyBends(line, params, settings);
    }
    if (params.angleSmoothWindow > 1) SmoothAngles(line, params, settings);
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
    ClassifyProfile(line, params, MakeBendSettings(params, true, SelectKernel()));

    pts.clear();
    pts.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const int g = startIndex + i * stride;
        SLinePoint lp;
        lp.point = points[g];
        lp.gridIdx = g;
        lp.valid = line.type[i] != kSegmentInvalid;
        lp.angle = line.angle[i];
        lp.bendType = static_cast<EBendType>(line.bend[i]);
        lp.hasAngle = lp.bendType != kBendNone;
        pts.push_back(lp);
    }
    segs = line.segs;
}
