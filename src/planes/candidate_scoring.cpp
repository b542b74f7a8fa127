// Scoring of the candidates of one plane-search attempt: every candidate against one slice of the remaining
// points at a time (one group of blocks), so that a slice's points are read from memory once and tested from
// cache by all candidates. Block bounds decide whole blocks where they can; the rest is tested point by point
// from a copy of the slice stored coordinate by coordinate. Candidates that can no longer win stop.
#include "planes/plane_search.h"

#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// Points of a slice in its coordinate copy; each block starts at a multiple of kBlockPoints and is padded
// with NaN up to kSlicePad points, whose distance is NaN and never counts.
constexpr int kSlicePad = 8;
constexpr int kSliceCapacity = kGroupBlocks * kBlockPoints;
// Candidates scored together slice by slice: the first batch is small, so that a good count is final soon;
// the batches double from there up to kScoringBatch.
constexpr int kFirstScoringBatch = 4;
constexpr int kScoringBatch = 256;

// One candidate plane and the threshold in lanes of VF.
template <typename VF> struct SPlaneLanes {
    VF a, b, c, d, threshold;
};

template <typename VF> TALVOR_LANE_INLINE SPlaneLanes<VF> PlaneLanes(const SPlaneCoeffs& plane, float threshold)
{
    return SPlaneLanes<VF>{Broadcast<VF>(plane.a), Broadcast<VF>(plane.b), Broadcast<VF>(plane.c),
                           Broadcast<VF>(plane.d), Broadcast<VF>(threshold)};
}

// Adds to `inliers` the points among the n (a multiple of the lane count) of the coordinate copy whose float
// distance |((a*x + b*y) + c*z) + d| is within the threshold: the same operations in the same order as the
// point test of the search, so every distance is bit-identical; the ordered compare never counts NaN. For
// lanes, `inliers` holds one count per lane as minus the sum of the comparison masks (a true lane is -1).
// The float forms serve the plain one-point build.
[[maybe_unused]] TALVOR_LANE_INLINE void CountCopied(const float* x, const float* y, const float* z, int n,
                                                     const SPlaneLanes<float>& p, int& inliers)
{
    for (int i = 0; i < n; ++i) inliers += std::fabs(((p.a * x[i] + p.b * y[i]) + p.c * z[i]) + p.d) <= p.threshold;
}
[[maybe_unused]] TALVOR_LANE_INLINE int TotalOf(int inliers) { return inliers; }

#ifdef TALVOR_HAVE_LANES
template <typename VF>
TALVOR_LANE_INLINE void CountCopied(const float* x, const float* y, const float* z, int n, const SPlaneLanes<VF>& p,
                                    MaskOf<VF>& inliers)
{
    for (int i = 0; i < n; i += LaneCount<VF>()) {
        const VF f = ((p.a * LoadLanes<VF>(x + i) + p.b * LoadLanes<VF>(y + i)) + p.c * LoadLanes<VF>(z + i)) + p.d;
        inliers -= AbsLanes(f) <= p.threshold;
    }
}
template <typename VM> TALVOR_LANE_INLINE int TotalOf(VM inliers) { return SumLanes(inliers); }
#endif

// The counter of CountCopied for VF: one int, or one per lane.
template <typename VF>
using LaneCounts = std::conditional_t<LaneCount<VF>() == 1, int, decltype(AbsLanes(VF{}) <= VF{})>;

