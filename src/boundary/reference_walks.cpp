// Reference walks of a line profile: for every valid point, the reference on each side is the first valid
// point whose profile-plane distance reaches angleNeighborDistance, at the mean height of the valid points
// walked up to and including it. Interior points are walked four at a time in vector lanes; every lane
// performs the same float operations in the same order as the one-point walk, so the results are identical.
#include "boundary/boundary.h"
#include "boundary/lanes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A walk in progress: the number of valid points walked and the sum of their heights, added in walk order.
struct SWalk {
    int walked = 0;
    float sum = 0.0f;
};

// Continues the walk from the valid point k towards step (-1 or +1) until a point reaches minDistSq (the
// squared test of MinSquaredReachDistance) or the line ends.
bool ContinueWalk(const SLineProfile& line, int k, int step, float minDistSq, SWalk walk, float& cRef, float& zRef)
{
    const float* vc = line.validCoord.data();
    const float* vz = line.validHeight.data();
    const float c = vc[k];
    const float z = vz[k];
    for (int m = k + step * (walk.walked + 1); m >= 0 && m < line.validCount; m += step) {
        walk.sum += vz[m];
        ++walk.walked;
        const float dc = c - vc[m];
        const float dz = z - vz[m];
        if (dc * dc + dz * dz >= minDistSq) {
            cRef = vc[m];
            zRef = walk.sum / static_cast<float>(walk.walked);
            return true;
        }
    }
    return false;
}

// Both references of the valid point k, continuing the given walks; records them or that there are none.
void FinishPoint(SLineProfile& line, int k, float minDistSq, SWalk left, SWalk right)
{
    line.hasRefs[k] = ContinueWalk(line, k, -1, minDistSq, left, line.refLeftC[k], line.refLeftZ[k]) &&
                      ContinueWalk(line, k, +1, minDistSq, right, line.refRightC[k], line.refRightZ[k]);
}

#if defined(TALVOR_HAVE_LANES)
// Lane walks take at most this many steps; longer walks continue one point at a time.
constexpr int kLaneSteps = 8;

// The walk of four lanes, valid points k0 to k0 + 3, towards step. Writes each lane's reference where it was
// found within kLaneSteps steps, and otherwise the walk so far.
struct SLaneWalk {
    VMask found;
    VFloat cRef, zRef, sum;
};

// One step j of the lane walk: adds the heights of the lanes still walking, and records the lanes whose
// point j reaches the distance.
struct SLaneWalker {
    const float* vc;
    const float* vz;
    int step;
    VFloat c, z, limit;
    SLaneWalk w;
    VFloat walked;

    void Step(int j)
    {
        const VFloat cm = LoadLanes(vc + j * step);
        const VFloat zm = LoadLanes(vz + j * step);
        const VMask walking = ~w.found;
        // Lanes that have found their reference add +0, which leaves their sum unchanged: a sum that starts
        // at +0 can never be -0, the one value that adding +0 would change.
        w.sum += Keep(walking, zm);
        walked += Keep(walking, Broadcast(1.0f));
        const VFloat dc = c - cm;
        const VFloat dz = z - zm;
        const VMask hit = (dc * dc + dz * dz >= limit) & walking;
        // A lane hits once, so its reference position is taken over bit by bit from zero.
        w.cRef = AsFloat(AsMask(w.cRef) | AsMask(Keep(hit, cm)));
        w.found |= hit;
    }
};

// The most common walks take a few steps: that many are taken without testing for the end.
constexpr int kLaneStepsUntested = 4;

// Always inlined, so that the lane vectors of both walks stay in registers.
inline __attribute__((always_inline)) SLaneWalk WalkLanes(const SLineProfile& line, int k0, int step,
                                                          float minDistSq)
{
    const float* vc = line.validCoord.data() + k0;
    const float* vz = line.validHeight.data() + k0;
    SLaneWalker walker{vc, vz, step, LoadLanes(vc), LoadLanes(vz), Broadcast(minDistSq),
                       SLaneWalk{VMask{0, 0, 0, 0}, Broadcast(0.0f), Broadcast(0.0f), Broadcast(0.0f)},
                       Broadcast(0.0f)};
    for (int j = 1; j <= kLaneStepsUntested; ++j) walker.Step(j);
    for (int j = kLaneStepsUntested + 1; j <= kLaneSteps && !AllLanes(walker.w.found); ++j) walker.Step(j);
    // Lanes still walking divide by 1 and are finished one by one.
    SLaneWalk w = walker.w;
    w.zRef = w.sum / Select(w.found, walker.walked, Broadcast(1.0f));
    return w;
}

// References of the valid points k0 to k0 + 3, whose lane walks stay inside the line.
void FindLaneReferences(SLineProfile& line, int k0, float minDistSq)
{
    const SLaneWalk left = WalkLanes(line, k0, -1, minDistSq);
    const SLaneWalk right = WalkLanes(line, k0, +1, minDistSq);
    std::memcpy(&line.refLeftC[k0], &left.cRef, sizeof(VFloat));
    std::memcpy(&line.refLeftZ[k0], &left.zRef, sizeof(VFloat));
    std::memcpy(&line.refRightC[k0], &right.cRef, sizeof(VFloat));
    std::memcpy(&line.refRightZ[k0], &right.zRef, sizeof(VFloat));
    const VMask both = left.found & right.found;
    if (AllLanes(both)) {
        std::memset(&line.hasRefs[k0], 1, kLanes);
        return;
    }
    for (int lane = 0; lane < kLanes; ++lane) {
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
#endif

} // namespace

void FindReferences(SLineProfile& line, float minDistSq)
{
    const size_t n = static_cast<size_t>(line.validCount);
    line.hasRefs.assign(n, 0);
    line.refLeftC.resize(n);
    line.refLeftZ.resize(n);
    line.refRightC.resize(n);
    line.refRightZ.resize(n);
    int k = 0;
#if defined(TALVOR_HAVE_LANES)
    // Lanes whose walks of kLaneSteps on both sides stay inside the line.
    for (k = kLaneSteps; k + kLanes - 1 + kLaneSteps < line.validCount; k += kLanes) {
        FindLaneReferences(line, k, minDistSq);
    }
    for (int head = 0; head < kLaneSteps && head < line.validCount; ++head) {
        FinishPoint(line, head, minDistSq, SWalk{}, SWalk{});
    }
#endif
    for (; k < line.validCount; ++k) FinishPoint(line, k, minDistSq, SWalk{}, SWalk{});
}
