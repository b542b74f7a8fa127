// Bounds of the plane distance over runs of the remaining points of one plane-search attempt.
//
// Every block of consecutive entries of the remaining list gets a local height model
// z ~ z0 + sx*(x - x0) + sy*(y - y0) and the ranges of X = x - x0, Y = y - y0 and of the residual r = z - model.
// Any model is valid; a good one makes the ranges narrow. For a plane (a, b, c, d) the exact a*x + b*y + c*z + d
// of every point of the block then lies in C + (a + c*sx)*[X] + (b + c*sy)*[Y] + c*[r] with
// C = a*x0 + b*y0 + c*z0 + d. Allowing for the rounding of the float distance, a block whose interval lies within
// the threshold holds only inliers, one whose interval lies beyond it none; only the other blocks need their
// points tested one by one.
//
// Both kernel families run the same float measurement, in four lanes (portable) or eight (AVX2); their bounds
// may differ in the last bits (the moment sums add up in another order), and both are valid.
#include "planes/plane_search.h"

#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// The error model of the block measurement. The model's reference point (x0, y0, z0) and slopes (sx, sy) are
// floats, and a point's offsets X = x - x0, Y = y - y0, Z = z - z0 and residual r = (Z - sx X) - sy Y are float
// operations, each within a relative u = 2^-24 of its exact result. An offset takes one rounding. The residual
// takes one in each offset it uses, one in each product and one in each difference; to first order that is
// u (3|Z| + 4|sx X| + 3|sy Y|) <= 4u T with T = |Z| + |sx X| + |sy Y|, and below 4u/(1 - 4u) T with every higher
// term. T and the ranges are taken from the computed values, within a rounding of the exact ones, and the
// bound is evaluated in double: 5u T covers all of that, and 5u |X| covers an offset. The absolute term covers
// products that underflow (differences of floats never lose bits to underflow).
constexpr double kFloatUnit = 1.0 / 16777216.0;
constexpr double kMeasureRelError = 5.0 * kFloatUnit;
constexpr double kMeasureAbsError = 1e-37;
// Widening of the group bounds, which are combined from the block bounds in double (far above the few units
// of 2^-53 that their rounding can be).
constexpr double kCombineRelError = 1e-9;
// Ridge weight that keeps the slope fit regular when a block has constant x (one grid row) or constant y.
constexpr double kRidgeWeight = 1e-9;
// Slopes beyond this are no useful model (and would overflow the float products).
constexpr double kMaxModelSlope = 1e30;

// Sums of the offsets from a reference point and of their products, over n points.
struct SMoments {
    double n = 0.0;
    double x = 0.0, y = 0.0, z = 0.0;
    double xx = 0.0, xy = 0.0, yy = 0.0, xz = 0.0, yz = 0.0;
};

// Least-squares slopes of z over x and y from moments about any reference point; 0 where the fit fails.
TALVOR_LANE_INLINE void SlopesFromMoments(const SMoments& m, double& sx, double& sy)
{
    sx = 0.0;
    sy = 0.0;
    if (!(m.n > 0.0)) return;
    const double mx = m.x / m.n;
    const double my = m.y / m.n;
    const double mz = m.z / m.n;
    const double cxx = m.xx - m.x * mx;
    const double cxy = m.xy - m.x * my;
    const double cyy = m.yy - m.y * my;
    const double cxz = m.xz - m.x * mz;
    const double cyz = m.yz - m.y * mz;
    const double ridge = kRidgeWeight * (std::fabs(cxx) + std::fabs(cyy)) + 1e-300;
    const double pxx = cxx + ridge;
    const double pyy = cyy + ridge;
    const double det = pxx * pyy - cxy * cxy;
    const double fx = (cxz * pyy - cyz * cxy) / det;
    const double fy = (cyz * pxx - cxz * cxy) / det;
    if (det > 0.0 && std::isfinite(fx) && std::isfinite(fy)) {
        sx = fx;
        sy = fy;
    }
}