// Copies the block's points coordinate by coordinate to x, y and z and pads them; returns the padded count.
template <typename VF>
TALVOR_LANE_INLINE int CopyBlock(const SBlockedPoints& blocked, const SPointBlock& block, float* x, float* y, float* z)
{
    const int n = block.end - block.begin;
    int i = 0;
    if (block.firstCell >= 0) {
        // A run of consecutive grid points: whole vectors at a time (in the loader's lane order).
        const SQorvPointXYZ* run = blocked.points + block.firstCell;
        for (; i + LaneCount<VF>() <= n; i += LaneCount<VF>()) {
            VF vx, vy, vz;
            LoadXyzLanes(run[i].data, vx, vy, vz);
            StoreLanes(x + i, vx);
            StoreLanes(y + i, vy);
            StoreLanes(z + i, vz);
        }
        for (; i < n; ++i) LoadXyzLanes(run[i].data, x[i], y[i], z[i]);
    } else {
        for (; i < n; ++i) LoadXyzLanes(blocked.points[blocked.indices[block.begin + i]].data, x[i], y[i], z[i]);
    }
    const int padded = (n + kSlicePad - 1) / kSlicePad * kSlicePad;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (; i < padded; ++i) x[i] = y[i] = z[i] = nan;
    return padded;
}

#ifdef TALVOR_HAVE_LANES
// The bounds of a slice's blocks field by field, so that ClassifyBlocks4 decides four blocks with each vector
// operation. Slots past the slice's last block are never read.
struct SSliceBounds {
    VDouble4 x0[kGroupBlocks / 4], y0[kGroupBlocks / 4], z0[kGroupBlocks / 4], sx[kGroupBlocks / 4],
        sy[kGroupBlocks / 4], xLo[kGroupBlocks / 4], xHi[kGroupBlocks / 4], yLo[kGroupBlocks / 4],
        yHi[kGroupBlocks / 4], rLo[kGroupBlocks / 4], rHi[kGroupBlocks / 4], magX[kGroupBlocks / 4],
        magY[kGroupBlocks / 4], magZ[kGroupBlocks / 4];
};
static_assert(kGroupBlocks % 4 == 0, "the slice bounds hold whole vectors of four blocks");

void FillSliceBounds(const SPointBlock* blocks, int count, SSliceBounds& bounds)
{
    for (int j = 0; j < count; ++j) {
        const SPointBlock& b = blocks[j];
        const int q = j / 4;
        const int l = j % 4;
        bounds.x0[q][l] = b.x0, bounds.y0[q][l] = b.y0, bounds.z0[q][l] = b.z0;
        bounds.sx[q][l] = b.sx, bounds.sy[q][l] = b.sy;
        bounds.xLo[q][l] = b.xLo, bounds.xHi[q][l] = b.xHi, bounds.yLo[q][l] = b.yLo, bounds.yHi[q][l] = b.yHi;
        bounds.rLo[q][l] = b.rLo, bounds.rHi[q][l] = b.rHi;
        bounds.magX[q][l] = b.magX, bounds.magY[q][l] = b.magY, bounds.magZ[q][l] = b.magZ;
    }
}

TALVOR_LANE_INLINE VDouble4 AbsOf4(VDouble4 v) { return v < 0.0 ? -v : v; }
TALVOR_LANE_INLINE VDouble4 MinOf4(VDouble4 a, VDouble4 b) { return b < a ? b : a; }
TALVOR_LANE_INLINE VDouble4 MaxOf4(VDouble4 a, VDouble4 b) { return a < b ? b : a; }

