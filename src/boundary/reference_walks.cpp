// Reference walks of a line profile: for every valid point, the reference on each side is the first valid
// point whose profile-plane distance reaches angleNeighborDistance, at the mean height of the valid points
// walked up to and including it. Interior points are walked four at a time in vector lanes (eight in the AVX2
// kernel family); every lane performs the same float operations in the same order as the one-point walk, so the
// results are identical.

// The lane templates are instantiated with eight lanes only for the AVX2 function, into which they are all
// inlined, so GCC's note that eight-lane vectors passed without AVX change the calling convention does not
// apply here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "boundary/line_scan.h"
#include "core/simd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A walk in progress: the number of valid points walked and the sum of their heights, added in walk order.
struct SWalk {
    int walked = 0;
    float sum = 0.0f;
};

// A walk that has taken this many steps without a reference (as many as the lane walks take) first asks
// whether the rest of the line can hold one; it asks again each time it has doubled its steps, so that a
// reference that lies far away costs few questions.
constexpr int kRestCheckSteps = 8;

enum class EWalkEnd { kFound, kLineEnd, kPaused };

// Continues the walk from the valid point k towards step (-1 or +1) until a point reaches minDistSq (the
// squared test of MinSquaredReachDistance), the line ends, or the walk has taken maxWalked steps.
EWalkEnd ContinueWalk(const SLineProfile& line, int k, int step, float minDistSq, int maxWalked, SWalk& walk,
                      float& cRef, float& zRef)
{
    const float* vc = line.validCoord.data();
    const float* vz = line.validHeight.data();
    const float c = vc[k];
    const float z = vz[k];
    const int available = (step > 0 ? line.validCount - 1 - k : k) - walk.walked;
    const int steps = std::min(available, maxWalked - walk.walked);
    int m = k + step * (walk.walked + 1);
    for (int t = 0; t < steps; ++t, m += step) {
        walk.sum += vz[m];
        ++walk.walked;
        const float dc = c - vc[m];
        const float dz = z - vz[m];
        if (dc * dc + dz * dz >= minDistSq) {
            cRef = vc[m];
            zRef = walk.sum / static_cast<float>(walk.walked);
            return EWalkEnd::kFound;
        }
    }
    return steps < available ? EWalkEnd::kPaused : EWalkEnd::kLineEnd;
}

// Builds, once per line, the extents of the valid points from the line's start up to each valid point and
// from each valid point to the line's end.
void BuildRestExtents(SLineProfile& line)
{
    const int n = line.validCount;
    line.headExtent.resize(static_cast<size_t>(n));
    line.tailExtent.resize(static_cast<size_t>(n));
    const auto widen = [](SValidExtent e, float c, float z) {
        return SValidExtent{std::min(e.minC, c), std::max(e.maxC, c), std::min(e.minZ, z), std::max(e.maxZ, z)};
    };
    for (int m = 0; m < n; ++m) {
        const float c = line.validCoord[m], z = line.validHeight[m];
        line.headExtent[m] = m == 0 ? SValidExtent{c, c, z, z} : widen(line.headExtent[m - 1], c, z);
    }
    for (int m = n - 1; m >= 0; --m) {
        const float c = line.validCoord[m], z = line.validHeight[m];
        line.tailExtent[m] = m == n - 1 ? SValidExtent{c, c, z, z} : widen(line.tailExtent[m + 1], c, z);
    }
    line.restExtentsBuilt = true;
}

// False when no valid point that the walk from k towards step has not yet taken (after walked steps) can reach
// minDistSq. The bound takes the point's largest distances to the rest's extent in position and in height,
// with the walk's own float operations: they round monotonically, so no walked distance can exceed it.
bool RestCanReach(SLineProfile& line, int k, int step, float minDistSq, const SWalk& walk)
{
    const int next = k + step * (walk.walked + 1);
    if (next < 0 || next >= line.validCount) return false;
    if (!line.restExtentsBuilt) BuildRestExtents(line);
    const SValidExtent& rest = step > 0 ? line.tailExtent[next] : line.headExtent[next];
    const float c = line.validCoord[k];
    const float z = line.validHeight[k];
    const float dc = std::max(c - rest.minC, rest.maxC - c);
    const float dz = std::max(z - rest.minZ, rest.maxZ - z);
    return !(dc * dc + dz * dz < minDistSq);
}