// Fills the magnitudes from the model and the (already widened) ranges: |x| <= |x0| + max|X| and
// |z| <= |z0| + |sx| max|X| + |sy| max|Y| + max|r| for every point of the block.
TALVOR_LANE_INLINE void SetMagnitudes(SPointBlock& block)
{
    const double xm = std::max(-block.xLo, block.xHi);
    const double ym = std::max(-block.yLo, block.yHi);
    const double rm = std::max(-block.rLo, block.rHi);
    block.magX = std::fabs(block.x0) + xm;
    block.magY = std::fabs(block.y0) + ym;
    block.magZ = std::fabs(block.z0) + std::fabs(block.sx) * xm + std::fabs(block.sy) * ym + rm;
}

// Marks a block whose bounds could not be computed safely (huge or overflowing terms): every plane then finds
// it mixed, so its points are tested one by one.
TALVOR_LANE_INLINE void MarkUndecidable(SPointBlock& block)
{
    const double inf = std::numeric_limits<double>::infinity();
    block.xLo = block.xHi = block.yLo = block.yHi = block.rLo = block.rHi = 0.0;
    block.magX = block.magY = block.magZ = inf;
}
TALVOR_LANE_INLINE bool IsUndecidable(const SPointBlock& block)
{
    return !(block.magX <= kMaxSafeMagnitude && block.magY <= kMaxSafeMagnitude && block.magZ <= kMaxSafeMagnitude);
}

// Where the points of a block come from: consecutive grid points, or the grid points at a list of indices.
// Load gives the coordinates of one point (T = float) or of one vector of points, from position i on.
struct SRunPoints {
    const SQorvPointXYZ* run;
    template <typename T> TALVOR_LANE_INLINE void Load(int i, T& x, T& y, T& z) const
    {
        LoadXyzLanes(run[i].data, x, y, z);
    }
};
struct SIndexedPoints {
    const SQorvPointXYZ* points;
    const int* indices;
    template <typename T> TALVOR_LANE_INLINE void Load(int i, T& x, T& y, T& z) const
    {
        if constexpr (std::is_same<T, float>::value) {
            LoadXyzLanes(points[indices[i]].data, x, y, z);
        } else {
            for (int k = 0; k < LaneCount<T>(); ++k) {
                const SQorvPointXYZ& p = points[indices[i + k]];
                x[k] = p.x;
                y[k] = p.y;
                z[k] = p.z;
            }
        }
    }
};

// Feeds the n points of the source to the accumulators: whole vectors of VF to lanes, the rest one by one to
// single.
template <typename VF, typename Source, typename LaneAcc, typename SingleAcc>
TALVOR_LANE_INLINE void AccumulatePoints(const Source& source, int n, LaneAcc& lanes, SingleAcc& single)
{
    // A local copy, which the compiler keeps in registers throughout the loop.
    LaneAcc acc = lanes;
    int i = 0;
    for (; i + LaneCount<VF>() <= n; i += LaneCount<VF>()) {
        VF x, y, z;
        source.Load(i, x, y, z);
        acc.Add(x, y, z);
    }
    lanes = acc;
    for (; i < n; ++i) {
        float x, y, z;
        source.Load(i, x, y, z);
        single.Add(x, y, z);
    }
}

// Float moment sums of the offsets from a reference point, per lane (an estimate: only the slopes use them).
template <typename T> struct SMomentSums {
    float xr, yr, zr;
    T x{}, y{}, z{}, xx{}, xy{}, yy{}, xz{}, yz{};

    TALVOR_LANE_INLINE void Add(T px, T py, T pz)
    {
        const T dx = px - xr;
        const T dy = py - yr;
        const T dz = pz - zr;
        x += dx;
        y += dy;
        z += dz;
        xx += dx * dx;
        xy += dx * dy;
        yy += dy * dy;
        xz += dx * dz;
        yz += dy * dz;
    }
};