// ClassifyBlock for the four blocks of slot q, lane by lane the same operations in the same order; the masks
// mark the blocks that hold only inliers and those that hold none.
TALVOR_LANE_INLINE void ClassifyBlocks4(const SSliceBounds& bounds, int q, const SPlaneCoeffs& plane, float threshold,
                                        MaskOf<VDouble4>& allInliers, MaskOf<VDouble4>& noInliers)
{
    const VDouble4 a = VDouble4{} + static_cast<double>(plane.a);
    const VDouble4 b = VDouble4{} + static_cast<double>(plane.b);
    const VDouble4 c = VDouble4{} + static_cast<double>(plane.c);
    const VDouble4 d = VDouble4{} + static_cast<double>(plane.d);
    const double t = threshold;
    const VDouble4 mag =
        AbsOf4(a) * bounds.magX[q] + AbsOf4(b) * bounds.magY[q] + AbsOf4(c) * bounds.magZ[q] + AbsOf4(d);
    const VDouble4 centre = ((a * bounds.x0[q] + b * bounds.y0[q]) + c * bounds.z0[q]) + d;
    const VDouble4 slopeX = a + c * bounds.sx[q];
    const VDouble4 slopeY = b + c * bounds.sy[q];
    const VDouble4 lo = centre + MinOf4(slopeX * bounds.xLo[q], slopeX * bounds.xHi[q]) +
                        MinOf4(slopeY * bounds.yLo[q], slopeY * bounds.yHi[q]) +
                        MinOf4(c * bounds.rLo[q], c * bounds.rHi[q]);
    const VDouble4 hi = centre + MaxOf4(slopeX * bounds.xLo[q], slopeX * bounds.xHi[q]) +
                        MaxOf4(slopeY * bounds.yLo[q], slopeY * bounds.yHi[q]) +
                        MaxOf4(c * bounds.rLo[q], c * bounds.rHi[q]);
    const VDouble4 err = kFloatDistanceRelError * mag + kFloatDistanceAbsError;
    const MaskOf<VDouble4> safe = mag <= kMaxSafeMagnitude;
    allInliers = safe & (lo - err >= -t) & (hi + err <= t);
    noInliers = safe & ((lo - err > t) | (hi + err < -t));
}
#endif

// The coordinate copy of one slice, made block by block when a candidate first needs it.
struct SSliceCopy {
    std::vector<float> coords; // x, then y, then z, kSliceCapacity + kSlicePad each
    int padded[kGroupBlocks];  // padded point count of each copied block, 0 while not copied

#ifdef TALVOR_HAVE_LANES
    SSliceBounds bounds; // the bounds of the slice's blocks, field by field, once a candidate needs them
#endif
    bool boundsReady = false;

    SSliceCopy() : coords(3 * static_cast<size_t>(kSliceCapacity + kSlicePad)) {}
    float* X(int j) { return coords.data() + j * kBlockPoints; }
    float* Y(int j) { return X(j) + kSliceCapacity + kSlicePad; }
    float* Z(int j) { return Y(j) + kSliceCapacity + kSlicePad; }
};

// Inliers of the candidate among the slice's blocks [firstBlock, lastBlock), the slice's group being mixed.
template <typename VF>
TALVOR_LANE_INLINE int CountSliceBlocks(const SBlockedPoints& blocked, size_t firstBlock, size_t lastBlock,
                                        const SPlaneCoeffs& plane, float threshold, SSliceCopy& copy)
{
    int count = 0;
    // The point tests of all mixed blocks add up lane by lane; one sum across the lanes at the end.
    LaneCounts<VF> tested{};
    const SPlaneLanes<VF> lanes = PlaneLanes<VF>(plane, threshold);
#ifdef TALVOR_HAVE_LANES
    if (!copy.boundsReady) {
        FillSliceBounds(&blocked.blocks[firstBlock], static_cast<int>(lastBlock - firstBlock), copy.bounds);
        copy.boundsReady = true;
    }
    MaskOf<VDouble4> allInliers{};
    MaskOf<VDouble4> noInliers{};
#endif
    for (size_t k = firstBlock; k < lastBlock; ++k) {
        const SPointBlock& block = blocked.blocks[k];
        const int j = static_cast<int>(k - firstBlock);
#ifdef TALVOR_HAVE_LANES
        // Four blocks decided at a time, by the same bounds as ClassifyBlock.
        if (j % 4 == 0) ClassifyBlocks4(copy.bounds, j / 4, plane, threshold, allInliers, noInliers);
        const EBlockFit fit = allInliers[j % 4]  ? EBlockFit::kAllInliers
                              : noInliers[j % 4] ? EBlockFit::kNoInliers
                                                 : EBlockFit::kMixed;
#else
        const EBlockFit fit = ClassifyBlock(block, plane, threshold);
#endif
        if (fit == EBlockFit::kAllInliers) {
            count += block.end - block.begin;
        } else if (fit == EBlockFit::kMixed) {
            if (copy.padded[j] == 0) copy.padded[j] = CopyBlock<VF>(blocked, block, copy.X(j), copy.Y(j), copy.Z(j));
            CountCopied(copy.X(j), copy.Y(j), copy.Z(j), copy.padded[j], lanes, tested);
        }
    }
    return count + TotalOf(tested);
}