// Both references of the valid point k, continuing the given walks; records them or that there are none.
// Walks that run long are continued only while the rest of the line on both unfinished sides can still hold
// a reference: where one side cannot, the point has no references, whatever the other side holds.
void FinishPoint(SLineProfile& line, int k, float minDistSq, SWalk left, SWalk right)
{
    line.hasRefs[k] = 0;
    EWalkEnd leftEnd = EWalkEnd::kPaused, rightEnd = EWalkEnd::kPaused;
    // The step limit doubles; no walk takes more steps than the line has valid points.
    const auto nextLimit = [&line](int limit) {
        return static_cast<int>(std::min<int64_t>(2 * int64_t{limit}, line.validCount));
    };
    for (int limit = kRestCheckSteps;; limit = nextLimit(limit)) {
        if (leftEnd == EWalkEnd::kPaused) {
            leftEnd = ContinueWalk(line, k, -1, minDistSq, limit, left, line.refLeftC[k], line.refLeftZ[k]);
        }
        if (leftEnd == EWalkEnd::kLineEnd) return;
        if (rightEnd == EWalkEnd::kPaused) {
            rightEnd = ContinueWalk(line, k, +1, minDistSq, limit, right, line.refRightC[k], line.refRightZ[k]);
        }
        if (rightEnd == EWalkEnd::kLineEnd) return;
        if (leftEnd == EWalkEnd::kFound && rightEnd == EWalkEnd::kFound) break;
        if (leftEnd == EWalkEnd::kPaused && !RestCanReach(line, k, -1, minDistSq, left)) return;
        if (rightEnd == EWalkEnd::kPaused && !RestCanReach(line, k, +1, minDistSq, right)) return;
    }
    line.hasRefs[k] = 1;
}

#if defined(TALVOR_HAVE_LANES)

// Lane walks take at most this many steps; longer walks continue one point at a time.
constexpr int kLaneSteps = 8;
// The most common walks take a few steps: that many are taken without testing for the end.
constexpr int kLaneStepsUntested = 4;

// The walk of the lanes' valid points k0, k0 + 1, ... towards step: each lane's reference where it was found
// within kLaneSteps steps, and otherwise the walk so far.
template <typename VF> struct SLaneWalk {
    MaskOf<VF> found;
    VF cRef, zRef, sum;
};

// One step j of the lane walk: adds the heights of the lanes still walking, and records the lanes whose
// point j reaches the distance.
template <typename VF> struct SLaneWalker {
    const float* vc;
    const float* vz;
    int step;
    VF c, z, limit;
    SLaneWalk<VF> w;
    VF walked;

    TALVOR_LANE_INLINE void Step(int j)
    {
        const VF cm = LoadLanes<VF>(vc + j * step);
        const VF zm = LoadLanes<VF>(vz + j * step);
        const MaskOf<VF> walking = ~w.found;
        // Lanes that have found their reference add +0, which leaves their sum unchanged: a sum that starts
        // at +0 can never be -0, the one value that adding +0 would change.
        w.sum += Keep(walking, zm);
        walked += Keep(walking, Broadcast<VF>(1.0f));
        const VF dc = c - cm;
        const VF dz = z - zm;
        const MaskOf<VF> hit = (dc * dc + dz * dz >= limit) & walking;
        // A lane hits once, so its reference position is taken over bit by bit from zero.
        w.cRef = AsFloat<VF>(AsMask(w.cRef) | AsMask(Keep(hit, cm)));
        w.found |= hit;
    }
};

template <typename VF>
TALVOR_LANE_INLINE SLaneWalk<VF> WalkLanes(const SLineProfile& line, int k0, int step, float minDistSq)
{
    const float* vc = line.validCoord.data() + k0;
    const float* vz = line.validHeight.data() + k0;
    const VF zero = Broadcast<VF>(0.0f);
    SLaneWalker<VF> walker{vc,   vz,   step, LoadLanes<VF>(vc), LoadLanes<VF>(vz), Broadcast<VF>(minDistSq),
                           SLaneWalk<VF>{MaskOf<VF>{}, zero, zero, zero}, zero};
    for (int j = 1; j <= kLaneStepsUntested; ++j) walker.Step(j);
    for (int j = kLaneStepsUntested + 1; j <= kLaneSteps && !AllLanes(walker.w.found); ++j) walker.Step(j);
    // Lanes still walking divide by 1 and are finished one by one.
    SLaneWalk<VF> w = walker.w;
    w.zRef = w.sum / Select(w.found, walker.walked, Broadcast<VF>(1.0f));
    return w;
}