template <typename VF>
TALVOR_LANE_INLINE SMoments TotalMoments(const SMomentSums<VF>& lanes, const SMomentSums<float>& single, int n)
{
    SMoments m;
    m.n = n;
    m.x = SumLanesInDouble(lanes.x) + single.x;
    m.y = SumLanesInDouble(lanes.y) + single.y;
    m.z = SumLanesInDouble(lanes.z) + single.z;
    m.xx = SumLanesInDouble(lanes.xx) + single.xx;
    m.xy = SumLanesInDouble(lanes.xy) + single.xy;
    m.yy = SumLanesInDouble(lanes.yy) + single.yy;
    m.xz = SumLanesInDouble(lanes.xz) + single.xz;
    m.yz = SumLanesInDouble(lanes.yz) + single.yz;
    return m;
}

// v rounded to float, through memory: GCC 12's straight-line vectorizer drops the rounding when it packs the
// centroid's double-to-float-to-double conversions (the stored model then differs from the one the ranges
// were measured with); a volatile value cannot be folded away. Five per block, so it costs nothing.
TALVOR_LANE_INLINE float RoundToFloat(double v)
{
    volatile float rounded = static_cast<float>(v);
    return rounded;
}

// The float height model of a block.
struct SFloatModel {
    float x0, y0, z0, sx, sy;
};

// Ranges of the float offsets and residuals under the model, per lane.
template <typename T> struct SResidualRanges {
    SFloatModel model;
    T xLo, xHi, yLo, yHi, zMax, rLo, rHi; // zMax: the largest |Z|

    TALVOR_LANE_INLINE void Add(T px, T py, T pz)
    {
        const T dx = px - model.x0;
        const T dy = py - model.y0;
        const T dz = pz - model.z0;
        const T r = (dz - model.sx * dx) - model.sy * dy;
        xLo = MinOf(xLo, dx);
        xHi = MaxOf(xHi, dx);
        yLo = MinOf(yLo, dy);
        yHi = MaxOf(yHi, dy);
        zMax = MaxOf(zMax, AbsLanes(dz));
        rLo = MinOf(rLo, r);
        rHi = MaxOf(rHi, r);
    }
};

// Ranges that start with (hold only) the point (x, y, z).
template <typename T>
TALVOR_LANE_INLINE SResidualRanges<T> StartRanges(const SFloatModel& model, float x, float y, float z)
{
    const float dx = x - model.x0;
    const float dy = y - model.y0;
    const float dz = z - model.z0;
    const float r = (dz - model.sx * dx) - model.sy * dy;
    return SResidualRanges<T>{model,           Broadcast<T>(dx), Broadcast<T>(dx),
                              Broadcast<T>(dy), Broadcast<T>(dy), Broadcast<T>(std::fabs(dz)),
                              Broadcast<T>(r),  Broadcast<T>(r)};
}

template <typename VF>
TALVOR_LANE_INLINE void MergeRanges(const SResidualRanges<VF>& lanes, SResidualRanges<float>& into)
{
    into.xLo = MinOf(into.xLo, MinOfLanes(lanes.xLo));
    into.xHi = MaxOf(into.xHi, MaxOfLanes(lanes.xHi));
    into.yLo = MinOf(into.yLo, MinOfLanes(lanes.yLo));
    into.yHi = MaxOf(into.yHi, MaxOfLanes(lanes.yHi));
    into.zMax = MaxOf(into.zMax, MaxOfLanes(lanes.zMax));
    into.rLo = MinOf(into.rLo, MinOfLanes(lanes.rLo));
    into.rHi = MaxOf(into.rHi, MaxOfLanes(lanes.rHi));
}

// The block's bounds from its float model and the measured float ranges, widened by the error model.
TALVOR_LANE_INLINE void SetBounds(const SFloatModel& model, const SResidualRanges<float>& ranges, SPointBlock& block)
{
    block.x0 = model.x0;
    block.y0 = model.y0;
    block.z0 = model.z0;
    block.sx = model.sx;
    block.sy = model.sy;
    const double xm = std::max(-static_cast<double>(ranges.xLo), static_cast<double>(ranges.xHi));
    const double ym = std::max(-static_cast<double>(ranges.yLo), static_cast<double>(ranges.yHi));
    const double zm = ranges.zMax;
    const double terms = zm + std::fabs(block.sx) * xm + std::fabs(block.sy) * ym;
    if (!(terms <= kMaxSafeMagnitude)) {
        // Some float offset or product may have overflowed.
        MarkUndecidable(block);
        return;
    }
    const double xSlack = kMeasureRelError * xm + kMeasureAbsError;
    const double ySlack = kMeasureRelError * ym + kMeasureAbsError;
    const double rSlack = kMeasureRelError * terms + kMeasureAbsError;
    block.xLo = ranges.xLo - xSlack;
    block.xHi = ranges.xHi + xSlack;
    block.yLo = ranges.yLo - ySlack;
    block.yHi = ranges.yHi + ySlack;
    block.rLo = ranges.rLo - rSlack;
    block.rHi = ranges.rHi + rSlack;
    SetMagnitudes(block);
}