// A candidate whose count is complete: the best such one so far.
struct SFinished {
    int index = -1;
    int count = 0;
};

// True when a candidate (index k) that can still reach `reach` inliers cannot be the first with the greatest
// count: it does not exceed bestCount, or it stays below (or only reaches, behind it) the count of another
// candidate that is certain to have at least that many.
TALVOR_LANE_INLINE bool CannotWin(int k, int64_t reach, int bestCount, int otherIndex, int64_t otherCount)
{
    if (reach <= bestCount) return true;
    if (otherIndex < 0) return false;
    return reach < otherCount || (reach == otherCount && k > otherIndex);
}

// Keeps, in order, the candidates that can still win with `unseen` points still to count: measured against
// bestCount, the greatest count so far among them and the finished candidate.
void DropLosers(std::vector<int>& alive, const std::vector<int>& counts, int unseen, int bestCount,
                const SFinished& finished)
{
    int leader = -1;
    for (int k : alive) {
        if (leader < 0 || counts[k] > counts[leader]) leader = k;
    }
    size_t kept = 0;
    for (int k : alive) {
        const int64_t reach = static_cast<int64_t>(counts[k]) + unseen;
        if (CannotWin(k, reach, bestCount, leader, leader < 0 ? 0 : counts[leader])) continue;
        if (CannotWin(k, reach, bestCount, finished.index, finished.count)) continue;
        alive[kept++] = k;
    }
    alive.resize(kept);
}

// Position in alive of the first candidate with the greatest count so far; -1 when none is left.
int FindLeader(const std::vector<int>& alive, const std::vector<int>& counts)
{
    int leaderPos = alive.empty() ? -1 : 0;
    for (size_t i = 1; i < alive.size(); ++i) {
        if (counts[alive[i]] > counts[alive[leaderPos]]) leaderPos = static_cast<int>(i);
    }
    return leaderPos;
}

// Counts the leader (the first alive candidate with the greatest count so far) to the end and takes it out
// of the slice loop: with its final count every later slice stops the candidates that cannot reach it. It
// stops early itself, and leaves the finished record unset, when it cannot beat bestCount.
void FinishLeader(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                  EKernel kernel, size_t nextGroup, std::vector<int>& alive, std::vector<int>& counts, int bestCount,
                  SFinished& finished)
{
    const int leaderPos = FindLeader(alive, counts);
    if (leaderPos < 0) return;
    const int leader = alive[leaderPos];
    alive.erase(alive.begin() + leaderPos);
    // The rest cannot help once the count plus the points left stays at or below bestCount.
    const int giveUpAt = std::max(bestCount - counts[leader], -1);
    const int rest = CountInliersBlocked(blocked, candidates[leader], threshold, giveUpAt, kernel, nextGroup);
    if (rest < 0) return;
    counts[leader] += rest;
    if (counts[leader] > bestCount) finished = SFinished{leader, counts[leader]};
}