// References of the lanes' valid points from k0 on, whose lane walks stay inside the line.
template <typename VF> TALVOR_LANE_INLINE void FindLaneReferences(SLineProfile& line, int k0, float minDistSq)
{
    const SLaneWalk<VF> left = WalkLanes<VF>(line, k0, -1, minDistSq);
    const SLaneWalk<VF> right = WalkLanes<VF>(line, k0, +1, minDistSq);
    std::memcpy(&line.refLeftC[k0], &left.cRef, sizeof(VF));
    std::memcpy(&line.refLeftZ[k0], &left.zRef, sizeof(VF));
    std::memcpy(&line.refRightC[k0], &right.cRef, sizeof(VF));
    std::memcpy(&line.refRightZ[k0], &right.zRef, sizeof(VF));
    const MaskOf<VF> both = left.found & right.found;
    if (AllLanes(both)) {
        std::memset(&line.hasRefs[k0], 1, LaneCount<VF>());
        return;
    }
    for (int lane = 0; lane < LaneCount<VF>(); ++lane) {
        const int k = k0 + lane;
        if (both[lane] != 0) {
            line.hasRefs[k] = 1;
            continue;
        }
        // A walk that took all lane steps goes on from there.
        const SWalk leftSoFar = left.found[lane] ? SWalk{} : SWalk{kLaneSteps, left.sum[lane]};
        const SWalk rightSoFar = right.found[lane] ? SWalk{} : SWalk{kLaneSteps, right.sum[lane]};
        FinishPoint(line, k, minDistSq, leftSoFar, rightSoFar);
    }
}

// All references of a line: the points whose lane walks of kLaneSteps on both sides stay inside the line in
// lanes, the others one by one.
template <typename VF> TALVOR_LANE_INLINE void FindReferencesInLanes(SLineProfile& line, float minDistSq)
{
    const int lanes = LaneCount<VF>();
    int k = kLaneSteps;
    for (; k + lanes - 1 + kLaneSteps < line.validCount; k += lanes) FindLaneReferences<VF>(line, k, minDistSq);
    for (int head = 0; head < kLaneSteps && head < line.validCount; ++head) {
        FinishPoint(line, head, minDistSq, SWalk{}, SWalk{});
    }
    for (; k < line.validCount; ++k) FinishPoint(line, k, minDistSq, SWalk{}, SWalk{});
}

#if defined(TALVOR_HAVE_AVX2_KERNELS)
// The same walks in eight lanes, compiled for AVX2 and run only when the caller chose the AVX2 family. The
// eight-lane vectors never cross a call: every helper is inlined into this function.
__attribute__((target("avx2"))) void FindReferencesAvx2(SLineProfile& line, float minDistSq)
{
    FindReferencesInLanes<VFloat8>(line, minDistSq);
}
#endif
#endif

// The squared reach of the line's extent: the bound of RestCanReach for the whole line. Below minDistSq no
// point of the line reaches another, so no point has references.
bool LineCanReach(const SLineProfile& line, float minDistSq)
{
    if (line.validCount == 0) return false;
    float minC = line.validCoord[0], maxC = minC, minZ = line.validHeight[0], maxZ = minZ;
    for (int m = 1; m < line.validCount; ++m) {
        minC = std::min(minC, line.validCoord[m]);
        maxC = std::max(maxC, line.validCoord[m]);
        minZ = std::min(minZ, line.validHeight[m]);
        maxZ = std::max(maxZ, line.validHeight[m]);
    }
    const float dc = maxC - minC;
    const float dz = maxZ - minZ;
    return !(dc * dc + dz * dz < minDistSq);
}

// Sizes the reference arrays for the line's valid points, all without references.
void PrepareReferences(SLineProfile& line)
{
    const size_t n = static_cast<size_t>(line.validCount);
    line.restExtentsBuilt = false;
    line.hasRefs.assign(n, 0);
    line.refLeftC.resize(n);
    line.refLeftZ.resize(n);
    line.refRightC.resize(n);
    line.refRightZ.resize(n);
}

} // namespace

void FindReferences(SLineProfile& line, float minDistSq, EKernel kernel)
{
    PrepareReferences(line);
    if (!LineCanReach(line, minDistSq)) return;
#if defined(TALVOR_HAVE_LANES) && defined(TALVOR_HAVE_AVX2_KERNELS)
    if (kernel == EKernel::kAvx2) {
        FindReferencesAvx2(line, minDistSq);
        return;
    }
#else
    (void)kernel;
#endif
#if defined(TALVOR_HAVE_LANES)
    FindReferencesInLanes<VFloat>(line, minDistSq);
#else
    for (int k = 0; k < line.validCount; ++k) FinishPoint(line, k, minDistSq, SWalk{}, SWalk{});
#endif
}