// Model and bounds of the n >= 1 points of the source, with vectors of VF (and single points for the rest).
template <typename VF, typename Source>
TALVOR_LANE_INLINE void MeasurePoints(const Source& source, int n, SPointBlock& block)
{
    // The model: centroid and least-squares slopes of the offsets from the first point, which keep the sums
    // well conditioned far from the origin.
    float xr, yr, zr;
    source.Load(0, xr, yr, zr);
    SMomentSums<VF> laneSums{xr, yr, zr};
    SMomentSums<float> sums{xr, yr, zr};
    AccumulatePoints<VF>(source, n, laneSums, sums);
    const SMoments m = TotalMoments(laneSums, sums, n);
    double sx = 0.0;
    double sy = 0.0;
    SlopesFromMoments(m, sx, sy);
    const SFloatModel model{RoundToFloat(xr + m.x / m.n), RoundToFloat(yr + m.y / m.n),
                            RoundToFloat(zr + m.z / m.n), std::fabs(sx) < kMaxModelSlope ? RoundToFloat(sx) : 0.0f,
                            std::fabs(sy) < kMaxModelSlope ? RoundToFloat(sy) : 0.0f};

    SResidualRanges<float> ranges = StartRanges<float>(model, xr, yr, zr);
    SResidualRanges<VF> laneRanges = StartRanges<VF>(model, xr, yr, zr);
    AccumulatePoints<VF>(source, n, laneRanges, ranges);
    MergeRanges(laneRanges, ranges);
    SetBounds(model, ranges, block);
}

// The measurement of one block in each kernel family: of consecutive grid points, or of the points at a list of
// grid indices. Each is a function of its own, so that the compiler allocates its registers for it alone.
struct SMeasureKernel {
    void (*run)(const SQorvPointXYZ* run, int n, SPointBlock& block);
    void (*indexed)(const SQorvPointXYZ* points, const int* indices, int n, SPointBlock& block);
};

#ifdef TALVOR_HAVE_LANES
using VPortable = VFloat;
#else
using VPortable = float;
#endif
void MeasureRunPortable(const SQorvPointXYZ* run, int n, SPointBlock& block)
{
    MeasurePoints<VPortable>(SRunPoints{run}, n, block);
}
void MeasureIndexedPortable(const SQorvPointXYZ* points, const int* indices, int n, SPointBlock& block)
{
    MeasurePoints<VPortable>(SIndexedPoints{points, indices}, n, block);
}

#if defined(TALVOR_HAVE_AVX2_KERNELS) && defined(TALVOR_HAVE_LANES)
#define TALVOR_HAVE_AVX2_MEASURE 1
__attribute__((target("avx2"))) void MeasureRunAvx2(const SQorvPointXYZ* run, int n, SPointBlock& block)
{
    MeasurePoints<VFloat8>(SRunPoints{run}, n, block);
}
__attribute__((target("avx2"))) void MeasureIndexedAvx2(const SQorvPointXYZ* points, const int* indices, int n,
                                                        SPointBlock& block)
{
    MeasurePoints<VFloat8>(SIndexedPoints{points, indices}, n, block);
}
#endif

SMeasureKernel SelectMeasureKernel(EKernel kernel)
{
#ifdef TALVOR_HAVE_AVX2_MEASURE
    if (kernel == EKernel::kAvx2) return SMeasureKernel{MeasureRunAvx2, MeasureIndexedAvx2};
#endif
    (void)kernel;
    return SMeasureKernel{MeasureRunPortable, MeasureIndexedPortable};
}

