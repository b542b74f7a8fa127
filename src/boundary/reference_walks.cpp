// Reference walks of a line profile: for every valid point, the reference on each side is the first valid
// point whose profile-plane distance reaches angleNeighborDistance, at the mean height of the valid points
// walked up to and including it. Interior points are walked four at a time in vector lanes (eight in the AVX2
// kernel family); every lane performs the same float operations in the same order as the one-point walk, so the
// results are identical. Lane walks go on as long as every lane's next point lies inside the line; the walks
// that reach that bound go on one point at a time.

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

// Both references of the valid point k, continuing the given walks (a side already found has its reference
// recorded); records them or that there are none. Walks that run long are continued only while the rest of
// the line on both unfinished sides can still hold a reference: where one side cannot, the point has no
// references, whatever the other side holds.
void FinishPoint(SLineProfile& line, int k, float minDistSq, SWalk left, SWalk right,
                 EWalkEnd leftEnd = EWalkEnd::kPaused, EWalkEnd rightEnd = EWalkEnd::kPaused)
{
    line.hasRefs[k] = 0;
    // The step limit doubles, from the first above the walks taken so far; no walk takes more steps than the
    // line has valid points.
    const auto nextLimit = [&line](int limit) {
        return static_cast<int>(std::min<int64_t>(2 * int64_t{limit}, line.validCount));
    };
    int firstLimit = kRestCheckSteps;
    while (firstLimit <= std::max(left.walked, right.walked) && firstLimit < line.validCount) {
        firstLimit = nextLimit(firstLimit);
    }
    for (int limit = firstLimit;; limit = nextLimit(limit)) {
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

// Lane walks take at least this many steps inside the line: only points with that many valid points on both
// sides are walked in lanes.
constexpr int kLaneSteps = 8;
// The most common walks take a few steps: that many are taken without testing for the end.
constexpr int kLaneStepsUntested = 4;
// Lane walks count their steps in float, which counts exactly up to 2^24: longer walks go on one point at a
// time.
constexpr int kMaxLaneSteps = 1 << 24;

// The lanes' valid points k0, k0 + 1, ... and the squared reach, which both walks of the lanes share.
template <typename VF> struct SLanePoints {
    VF c, z, limit;
};

// The walk of the lanes' points towards step. Each lane adds the heights of its walk into its own sum in
// walk order, so its reference equals the one-point walk's. A lane is done once it has found its reference,
// or once its point is known to have no references (on either side).
template <typename VF> struct SLaneWalker {
    const float* vc;
    const float* vz;
    int step;
    MaskOf<VF> done;
    VF cRef, sum;
    VF walked; // per lane the steps walked, counted in float: exact up to kMaxLaneSteps
    int taken; // steps taken, counted from the far walks on; the lanes not done have walked all of them

    // One step j: adds the heights of the lanes still walking, and records the lanes whose point j reaches
    // the distance.
    TALVOR_LANE_INLINE void Step(int j, const SLanePoints<VF>& p)
    {
        const VF cm = LoadLanes<VF>(vc + j * step);
        const VF zm = LoadLanes<VF>(vz + j * step);
        const MaskOf<VF> walking = ~done;
        // Lanes that are done add +0, which leaves their sum unchanged: a sum that starts at +0 can never be
        // -0, the one value that adding +0 would change.
        sum += Keep(walking, zm);
        walked += Keep(walking, Broadcast<VF>(1.0f));
        const VF dc = p.c - cm;
        const VF dz = p.z - zm;
        const MaskOf<VF> hit = (dc * dc + dz * dz >= p.limit) & walking;
        // A lane hits once, so its reference position is taken over bit by bit from zero.
        cRef = AsFloat<VF>(AsMask(cRef) | AsMask(Keep(hit, cm)));
        done |= hit;
    }

    TALVOR_LANE_INLINE bool AllDone() const { return AllLanes(done); }
};

// The walk of the lanes' points towards step over its first kLaneSteps steps, fewer where all lanes found
// their references.
template <typename VF>
TALVOR_LANE_INLINE SLaneWalker<VF> WalkLanes(const SLineProfile& line, const SLanePoints<VF>& points, int k0, int step)
{
    const VF zero = Broadcast<VF>(0.0f);
    SLaneWalker<VF> walker{line.validCoord.data() + k0, line.validHeight.data() + k0, step, MaskOf<VF>{}, zero,
                           zero, zero, 0};
    for (int j = 1; j <= kLaneStepsUntested; ++j) walker.Step(j, points);
    for (int j = kLaneStepsUntested + 1; j <= kLaneSteps && !walker.AllDone(); ++j) walker.Step(j, points);
    return walker;
}

// The walks ask whether the rest of the line can hold a reference after as many steps as the one-point walk.
constexpr bool IsRestCheck(int taken) { return taken >= kRestCheckSteps && (taken & (taken - 1)) == 0; }

// Both walks of one lane group past their first steps, and the lanes found to have no references.
template <typename VF> struct SFarWalks {
    const SLanePoints<VF>& points;
    SLaneWalker<VF>& left;
    SLaneWalker<VF>& right;
    MaskOf<VF> noRefs;
};

// Marks the lanes not yet done on the walker's side whose rest of the line there can hold no reference: they
// have no references, so both of their walks are done. The bound is RestCanReach's, taken over the rest of
// lane 0 on the right and of the last lane on the left: that rest holds the rests of all lanes, so its bound
// is never below a lane's own, and no lane that can reach is marked (a lane near the line's end may be
// marked later than its own rest would allow, or not at all).
template <typename VF>
TALVOR_LANE_INLINE void CheckRest(SLineProfile& line, int k0, const SLaneWalker<VF>& walker, SFarWalks<VF>& far)
{
    if (!line.restExtentsBuilt) BuildRestExtents(line);
    const int lanes = LaneCount<VF>();
    const SValidExtent& rest = walker.step > 0 ? line.tailExtent[k0 + walker.taken + 1]
                                               : line.headExtent[k0 + lanes - 2 - walker.taken];
    const SLanePoints<VF>& p = far.points;
    // MaxOf(b, a) picks as std::max(a, b) does.
    const VF dc = MaxOf(Broadcast<VF>(rest.maxC) - p.c, p.c - Broadcast<VF>(rest.minC));
    const VF dz = MaxOf(Broadcast<VF>(rest.maxZ) - p.z, p.z - Broadcast<VF>(rest.minZ));
    const MaskOf<VF> none = (dc * dc + dz * dz < p.limit) & ~walker.done;
    far.noRefs |= none;
    far.left.done |= none;
    far.right.done |= none;
}

// Continues one walk alone up to lastStep steps.
template <typename VF>
TALVOR_LANE_INLINE void WalkOn(SLineProfile& line, int k0, int lastStep, SLaneWalker<VF>& walker, SFarWalks<VF>& far)
{
    for (int j = walker.taken + 1; j <= lastStep && !walker.AllDone(); ++j) {
        walker.Step(j, far.points);
        walker.taken = j;
        if (IsRestCheck(j)) CheckRest(line, k0, walker, far);
    }
}

// Continues the walks of the lanes from k0 on past kLaneSteps while every lane's next point lies inside the
// line (and the lanes' float step counts stay exact), asking at each doubling of the steps whether the rest
// of the line can still hold the lanes' references. The two walks go side by side while both have lanes
// walking: their sums are independent, so the additions of one overlap those of the other. Steps past the
// end of a walk leave its lanes unchanged. Returns the lanes found to have no references.
template <typename VF>
TALVOR_LANE_INLINE MaskOf<VF> WalkFar(SLineProfile& line, int k0, const SLanePoints<VF>& points,
                                      SLaneWalker<VF>& left, SLaneWalker<VF>& right)
{
    SFarWalks<VF> far{points, left, right, MaskOf<VF>{}};
    const int lastLeft = std::min(k0, kMaxLaneSteps);
    const int lastRight = std::min(line.validCount - LaneCount<VF>() - k0, kMaxLaneSteps);
    const int lastBoth = std::min(lastLeft, lastRight);
    // A walk that is not done took all first steps.
    left.taken = kLaneSteps;
    right.taken = kLaneSteps;
    if (IsRestCheck(kLaneSteps)) {
        if (!left.AllDone()) CheckRest(line, k0, left, far);
        if (!right.AllDone()) CheckRest(line, k0, right, far);
    }
    // Two steps at a time between the tests for the end; the rests are checked after even steps.
    static_assert(kLaneSteps % 2 == 0 && kRestCheckSteps % 2 == 0, "rest checks follow a second step");
    for (int j = kLaneSteps + 1; j + 1 <= lastBoth && !left.AllDone() && !right.AllDone(); j += 2) {
        left.Step(j, points);
        right.Step(j, points);
        left.Step(j + 1, points);
        right.Step(j + 1, points);
        left.taken = j + 1;
        right.taken = j + 1;
        if (IsRestCheck(j + 1)) {
            CheckRest(line, k0, left, far);
            CheckRest(line, k0, right, far);
        }
    }
    WalkOn(line, k0, lastLeft, left, far);
    WalkOn(line, k0, lastRight, right, far);
    return far.noRefs;
}

// Stores the references of the lanes' points from k0 on; lanes that are not found divide by 1 and store
// values that are not used.
template <typename VF>
TALVOR_LANE_INLINE void StoreLaneReferences(SLineProfile& line, int k0, const SLaneWalker<VF>& left,
                                            const SLaneWalker<VF>& right, MaskOf<VF> leftFound, MaskOf<VF> rightFound)
{
    const VF one = Broadcast<VF>(1.0f);
    const VF leftZ = left.sum / Select(leftFound, left.walked, one);
    const VF rightZ = right.sum / Select(rightFound, right.walked, one);
    std::memcpy(&line.refLeftC[k0], &left.cRef, sizeof(VF));
    std::memcpy(&line.refLeftZ[k0], &leftZ, sizeof(VF));
    std::memcpy(&line.refRightC[k0], &right.cRef, sizeof(VF));
    std::memcpy(&line.refRightZ[k0], &rightZ, sizeof(VF));
}

// References of the lanes' valid points from k0 on, whose first kLaneSteps steps on both sides stay inside
// the line. Lanes whose walks reach the bounds of the lane walks go on one point at a time.
template <typename VF> TALVOR_LANE_INLINE void FindLaneReferences(SLineProfile& line, int k0, float minDistSq)
{
    const float* vc = line.validCoord.data() + k0;
    const float* vz = line.validHeight.data() + k0;
    const SLanePoints<VF> points{LoadLanes<VF>(vc), LoadLanes<VF>(vz), Broadcast<VF>(minDistSq)};
    SLaneWalker<VF> left = WalkLanes<VF>(line, points, k0, -1);
    SLaneWalker<VF> right = WalkLanes<VF>(line, points, k0, +1);
    // Walks that all ended within the first steps found their references.
    if (AllLanes(left.done & right.done)) {
        StoreLaneReferences(line, k0, left, right, left.done, right.done);
        std::memset(&line.hasRefs[k0], 1, LaneCount<VF>());
        return;
    }
    const MaskOf<VF> noRefs = WalkFar(line, k0, points, left, right);
    // Done lanes without references are found on neither side.
    const MaskOf<VF> leftFound = left.done & ~noRefs, rightFound = right.done & ~noRefs;
    StoreLaneReferences(line, k0, left, right, leftFound, rightFound);
    const MaskOf<VF> both = leftFound & rightFound;
    for (int lane = 0; lane < LaneCount<VF>(); ++lane) {
        const int k = k0 + lane;
        if (both[lane] != 0) {
            line.hasRefs[k] = 1;
            continue;
        }
        if (noRefs[lane] != 0) continue;
        // A walk that reached the lane walks' bound goes on from there.
        const bool leftDone = leftFound[lane] != 0, rightDone = rightFound[lane] != 0;
        FinishPoint(line, k, minDistSq, leftDone ? SWalk{} : SWalk{left.taken, left.sum[lane]},
                    rightDone ? SWalk{} : SWalk{right.taken, right.sum[lane]},
                    leftDone ? EWalkEnd::kFound : EWalkEnd::kPaused, rightDone ? EWalkEnd::kFound : EWalkEnd::kPaused);
    }
}

// All references of a line: the points with kLaneSteps valid points on both sides in lanes, the others one
// by one.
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