// Index of the first candidate of [begin, end) with the greatest count, when that count exceeds bestCount
// (which then receives it); -1 otherwise.
template <typename VF>
TALVOR_LANE_INLINE int FindBestInBatch(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates,
                                       int begin, int end, float threshold, int& bestCount, EKernel kernel,
                                       std::vector<int>& counts, SSliceCopy& copy)
{
    std::vector<int> alive;
    alive.reserve(static_cast<size_t>(end - begin));
    for (int k = begin; k < end; ++k) {
        alive.push_back(k);
        counts[k] = 0;
    }
    SFinished finished;
    int unseen = blocked.count;
    for (size_t g = 0; g < blocked.groups.size() && !alive.empty(); ++g) {
        const SPointBlock& group = blocked.groups[g];
        const size_t firstBlock = g * kGroupBlocks;
        const size_t lastBlock = std::min(firstBlock + kGroupBlocks, blocked.blocks.size());
        std::fill(copy.padded, copy.padded + kGroupBlocks, 0);
        copy.boundsReady = false;
        for (int k : alive) {
            const SPlaneCoeffs& plane = candidates[k];
            const EBlockFit fit = ClassifyBlock(group, plane, threshold);
            if (fit == EBlockFit::kAllInliers) {
                counts[k] += group.end - group.begin;
            } else if (fit == EBlockFit::kMixed) {
                counts[k] += CountSliceBlocks<VF>(blocked, firstBlock, lastBlock, plane, threshold, copy);
            }
        }
        unseen -= group.end - group.begin;
        if (g == 0) FinishLeader(blocked, candidates, threshold, kernel, g + 1, alive, counts, bestCount, finished);
        DropLosers(alive, counts, unseen, bestCount, finished);
    }
    // Every candidate left has its complete count; so has the finished one.
    int best = -1;
    auto offer = [&](int k) {
        if (counts[k] > bestCount || (counts[k] == bestCount && best >= 0 && k < best)) {
            bestCount = counts[k];
            best = k;
        }
    };
    if (finished.index >= 0) offer(finished.index);
    for (int k : alive) offer(k);
    return best;
}

// The candidates in batches of kScoringBatch: within a batch every candidate meets a slice while it is in
// cache; from batch to batch the best count so far is final, which stops the losers of later batches early.
template <typename VF>
TALVOR_LANE_INLINE int FindBestSliced(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates,
                                      float threshold, int& bestCount, EKernel kernel)
{
    std::vector<int> counts(candidates.size(), 0);
    SSliceCopy copy;
    int best = -1;
    const int n = static_cast<int>(candidates.size());
    int batch = kFirstScoringBatch;
    for (int begin = 0; begin < n; begin += batch, batch = std::min(2 * batch, kScoringBatch)) {
        const int end = std::min(n, begin + batch);
        const int winner =
            FindBestInBatch<VF>(blocked, candidates, begin, end, threshold, bestCount, kernel, counts, copy);
        if (winner >= 0) best = winner;
    }
    return best;
}

#ifdef TALVOR_HAVE_LANES
using VPortable = VFloat;
#else
using VPortable = float;
#endif

int FindBestPortable(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                     int& bestCount)
{
    return FindBestSliced<VPortable>(blocked, candidates, threshold, bestCount, EKernel::kPortable);
}

#if defined(TALVOR_HAVE_AVX2_KERNELS) && defined(TALVOR_HAVE_LANES)
#define TALVOR_HAVE_AVX2_SCORING 1
__attribute__((target("avx2"))) int FindBestAvx2(const SBlockedPoints& blocked,
                                                 const std::vector<SPlaneCoeffs>& candidates, float threshold,
                                                 int& bestCount)
{
    return FindBestSliced<VFloat8>(blocked, candidates, threshold, bestCount, EKernel::kAvx2);
}
#endif

} // namespace

int FindBestCandidate(const SBlockedPoints& blocked, const std::vector<SPlaneCoeffs>& candidates, float threshold,
                      int& bestCount, EKernel kernel)
{
#ifdef TALVOR_HAVE_AVX2_SCORING
    if (kernel == EKernel::kAvx2) return FindBestAvx2(blocked, candidates, threshold, bestCount);
#endif
    (void)kernel;
    return FindBestPortable(blocked, candidates, threshold, bestCount);
}