// Measures the blocks that start at the entries [from, to) (multiples of kBlockPoints) of a list of n entries.
void MeasureBlocks(const SQorvPointXYZ* points, const int* indices, int n, int from, int to, SPointBlock* blocks,
                   EKernel kernel)
{
    const SMeasureKernel measure = SelectMeasureKernel(kernel);
    for (int begin = from; begin < to; begin += kBlockPoints) {
        const int len = std::min(kBlockPoints, n - begin);
        SPointBlock& block = blocks[begin / kBlockPoints];
        block.begin = begin;
        block.end = begin + len;
        const bool consecutive = indices[begin + len - 1] - indices[begin] == len - 1;
        block.firstCell = consecutive ? indices[begin] : -1;
        if (consecutive) {
            measure.run(points + indices[begin], len, block);
        } else {
            measure.indexed(points, indices + begin, len, block);
        }
    }
}

// The group's model: a least-squares plane through the block centres, weighted by the blocks' point counts.
void SetGroupModel(const SPointBlock* blocks, int count, SPointBlock& group)
{
    SMoments m;
    const double xr = blocks[0].x0, yr = blocks[0].y0, zr = blocks[0].z0;
    for (int j = 0; j < count; ++j) {
        const double w = blocks[j].end - blocks[j].begin;
        const double dx = blocks[j].x0 - xr, dy = blocks[j].y0 - yr, dz = blocks[j].z0 - zr;
        m.n += w;
        m.x += w * dx;
        m.y += w * dy;
        m.z += w * dz;
        m.xx += w * dx * dx;
        m.xy += w * dx * dy;
        m.yy += w * dy * dy;
        m.xz += w * dx * dz;
        m.yz += w * dy * dz;
    }
    group.x0 = xr + m.x / m.n;
    group.y0 = yr + m.y / m.n;
    group.z0 = zr + m.z / m.n;
    SlopesFromMoments(m, group.sx, group.sy);
}

// Widens the group's ranges (set from this block alone when first) to cover the block b under the group's
// model. False when the terms are too large to bound safely.
bool CoverBlock(const SPointBlock& b, bool first, SPointBlock& group)
{
    if (IsUndecidable(b)) return false;
    const double dx = b.x0 - group.x0;
    const double dy = b.y0 - group.y0;
    const double k = ((b.z0 - group.z0) - group.sx * dx) - group.sy * dy;
    const double dsx = b.sx - group.sx;
    const double dsy = b.sy - group.sy;
    const double xm = std::max(-b.xLo, b.xHi);
    const double ym = std::max(-b.yLo, b.yHi);
    const double rm = std::max(-b.rLo, b.rHi);
    // Below this bound nothing below overflows (and so nothing is NaN).
    const double scale = std::fabs(group.sx) * (std::fabs(dx) + xm) + std::fabs(group.sy) * (std::fabs(dy) + ym) +
                         std::fabs(b.sx) * xm + std::fabs(b.sy) * ym + std::fabs(b.z0) + std::fabs(group.z0) + rm;
    if (!(scale <= 1e300)) return false;
    const double xSlack = kCombineRelError * (std::fabs(b.x0) + std::fabs(group.x0) + xm);
    const double ySlack = kCombineRelError * (std::fabs(b.y0) + std::fabs(group.y0) + ym);
    const double offsetTerms = std::fabs(group.sx) * (std::fabs(b.x0) + std::fabs(group.x0)) +
                               std::fabs(group.sy) * (std::fabs(b.y0) + std::fabs(group.y0));
    const double slopeTerms =
        (std::fabs(b.sx) + std::fabs(group.sx)) * xm + (std::fabs(b.sy) + std::fabs(group.sy)) * ym;
    const double rSlack = kCombineRelError * (std::fabs(b.z0) + std::fabs(group.z0) + offsetTerms + slopeTerms + rm);
    const double xLo = b.xLo + dx - xSlack, xHi = b.xHi + dx + xSlack;
    const double yLo = b.yLo + dy - ySlack, yHi = b.yHi + dy + ySlack;
    const double rLo = k + std::min(dsx * b.xLo, dsx * b.xHi) + std::min(dsy * b.yLo, dsy * b.yHi) + b.rLo - rSlack;
    const double rHi = k + std::max(dsx * b.xLo, dsx * b.xHi) + std::max(dsy * b.yLo, dsy * b.yHi) + b.rHi + rSlack;
    if (first) {
        group.xLo = xLo, group.xHi = xHi, group.yLo = yLo, group.yHi = yHi, group.rLo = rLo, group.rHi = rHi;
    }
    group.xLo = std::min(group.xLo, xLo);
    group.xHi = std::max(group.xHi, xHi);
    group.yLo = std::min(group.yLo, yLo);
    group.yHi = std::max(group.yHi, yHi);
    group.rLo = std::min(group.rLo, rLo);
    group.rHi = std::max(group.rHi, rHi);
    return true;
}

// Bounds of a run of consecutive blocks under one model of its own, derived from the blocks' bounds: for a
// point of block j, X = Xj + (x0j - x0) and r = (z0j - z0 - sx (x0j - x0) - sy (y0j - y0)) + (sxj - sx) Xj +
// (syj - sy) Yj + rj exactly.
SPointBlock CombineBlocks(const SPointBlock* blocks, int count)
{
    SPointBlock group;
    group.begin = blocks[0].begin;
    group.end = blocks[count - 1].end;
    SetGroupModel(blocks, count, group);
    for (int j = 0; j < count; ++j) {
        if (!CoverBlock(blocks[j], j == 0, group)) {
            MarkUndecidable(group);
            return group;
        }
    }
    SetMagnitudes(group);
    // The blocks' terms are below the safe magnitude, so the group's can only exceed it through huge slopes.
    if (IsUndecidable(group)) MarkUndecidable(group);
    return group;
}

} // namespace

void MeasureFullBlocks(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                       EKernel kernel)
{
    const int n = static_cast<int>(list.size());
    const int from = static_cast<int>(blocked.blocks.size()) * kBlockPoints;
    const int to = n - n % kBlockPoints;
    if (to <= from) return;
    blocked.blocks.resize(static_cast<size_t>(to / kBlockPoints));
    MeasureBlocks(points, list.data(), n, from, to, blocked.blocks.data(), kernel);
}

void FinishBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& list, SBlockedPoints& blocked,
                         EKernel kernel)
{
    MeasureFullBlocks(points, list, blocked, kernel);
    const int n = static_cast<int>(list.size());
    const int from = static_cast<int>(blocked.blocks.size()) * kBlockPoints;
    if (from < n) {
        blocked.blocks.emplace_back();
        MeasureBlocks(points, list.data(), n, from, n, blocked.blocks.data(), kernel);
    }
    blocked.points = points;
    blocked.indices = list.data();
    blocked.count = n;

    const int blockCount = static_cast<int>(blocked.blocks.size());
    blocked.groups.clear();
    blocked.groups.reserve(static_cast<size_t>((blockCount + kGroupBlocks - 1) / kGroupBlocks));
    for (int first = 0; first < blockCount; first += kGroupBlocks) {
        blocked.groups.push_back(CombineBlocks(&blocked.blocks[first], std::min(kGroupBlocks, blockCount - first)));
    }
}

void BuildBlockedPoints(const SQorvPointXYZ* points, const std::vector<int>& remaining, SBlockedPoints& blocked,
                        EKernel kernel)
{
    blocked.blocks.clear();
    blocked.blocks.reserve(static_cast<size_t>((remaining.size() + kBlockPoints - 1) / kBlockPoints));
    FinishBlockedPoints(points, remaining, blocked, kernel);
}

void ReleaseBlockedPoints(SBlockedPoints& blocked)
{
    // Swapping with empty vectors returns the memory at once; clear() would keep the capacity.
    std::vector<SPointBlock>().swap(blocked.blocks);
    std::vector<SPointBlock>().swap(blocked.groups);
    blocked.points = nullptr;
    blocked.indices = nullptr;
    blocked.count = 0;
}

