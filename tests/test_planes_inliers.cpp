// Inlier counting of the plane search: the kernels against the plain float test, the block bounds (never
// wrong about a block), the early-stopping count, the choice of the best candidate and the distance split.
#include "planes/grid_walk.h"
#include "planes/plane_search.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Compares the fast inlier counting of the plane search with a plain one-point-at-a-time
// reference. PlainInlier and PlainCount give the expected answers; GridCloud, Clouds and
// Candidates build repeatable points and planes, many of them placed where a single rounding step
// decides the result. The tests climb from the counting kernels to the block bounds, the count
// that gives up early, the choice of the best candidate and the split by distance. A last test
// checks the division of a cell index into row and column. Results must match exactly, whichever
// kernel runs.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The inlier test as the search states it.
bool PlainInlier(const SQorvPointXYZ& p, const SPlaneCoeffs& plane, float t)
{
    // The brackets fix the order of the float additions. Another grouping can change the last bit
    // and flip a point that lies at the threshold, so the kernels have to agree with this order. A
    // NaN distance compares false and is no inlier.
    return std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d) <= t;
}

// The entries of indices are cells of the grid, so the list may have gaps. An empty list counts
// zero.
int PlainCount(const std::vector<SQorvPointXYZ>& grid, const std::vector<int>& indices, const SPlaneCoeffs& plane,
               float t)
{
    int count = 0;
    for (int idx : indices) count += PlainInlier(grid[idx], plane, t) ? 1 : 0;
    return count;
}

const char* KernelName(EKernel kernel) { return kernel == EKernel::kAvx2 ? "avx2" : "portable"; }

// Tests that run once per kernel family. The AVX2 runs report a skip where this processor or build cannot run
// those kernels, rather than passing unseen.
class KernelTest : public ::testing::TestWithParam<EKernel> {
protected:
    void SetUp() override
    {
        if (GetParam() == EKernel::kAvx2 && SelectKernel() != EKernel::kAvx2) {
            GTEST_SKIP() << "AVX2 kernels unavailable: the processor lacks AVX2 or the build forces the portable "
                            "kernels";
        }
    }
};
class InlierKernels : public KernelTest {};
class BlockBounds : public KernelTest {};
class BestCandidate : public KernelTest {};
class DistanceSplit : public KernelTest {};

std::string KernelParamName(const ::testing::TestParamInfo<EKernel>& info) { return KernelName(info.param); }

// Deterministic pseudo-random numbers for the fixtures.
struct SRandom {
    uint32_t state;
    explicit SRandom(uint32_t seed) : state(seed) {}
    float Uniform(float lo, float hi)
    {
        // The state wraps modulo 2^32, which is well defined for unsigned arithmetic. Dropping the
        // low 8 bits leaves 24, which a float holds exactly, and dividing by 16777216 (2^24) gives
        // a fraction from 0 up to just below 1.
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (static_cast<float>(state >> 8) / 16777216.0f);
    }
    int Below(int n)
    {
        state = state * 1664525u + 1013904223u;
        // n must be positive, since zero would divide by zero. The result lies in 0 to n - 1.
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    }
};

SPlaneCoeffs Plane(float a, float b, float c, float d) { return SPlaneCoeffs{a, b, c, d}; }

// A plane through point p at float distance close to t: the threshold runs right through the point, so only
// the rounding decides it.
SPlaneCoeffs PlaneAtThreshold(const SQorvPointXYZ& p, float a, float b, float c, float t)
{
    const float len = std::sqrt((a * a + b * b) + c * c);
    a /= len;
    b /= len;
    c /= len;
    // Solves for the offset that gives p the signed distance t. For p = (0, 0, 10), normal (0, 0,
    // 1) and t = 1, d is 1 - 10 = -9 and the distance is 10 - 9 = 1. A negative t puts the point
    // on the other side of the plane.
    return Plane(a, b, c, t - ((a * p.x + b * p.y) + c * p.z));
}

// One point cloud for the bound tests: a grid and the ascending list of its points in use.
struct SCloud {
    const char* name;
    std::vector<SQorvPointXYZ> grid;
    std::vector<int> indices;
};

// Cells are stored row by row, with x growing along rows and y along columns. The height is a
// plain function pointer, so the lambdas passed in cannot capture anything; random heights come
// from the generator handed to them, whose fixed seed makes each cloud the same in every run.
SCloud GridCloud(const char* name, int rows, int cols, float (*height)(float x, float y, SRandom& rng),
                 float x0 = 0.0f, float y0 = 0.0f, float spacing = 0.1f, int keepEvery = 1)
{
    SCloud cloud{name, {}, {}};
    SRandom rng(7u);
    cloud.grid.resize(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const float x = x0 + r * spacing;
            const float y = y0 + c * spacing;
            const int idx = r * cols + c;
            cloud.grid[idx] = MakePoint(x, y, height(x, y, rng));
            // Every cell gets a point, but only every keepEvery-th is listed. With 3, cells 0, 3,
            // 6 and so on are in use, and the list stays ascending.
            if (idx % keepEvery == 0) cloud.indices.push_back(idx);
        }
    }
    return cloud;
}

std::vector<SCloud> Clouds()
{
    std::vector<SCloud> clouds;
    clouds.push_back(GridCloud("flat noisy", 40, 150,
                               [](float, float, SRandom& rng) { return 10.0f + rng.Uniform(-0.01f, 0.01f); }));
    clouds.push_back(GridCloud("steep tilt", 30, 130, [](float x, float y, SRandom&) { return 3.0f * y - 0.5f * x; }));
    // The two levels lie 0.9 apart, so one plane can take in both at a threshold of 1 but only one
    // of them at 0.05.
    clouds.push_back(GridCloud("steps", 24, 140, [](float, float y, SRandom&) { return y < 7.0f ? 1.0f : 1.9f; }));
    clouds.push_back(GridCloud("rough", 30, 100, [](float, float, SRandom& rng) { return rng.Uniform(-2.0f, 2.0f); }));
    // Near 1e6 neighbouring floats are 0.0625 apart, so the 0.1 spacing and the noise are heavily
    // rounded and the products carry large absolute errors.
    clouds.push_back(GridCloud("far from the origin", 20, 150, [](float x, float, SRandom& rng) {
                                   return 5e5f + 0.2f * x + rng.Uniform(-0.05f, 0.05f);
                               },
                               1e6f, -3e5f));
    // The coordinates are finite but reach about 2.1e38, with the float limit near 3.4e38. A
    // candidate with a = b = 2 therefore overflows already in 2 * y.
    clouds.push_back(GridCloud("huge coordinates", 12, 100, [](float x, float, SRandom&) { return 3e37f - x; }, 1e37f,
                               2e38f, 1e35f));
    // With every third cell kept, no two listed points are neighbours in the grid, so the blocks
    // are not unbroken runs of cells.
    clouds.push_back(GridCloud("scattered", 50, 90, [](float x, float y, SRandom& rng) {
                                   return 0.3f * x + 0.1f * y + rng.Uniform(-0.2f, 0.2f);
                               },
                               0.0f, 0.0f, 0.1f, 3));
    // Products that overflow in float although the exact distance is small, and heights whose differences
    // overflow.
    clouds.push_back(GridCloud("opposite extreme coordinates", 4, 100, [](float, float, SRandom&) { return 1.0f; },
                               3e38f, -3e38f, 0.0f));
    // Adding 0.5 before truncation recovers the column number from y even when the product falls
    // just below a whole number. Odd and even columns then differ by 6e38, which no float can
    // hold.
    clouds.push_back(GridCloud("alternating extreme heights", 6, 100, [](float, float y, SRandom&) {
                                   return (static_cast<int>(y * 10.0f + 0.5f) % 2) ? 3e38f : -3e38f;
                               }));
    // x - y stays below 1e-28, so multiplying by 1e-30 underflows to zero: the points differ only
    // in their tiny x and y.
    clouds.push_back(GridCloud("tiny values", 20, 70, [](float x, float y, SRandom&) { return (x - y) * 1e-30f; }, 0.0f,
                               0.0f, 1e-30f));
    return clouds;
}

// Candidate planes for a cloud: near and far from its points, through points at the threshold (with the
// offset nudged by one unit of rounding either way), degenerate and non-finite ones.
std::vector<SPlaneCoeffs> Candidates(const SCloud& cloud, float t)
{
    SRandom rng(11u);
    std::vector<SPlaneCoeffs> planes;
    for (int k = 0; k < 40; ++k) {
        // The random number picks a position in the list, not a grid cell, so the plane goes
        // through a point that is counted.
        const SQorvPointXYZ& p = cloud.grid[cloud.indices[rng.Below(static_cast<int>(cloud.indices.size()))]];
        const float a = rng.Uniform(-0.3f, 0.3f);
        const float b = rng.Uniform(-0.3f, 0.3f);
        const float c = (k % 2) ? 1.0f : -1.0f;
        // Every third plane uses -t, so the point sits at the threshold on the negative side and
        // the absolute value is tested as well.
        const SPlaneCoeffs at = PlaneAtThreshold(p, a, b, c, (k % 3 == 0) ? -t : t);
        planes.push_back(at);
        planes.push_back(Plane(at.a, at.b, at.c, std::nextafter(at.d, kInf)));
        planes.push_back(Plane(at.a, at.b, at.c, std::nextafter(at.d, -kInf)));
        // Shifts the plane by up to three thresholds, which gives a mix of full, partial and empty
        // overlaps. For an infinite t the shift is NaN, and so is the offset.
        planes.push_back(Plane(at.a, at.b, at.c, at.d + rng.Uniform(-3.0f * t, 3.0f * t)));
    }
    // With all coefficients zero, each finite point has distance 0 and is an inlier for any t that
    // is not negative.
    planes.push_back(Plane(0.0f, 0.0f, 0.0f, 0.0f));
    planes.push_back(Plane(0.0f, 0.0f, 1.0f, kNaN));
    planes.push_back(Plane(kNaN, 0.0f, 1.0f, 0.0f));
    planes.push_back(Plane(0.0f, 0.0f, 1.0f, -kInf));
    planes.push_back(Plane(1e30f, 0.0f, 1.0f, 0.0f));
    planes.push_back(Plane(0.6f, 0.8f, 0.0f, -3.4e38f));
    // The normals of this plane and the next two are longer than one, so the bounds have to hold
    // for coefficients that were never normalised.
    planes.push_back(Plane(2.0f, 2.0f, 0.0f, 0.0f));
    planes.push_back(Plane(1.5f, 1.5f, 1.0f, -1.0f));
    planes.push_back(Plane(0.0f, 0.0f, 2.0f, 0.0f));
    return planes;
}

TEST_P(InlierKernels, EveryKernelCountsLikeThePlainTest)
{
    const EKernel kernel = GetParam();
    // Run lengths around the vector width, points with NaN and infinite coordinates, planes at the threshold.
    SRandom rng(3u);
    std::vector<SQorvPointXYZ> run;
    for (int i = 0; i < 1100; ++i) {
        const float y = rng.Uniform(0.0f, 5.0f);
        run.push_back(MakePoint(i * 0.1f, y, 2.0f + rng.Uniform(-1.5f, 1.5f)));
    }
    run[5].z = kNaN;
    run[17].x = kInf;
    run[18].y = -kInf;
    run[40].z = 3.0f; // exactly at distance 1 from z = 2
    run[41].z = std::nextafter(3.0f, kInf);
    std::vector<int> indices;
    for (int i = 0; i < static_cast<int>(run.size()); ++i) indices.push_back(i);

    const std::vector<SPlaneCoeffs> planes = {
        Plane(0.0f, 0.0f, 1.0f, -2.0f), Plane(0.0f, 0.0f, -1.0f, 2.0f),   Plane(0.05f, -0.1f, 0.99f, -1.7f),
        Plane(0.0f, 0.0f, 1.0f, kNaN),  Plane(kNaN, kNaN, kNaN, kNaN),    Plane(0.0f, 0.0f, 1.0f, -kInf),
        Plane(1.0f, 0.0f, 0.0f, -50.0f), Plane(0.0f, 0.0f, 0.0f, 0.0f),  Plane(3e38f, 0.0f, 1.0f, 0.0f),
    };
    for (const float t : {1.0f, 0.0f, 0.5f, kNaN, kInf, -1.0f}) {
        for (size_t k = 0; k < planes.size(); ++k) {
            for (const int n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1100}) {
                const std::vector<int> first(indices.begin(), indices.begin() + n);
                const int expected = PlainCount(run, first, planes[k], t);
                SCOPED_TRACE("plane " + std::to_string(k) + ", t=" + std::to_string(t) + ", n=" + std::to_string(n));
                EXPECT_EQ(CountInliersRunScalar(run.data(), n, planes[k], t), expected);
                EXPECT_EQ(CountInliersIndexed(run.data(), first.data(), n, planes[k], t), expected);
                EXPECT_EQ(CountInliersRun(run.data(), n, planes[k], t, kernel), expected);
            }
        }
    }
    // The point exactly at the threshold counts, the next float above does not.
    const SPlaneCoeffs z2 = Plane(0.0f, 0.0f, 1.0f, -2.0f);
    EXPECT_TRUE(PlainInlier(run[40], z2, 1.0f));
    EXPECT_FALSE(PlainInlier(run[41], z2, 1.0f));
}

TEST(IndexedCount, FollowsTheIndices)
{
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(4, 10, 1.0f, 0.0f);
    for (int i = 0; i < 40; i += 3) grid[i].z = 5.0f;
    const std::vector<int> indices = {0, 1, 2, 3, 9, 30, 31, 39};
    // Cells 0, 3, 9, 30, 39 are at height 5, the others at 0.
    EXPECT_EQ(CountInliersIndexed(grid.data(), indices.data(), 8, Plane(0.0f, 0.0f, 1.0f, -5.0f), 0.5f), 5);
    EXPECT_EQ(CountInliersIndexed(grid.data(), indices.data(), 8, Plane(0.0f, 0.0f, 1.0f, 0.0f), 0.5f), 3);
}

// ---- Rounding margins ----

// Exact arithmetic for the margin tests: products of floats (and of their differences) are exact in quad
// precision, and so are the few sums below to far more bits than float rounding can move.
using Exact = __float128;

Exact ExactDistance(const SPlaneCoeffs& plane, const SQorvPointXYZ& p)
{
    return ((Exact(plane.a) * p.x + Exact(plane.b) * p.y) + Exact(plane.c) * p.z) + plane.d;
}

// Whether the float and the exact inlier test of the point disagree. They can only where the float distance
// lies within its rounding of the threshold (far less than 1e-6 of the terms' magnitudes), so the slow exact
// distance is only computed there.
bool RoundingDecides(const SQorvPointXYZ& p, const SPlaneCoeffs& plane, float t)
{
    const float f = ((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d;
    const double mag = std::fabs(static_cast<double>(plane.a) * p.x) + std::fabs(static_cast<double>(plane.b) * p.y) +
                       std::fabs(static_cast<double>(plane.c) * p.z) + std::fabs(plane.d);
    if (!(std::fabs(std::fabs(f) - static_cast<double>(t)) <= 1e-6 * mag)) return false;
    const Exact exact = ExactDistance(plane, p);
    return (std::fabs(f) <= t) != (exact <= Exact(t) && exact >= -Exact(t));
}

// Blocks far from the origin with a small extent: the float distance then rounds by far more than the measured
// ranges do, so only the margin of ClassifyBlock separates a decided block from a wrong one.
SCloud FarTiltedRows()
{
    return GridCloud("far tilted rows", 4, 4 * kBlockPoints, [](float x, float y, SRandom& rng) {
        return 0.02f * x - 0.03f * y + 3000.0f + rng.Uniform(-0.3f, 0.3f);
    }, 5000.0f, -7000.0f);
}

// A cloud of count points in list order, each in a grid cell of its own: point(i, rng) gives point i.
SCloud PointList(const char* name, int count, SQorvPointXYZ (*point)(int i, SRandom& rng))
{
    SCloud cloud{name, {}, {}};
    SRandom rng(13u);
    for (int i = 0; i < count; ++i) {
        cloud.indices.push_back(i);
        cloud.grid.push_back(point(i, rng));
    }
    return cloud;
}

// Every block one point repeated, far from the origin: the block's ranges have no width at all, so the
// rounding allowance alone decides it. A full group of blocks at different points (mixed as a group, so the
// scoring decides its blocks one by one), then a short block that is a group of its own.
SCloud RepeatedFarPoints()
{
    return PointList("repeated point far from the origin", kGroupBlocks * kBlockPoints + kBlockPoints / 3,
                     [](int i, SRandom&) {
                         const int j = i / kBlockPoints;
                         if (j == kGroupBlocks) return MakePoint(-7e5f, 2.5e5f, 4e5f);
                         return MakePoint(1e6f + 37.3f * j, -3e5f + 11.1f * j * (j % 3), 5e5f + 0.7f * j * j);
                     });
}

// A curved surface whose blocks span two grid rows: every block has its own slope across the rows, so the
// group's model differs from each block's in slope as well as in offset.
SCloud CurvedTwoRowBlocks()
{
    return GridCloud("curved, blocks of two rows", 40, 100, [](float x, float, SRandom&) { return -0.05f * x * x; });
}

// Planes at the threshold of every block and group: the offset scanned unit of rounding by unit of rounding
// around the value at which the farthest point has float distance exactly t (from above and from below), so
// that rounding alone decides whether that point is an inlier. Every decided block and group must agree with
// the float test, and both exact counts (the scoring's, which decides blocks by its own vector form of the
// bounds, and the blocked count) with the plain count; every fixture must include decided blocks and points
// whose float and exact verdicts differ.
TEST_P(BlockBounds, BlocksAtTheThresholdAgreeWithTheFloatTestUlpByUlp)
{
    const EKernel kernel = GetParam();
    const float t = 8.0f;
    const float directions[][3] = {{0.02f, -0.03f, -1.0f}, {-0.3f, 0.2f, 0.9f}, {0.6f, 0.0f, 0.8f}, {0.0f, 0.7f, 0.7f}};
    for (const SCloud& cloud : {FarTiltedRows(), RepeatedFarPoints(), CurvedTwoRowBlocks()}) {
        SBlockedPoints blocked;
        BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
        int decided = 0;
        int roundingDecided = 0;
        auto scan = [&](const SPointBlock& unit, bool isBlock, float a, float b, float c) {
            // The greatest and least float a*x + b*y + c*z of the block or group.
            float hi = -kInf, lo = kInf;
            for (int i = unit.begin; i < unit.end; ++i) {
                const SQorvPointXYZ& p = cloud.grid[cloud.indices[i]];
                const float g = (a * p.x + b * p.y) + c * p.z;
                hi = std::max(hi, g);
                lo = std::min(lo, g);
            }
            for (const float d0 : {t - hi, -t - lo, -t - hi, t - lo}) {
                float d = d0;
                for (int k = 0; k < 48; ++k) d = std::nextafter(d, -kInf);
                for (int k = 0; k < 96; ++k, d = std::nextafter(d, kInf)) {
                    const SPlaneCoeffs plane = Plane(a, b, c, d);
                    const EBlockFit fit = ClassifyBlock(unit, plane, t);
                    // A repeated point keeps its verdict, so the slow check runs once per run of equal points.
                    const SQorvPointXYZ* previous = nullptr;
                    bool previousDecided = false;
                    for (int i = unit.begin; i < unit.end; ++i) {
                        const SQorvPointXYZ& p = cloud.grid[cloud.indices[i]];
                        const bool inlier = PlainInlier(p, plane, t);
                        if (isBlock) {
                            if (!previous || previous->x != p.x || previous->y != p.y || previous->z != p.z) {
                                previousDecided = RoundingDecides(p, plane, t);
                            }
                            previous = &p;
                            roundingDecided += previousDecided ? 1 : 0;
                        }
                        if (fit == EBlockFit::kMixed) continue;
                        ASSERT_EQ(inlier, fit == EBlockFit::kAllInliers)
                            << cloud.name << " (" << KernelName(kernel) << "), " << (isBlock ? "block" : "group")
                            << " [" << unit.begin << ", " << unit.end << "), point " << i << ", plane " << a << " "
                            << b << " " << c << " " << d;
                    }
                    decided += fit != EBlockFit::kMixed ? 1 : 0;
                    const int expected = PlainCount(cloud.grid, cloud.indices, plane, t);
                    int scored = -1;
                    FindBestCandidate(blocked, {plane}, t, scored, kernel);
                    ASSERT_EQ(scored, expected) << cloud.name << " (" << KernelName(kernel) << "), scoring, plane "
                                                << a << " " << b << " " << c << " " << d;
                    ASSERT_EQ(CountInliersBlocked(blocked, plane, t, -1, kernel), expected)
                        << cloud.name << " (" << KernelName(kernel) << "), blocked count, plane " << a << " " << b
                        << " " << c << " " << d;
                }
            }
        };
        for (const auto& dir : directions) {
            const float len = std::sqrt((dir[0] * dir[0] + dir[1] * dir[1]) + dir[2] * dir[2]);
            for (const std::vector<SPointBlock>* units : {&blocked.blocks, &blocked.groups}) {
                for (const SPointBlock& unit : *units) {
                    scan(unit, units == &blocked.blocks, dir[0] / len, dir[1] / len, dir[2] / len);
                    if (HasFatalFailure()) return;
                }
            }
        }
        EXPECT_GT(decided, 100) << cloud.name;
        EXPECT_GT(roundingDecided, 10) << cloud.name;
        ReleaseBlockedPoints(blocked);
    }
}

// Two blocks in which one residual takes more than half of the widening of the measured range. The model comes
// from a cluster symmetric in pairs (+-X, +-Z) around the first point, whose slope sx is about 2, and one far
// point P at X just above 1 with Z about -0.42 against the slope: its residual is about -2.4. The low bits of P
// are chosen so that its offset X, the product sx X (just above 2), the difference Z - sx X and the final
// difference with the small sy Y all round the same way by nearly half a unit of the last place: the float
// residual lies about 3.4 u T above the exact one (T = max|Z| + |sx| max|X| + |sy| max|Y|, u = 2^-24), and its
// offset X about u X above. The second block is the first one mirrored through the origin, which rounds as much
// the other way.
SCloud SameWayRoundingBlocks()
{
    return PointList("one residual rounding the same way four times", 2 * kBlockPoints, [](int i, SRandom&) {
        const float mirror = i < kBlockPoints ? 1.0f : -1.0f;
        const int k = i % kBlockPoints;
        if (k == 0) return MakePoint(0.0f, 0.0f, 0.0f);
        if (k == kBlockPoints - 1) {
            return MakePoint(mirror * 0x1.029f8p+0f, mirror * 0x1.028006p-3f, mirror * -0x1.ae6788p-2f);
        }
        // Pairs with x and z of one sign in runs of 8; y in runs of 16, reversed in the second half.
        const float s = ((k - 1) / 8) % 2 ? -mirror : mirror;
        const float t = (((k - 1) / 16) % 2 ? -mirror : mirror) * (k > kBlockPoints / 2 ? -1.0f : 1.0f);
        return MakePoint(0.125f * s, 0.125f * t, 0.40625f * s);
    });
}

// Clouds whose float offsets and residuals round: steep, tilted, crossing zero, far from the origin, scattered,
// with blocks across two rows whose offsets round in x as well, with large residuals around a flat model, and
// with products so small that they round to subnormal floats, and with residuals that round the same way at
// every step.
std::vector<SCloud> RoundingClouds()
{
    std::vector<SCloud> clouds;
    clouds.push_back(GridCloud("steep across zero", 8, 2 * kBlockPoints, [](float x, float y, SRandom& rng) {
        return 700.0f * y - 300.0f * x + rng.Uniform(-0.5f, 0.5f);
    }, -0.4f, -12.8f));
    clouds.push_back(GridCloud("far tilted noisy", 8, 2 * kBlockPoints, [](float x, float y, SRandom& rng) {
        return 0.7f * x + 1.3f * y + rng.Uniform(-1.0f, 1.0f);
    }, 3000.0f, -2000.0f, 0.37f));
    clouds.push_back(GridCloud("scattered steep", 12, 3 * kBlockPoints, [](float x, float y, SRandom& rng) {
        return 90.0f * x + 40.0f * y + rng.Uniform(-2.0f, 2.0f);
    }, 0.3f, -9.0f, 0.1f, 3));
    // Every block one repeated point, the blocks along a slanted line: each block's ranges are exact (zero
    // width), so the group's bounds rest on their own widening alone.
    SCloud repeated{"repeated point per block", {}, {}};
    for (int j = 0; j < 2 * kGroupBlocks; ++j) {
        for (int k = 0; k < kBlockPoints; ++k) {
            repeated.indices.push_back(static_cast<int>(repeated.grid.size()));
            repeated.grid.push_back(MakePoint(0.1f + 12.8f * j, 0.3f + 0.01f * (j % 3), 7.77f * j + 0.3f * (j % 5)));
        }
    }
    clouds.push_back(repeated);
    // The same with a group's blocks on both sides of x = 0 and y = 0, far from its centre, and a short last
    // block: the group's centre then takes all the bits of a double, so its offsets of the block centres round.
    for (const int count :
         {3 * kBlockPoints - 86, 5 * kBlockPoints - 17, 9 * kBlockPoints - 100, 16 * kBlockPoints - 1}) {
        clouds.push_back(PointList("repeated point per block, short last block", count, [](int i, SRandom&) {
            const int j = i / kBlockPoints;
            const float side = j % 2 ? -1.0f : 1.0f;
            return MakePoint(side * (10.1f + 3.3f * j), side * (0.3f + 5.1f * (j % 3)), 7.77f * j + 0.3f * (j % 5));
        }));
    }
    clouds.push_back(CurvedTwoRowBlocks());
    // Each block two rows, one near x = 0 and one at x = 0.5: the block's reference x lies between them, so the
    // offsets of the row near zero round.
    clouds.push_back(PointList("two rows, one near zero", kGroupBlocks * kBlockPoints, [](int i, SRandom& rng) {
        const float xNear = 1e-3f * std::sin(1.7f * (i / kBlockPoints) + 0.4f);
        const float x = i % kBlockPoints < kBlockPoints / 2 ? xNear : xNear + 0.5f;
        const float y = rng.Uniform(-1.0f, 1.0f);
        return MakePoint(x, y, 3.0f * y - 2.0f * x + rng.Uniform(-0.01f, 0.01f));
    }));
    // Heights scattered far around a flat model: the residuals are as large as the height offsets, which round.
    clouds.push_back(GridCloud("rough across zero", 16, kBlockPoints / 2, [](float, float, SRandom& rng) {
        return rng.Uniform(-1000.0f, 1000.0f);
    }, -0.75f, -3.15f));
    // Heights and the products of the residuals in the subnormal range, while the moments of the slope fit
    // are not.
    clouds.push_back(PointList("subnormal products", kGroupBlocks * kBlockPoints, [](int, SRandom& rng) {
        const float x = rng.Uniform(-1000.0f, 1000.0f);
        const float y = rng.Uniform(-300.0f, 300.0f);
        return MakePoint(x, y, (x * 3e-43f + y * 5e-44f) + rng.Uniform(-1e-40f, 1e-40f));
    }));
    clouds.push_back(SameWayRoundingBlocks());
    return clouds;
}

// The measured bounds hold every point exactly: X = x - x0, Y = y - y0 and r = (z - z0) - sx X - sy Y, in
// exact arithmetic, lie within the block's (and the group's) ranges, and the magnitudes bound |x|, |y| and
// |z0| + |sx X| + |sy Y| + |r| (which bounds |z|). The ranges come from float (and, for the groups, double)
// arithmetic, so only their widening makes this hold.
TEST_P(BlockBounds, MeasuredRangesHoldTheExactOffsetsAndResiduals)
{
    const EKernel kernel = GetParam();
    for (const SCloud& cloud : RoundingClouds()) {
        SBlockedPoints blocked;
        BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
        int rounded = 0;
        auto exactResidual = [](const SQorvPointXYZ& p, const SPointBlock& block) {
            return ((Exact(p.z) - Exact(block.z0)) - Exact(block.sx) * (Exact(p.x) - Exact(block.x0))) -
                   Exact(block.sy) * (Exact(p.y) - Exact(block.y0));
        };
        auto floatResidual = [](const SQorvPointXYZ& p, const SPointBlock& block) {
            return ((p.z - static_cast<float>(block.z0)) -
                    static_cast<float>(block.sx) * (p.x - static_cast<float>(block.x0))) -
                   static_cast<float>(block.sy) * (p.y - static_cast<float>(block.y0));
        };
        auto check = [&](const SPointBlock& block, const char* level) {
            for (int i = block.begin; i < block.end; ++i) {
                const SQorvPointXYZ& p = cloud.grid[cloud.indices[i]];
                const Exact x = Exact(p.x) - Exact(block.x0);
                const Exact y = Exact(p.y) - Exact(block.y0);
                const Exact r = exactResidual(p, block);
                rounded += Exact(floatResidual(p, block)) != r ? 1 : 0;
                auto magnitude = [](Exact v) { return v < 0 ? -v : v; };
                // Only streamed when an assertion fails.
                auto where = [&](const char* what) {
                    return std::string(cloud.name) + " (" + KernelName(kernel) + ") " + level + " [" +
                           std::to_string(block.begin) + ", " + std::to_string(block.end) + "), point " +
                           std::to_string(i) + ": " + what;
                };
                ASSERT_TRUE(Exact(block.xLo) <= x && x <= Exact(block.xHi)) << where("X");
                ASSERT_TRUE(Exact(block.yLo) <= y && y <= Exact(block.yHi)) << where("Y");
                ASSERT_TRUE(Exact(block.rLo) <= r && r <= Exact(block.rHi)) << where("r");
                ASSERT_TRUE(magnitude(p.x) <= Exact(block.magX)) << where("|x|");
                ASSERT_TRUE(magnitude(p.y) <= Exact(block.magY)) << where("|y|");
                const Exact terms = magnitude(block.z0) + magnitude(Exact(block.sx) * x) +
                                    magnitude(Exact(block.sy) * y) + magnitude(r);
                ASSERT_TRUE(terms <= Exact(block.magZ)) << where("|z0| + |sx X| + |sy Y| + |r|");
            }
        };
        for (const SPointBlock& block : blocked.blocks) check(block, "block");
        for (const SPointBlock& group : blocked.groups) check(group, "group");
        // The float residuals of the fixture must round (but for the exact repeated points).
        if (std::string(cloud.name).find("repeated point per block") == std::string::npos) {
            EXPECT_GT(rounded, 100) << cloud.name;
        }
        // The greatest share of a block's widening that an exact residual takes below the block's float
        // residuals, and above them. The fixture built for it must take more than half on both sides, so that
        // a widening of half the error model fails it.
        double usedBelow = 0.0, usedAbove = 0.0;
        for (const SPointBlock& block : blocked.blocks) {
            float lo = kInf, hi = -kInf;
            for (int i = block.begin; i < block.end; ++i) {
                const float r = floatResidual(cloud.grid[cloud.indices[i]], block);
                lo = std::min(lo, r);
                hi = std::max(hi, r);
            }
            for (int i = block.begin; i < block.end; ++i) {
                const Exact r = exactResidual(cloud.grid[cloud.indices[i]], block);
                usedBelow = std::max(usedBelow, static_cast<double>((Exact(lo) - r) / (Exact(lo) - block.rLo)));
                usedAbove = std::max(usedAbove, static_cast<double>((r - Exact(hi)) / (block.rHi - Exact(hi))));
            }
        }
        if (std::string(cloud.name).find("rounding the same way") != std::string::npos) {
            EXPECT_GT(usedBelow, 0.5) << cloud.name;
            EXPECT_GT(usedAbove, 0.5) << cloud.name;
        }
        ReleaseBlockedPoints(blocked);
    }
}

// Every block and group that the bounds decide agrees with the point test, for every kernel; the blocked
// count equals the plain count.
TEST_P(BlockBounds, NeverDecideAgainstThePointTest)
{
    const EKernel kernel = GetParam();
    for (const SCloud& cloud : Clouds()) {
        SBlockedPoints blocked;
        BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
        ASSERT_EQ(blocked.count, static_cast<int>(cloud.indices.size()));
        for (const float t : {1.0f, 0.05f, 2.0f, 1e35f, kInf}) {
            int decided = 0;
            for (const SPlaneCoeffs& plane : Candidates(cloud, t)) {
                auto check = [&](const SPointBlock& block, const char* level) {
                    const EBlockFit fit = ClassifyBlock(block, plane, t);
                    if (fit == EBlockFit::kMixed) return;
                    ++decided;
                    for (int i = block.begin; i < block.end; ++i) {
                        const bool inlier = PlainInlier(cloud.grid[cloud.indices[i]], plane, t);
                        ASSERT_EQ(inlier, fit == EBlockFit::kAllInliers)
                            << cloud.name << " (" << KernelName(kernel) << "), " << level << " [" << block.begin
                            << ", " << block.end << "), point " << i << ", plane " << plane.a << " " << plane.b
                            << " " << plane.c << " " << plane.d << ", t=" << t;
                    }
                };
                for (const SPointBlock& block : blocked.blocks) check(block, "block");
                for (const SPointBlock& group : blocked.groups) check(group, "group");
                EXPECT_EQ(CountInliersBlocked(blocked, plane, t, -1, kernel),
                          PlainCount(cloud.grid, cloud.indices, plane, t))
                    << cloud.name << " (" << KernelName(kernel) << ")";
            }
            // The fixtures must exercise the decided paths, not only the point test.
            if (std::string(cloud.name).find("extreme") == std::string::npos &&
                std::string(cloud.name) != "huge coordinates" && t < 1e30f) {
                EXPECT_GT(decided, 0) << cloud.name << " t=" << t;
            }
        }
        ReleaseBlockedPoints(blocked);
    }
}

TEST(BlockLayout, BlocksCoverTheListInOrder)
{
    // Twenty blocks' worth of cells less two and a half block: full blocks, one shorter last block, groups of
    // kGroupBlocks blocks; only unbroken runs of grid cells have a first cell.
    const int cells = 20 * kBlockPoints;
    SCloud cloud = GridCloud("list", 20, kBlockPoints, [](float, float, SRandom&) { return 1.0f; });
    cloud.indices.resize(static_cast<size_t>(cells - kBlockPoints / 2));
    cloud.indices.erase(cloud.indices.begin() + 7 * kBlockPoints + 3);
    cloud.indices.erase(cloud.indices.begin() + kBlockPoints / 3);
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, EKernel::kPortable);
    const int n = static_cast<int>(cloud.indices.size());
    ASSERT_EQ(blocked.blocks.size(), 20u);
    int broken = 0;
    for (size_t k = 0; k < blocked.blocks.size(); ++k) {
        const SPointBlock& block = blocked.blocks[k];
        EXPECT_EQ(block.begin, static_cast<int>(k) * kBlockPoints);
        EXPECT_EQ(block.end, std::min(n, block.begin + kBlockPoints));
        const bool unbroken = cloud.indices[block.end - 1] - cloud.indices[block.begin] == block.end - block.begin - 1;
        EXPECT_EQ(block.firstCell, unbroken ? cloud.indices[block.begin] : -1) << k;
        broken += unbroken ? 0 : 1;
    }
    // Every block from the first gap on is shifted, but only the two holding a gap are broken.
    EXPECT_EQ(broken, 2);
    ASSERT_EQ(blocked.groups.size(), (blocked.blocks.size() + kGroupBlocks - 1) / kGroupBlocks);
    EXPECT_EQ(blocked.groups.front().begin, 0);
    EXPECT_EQ(blocked.groups.back().end, n);
    ReleaseBlockedPoints(blocked);
    EXPECT_TRUE(blocked.blocks.empty());
}

TEST_P(BlockBounds, DecideWholeBlocksOfAFlatPlate)
{
    const EKernel kernel = GetParam();
    const SCloud cloud =
        GridCloud("plate", 40, 200, [](float, float, SRandom& rng) { return 10.0f + rng.Uniform(-0.01f, 0.01f); });
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    for (const SPointBlock& group : blocked.groups) {
        EXPECT_EQ(ClassifyBlock(group, Plane(0.0f, 0.0f, 1.0f, -10.0f), 1.0f), EBlockFit::kAllInliers);
        EXPECT_EQ(ClassifyBlock(group, Plane(0.0f, 0.0f, -1.0f, 10.5f), 1.0f), EBlockFit::kAllInliers);
        EXPECT_EQ(ClassifyBlock(group, Plane(0.0f, 0.0f, 1.0f, -12.0f), 1.0f), EBlockFit::kNoInliers);
        EXPECT_EQ(ClassifyBlock(group, Plane(0.0f, 0.0f, 1.0f, kNaN), 1.0f), EBlockFit::kMixed);
    }
}

TEST_P(BlockBounds, InliersAndOutliersMeetingAtABlockEdge)
{
    const EKernel kernel = GetParam();
    // One grid row: the first block lies on z = 0, the rest on z = 3; the counts cross the block edge, with
    // points exactly at the threshold on both sides of it.
    const int n = 3 * kBlockPoints + 10;
    std::vector<SQorvPointXYZ> grid;
    std::vector<int> indices;
    for (int c = 0; c < n; ++c) {
        grid.push_back(MakePoint(0.0f, c * 0.1f, c < kBlockPoints ? 0.0f : 3.0f));
        indices.push_back(c);
    }
    grid[kBlockPoints - 1].z = 1.0f;
    grid[kBlockPoints].z = 1.0f;
    SBlockedPoints blocked;
    BuildBlockedPoints(grid.data(), indices, blocked, kernel);
    EXPECT_EQ(ClassifyBlock(blocked.blocks[2], Plane(0.0f, 0.0f, 1.0f, 0.0f), 1.0f), EBlockFit::kNoInliers);
    EXPECT_EQ(CountInliersBlocked(blocked, Plane(0.0f, 0.0f, 1.0f, 0.0f), 1.0f, -1, kernel), kBlockPoints + 1);
    EXPECT_EQ(CountInliersBlocked(blocked, Plane(0.0f, 0.0f, 1.0f, -3.0f), 2.0f, -1, kernel), n - kBlockPoints + 1);
    EXPECT_EQ(CountInliersBlocked(blocked, Plane(0.0f, 0.0f, -1.0f, 2.0f), 1.0f, -1, kernel), n - kBlockPoints + 1);
    EXPECT_EQ(CountInliersBlocked(blocked, Plane(0.0f, 0.0f, 1.0f, -0.5f), 0.5f, -1, kernel), kBlockPoints + 1);
}

TEST_P(BlockBounds, CountStopsOnlyWhenTheCandidateCannotWin)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = GridCloud("stop", 30, 100, [](float, float y, SRandom&) { return y < 5.0f ? 0.0f : 4.0f; });
    const SPlaneCoeffs low = Plane(0.0f, 0.0f, 1.0f, 0.0f);
    const int count = PlainCount(cloud.grid, cloud.indices, low, 1.0f);
    ASSERT_EQ(count, 1500);
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    // The count when it can exceed giveUpAt, -1 when it cannot.
    for (const int giveUpAt : {-1, 0, 1499}) {
        EXPECT_EQ(CountInliersBlocked(blocked, low, 1.0f, giveUpAt, kernel), count) << giveUpAt;
    }
    for (const int giveUpAt : {1500, 1501, 2999, 3000}) {
        EXPECT_EQ(CountInliersBlocked(blocked, low, 1.0f, giveUpAt, kernel), -1) << giveUpAt;
    }
}

TEST_P(BestCandidate, FirstStrictlyGreatestCountWins)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = GridCloud("best", 20, 100, [](float, float y, SRandom&) { return y < 3.0f ? 0.0f : 5.0f; });
    const SPlaneCoeffs low = Plane(0.0f, 0.0f, 1.0f, 0.0f);       // 600 inliers
    const SPlaneCoeffs lowFlipped = Plane(0.0f, 0.0f, -1.0f, 0.0f); // the same 600
    const SPlaneCoeffs high = Plane(0.0f, 0.0f, 1.0f, -5.0f);     // 1400
    const SPlaneCoeffs none = Plane(0.0f, 0.0f, 1.0f, -100.0f);   // 0
    struct SCase {
        std::vector<SPlaneCoeffs> candidates;
        int bestIn;
        int winner;
        int bestOut;
    };
    const SCase cases[] = {
        {{low, lowFlipped}, 0, 0, 600},        // a tie keeps the earlier candidate
        {{none, low, high, high}, 0, 2, 1400}, // the first of the greatest
        {{none}, 0, -1, 0},                    // no inlier at all: no winner
        {{low, high}, 1400, -1, 1400},         // only a count above the incoming best wins
        {{low, high}, 1399, 1, 1400},
        {{}, 5, -1, 5},
    };
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
        int best = cases[k].bestIn;
        EXPECT_EQ(FindBestCandidate(blocked, cases[k].candidates, 1.0f, best, kernel), cases[k].winner) << k;
        EXPECT_EQ(best, cases[k].bestOut) << k;
    }
}

TEST_P(BestCandidate, MatchesASequentialSearchOnRandomCandidates)
{
    const EKernel kernel = GetParam();
    for (const SCloud& cloud : Clouds()) {
        const std::vector<SPlaneCoeffs> candidates = Candidates(cloud, 1.0f);
        int expectedWinner = -1;
        int expectedCount = 0;
        for (size_t k = 0; k < candidates.size(); ++k) {
            const int count = PlainCount(cloud.grid, cloud.indices, candidates[k], 1.0f);
            if (count > expectedCount) {
                expectedCount = count;
                expectedWinner = static_cast<int>(k);
            }
        }
        SBlockedPoints blocked;
        BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
        int best = 0;
        EXPECT_EQ(FindBestCandidate(blocked, candidates, 1.0f, best, kernel), expectedWinner) << cloud.name;
        EXPECT_EQ(best, expectedCount) << cloud.name;
    }
}

// Enough candidates for several scoring batches, over several slices: equal planes far apart in the list
// (ties must go to the earliest), the best ones in the first, a middle and the last batch, losers that only
// fall behind in the last slice, and an incoming best count that some of them only just beat or tie.
TEST_P(BestCandidate, MatchesASequentialSearchAcrossBatchesAndSlices)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = GridCloud("batches", 24, 5 * kBlockPoints, [](float x, float y, SRandom& rng) {
        return (y < 40.0f ? 0.0f : 3.0f) + 0.01f * x + rng.Uniform(-0.4f, 0.4f);
    });
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    ASSERT_GT(blocked.groups.size(), 3u);
    SRandom rng(5u);
    const SPlaneCoeffs low = Plane(-0.01f, 0.0f, 1.0f, 0.0f);
    const SPlaneCoeffs high = Plane(-0.01f, 0.0f, 1.0f, -3.0f);
    for (const int pattern : {0, 1, 2}) {
        std::vector<SPlaneCoeffs> candidates;
        for (int k = 0; k < 700; ++k) {
            const int kind = (k * 7 + pattern) % 5;
            if (kind == 0) {
                candidates.push_back(low);
            } else if (kind == 1 && (k > 300 || pattern != 1)) {
                candidates.push_back(high);
            } else {
                candidates.push_back(Plane(rng.Uniform(-0.2f, 0.2f), rng.Uniform(-0.1f, 0.1f), 1.0f,
                                           rng.Uniform(-4.0f, 1.0f)));
            }
        }
        // The last candidates: one that ties the best, one that beats it by a single point at the very end.
        candidates.push_back(high);
        for (const int bestIn : {0, 4000, 7000, 20000}) {
            int expectedWinner = -1;
            int expectedCount = bestIn;
            for (size_t k = 0; k < candidates.size(); ++k) {
                const int count = PlainCount(cloud.grid, cloud.indices, candidates[k], 0.5f);
                if (count > expectedCount) {
                    expectedCount = count;
                    expectedWinner = static_cast<int>(k);
                }
            }
            int best = bestIn;
            EXPECT_EQ(FindBestCandidate(blocked, candidates, 0.5f, best, kernel), expectedWinner)
                << "pattern " << pattern << ", incoming best " << bestIn;
            EXPECT_EQ(best, expectedCount) << "pattern " << pattern << ", incoming best " << bestIn;
        }
    }
    ReleaseBlockedPoints(blocked);
}

// Two planes with equal counts whose inliers lie in different slices: the later one leads after the first
// slice (and is counted to the end first), yet the earlier one wins the tie.
TEST_P(BestCandidate, TieGoesToTheEarlierCandidateWhateverLeadsFirst)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = GridCloud("two levels", 24, 5 * kBlockPoints, [](float x, float, SRandom&) {
        return x < 1.15f ? 0.0f : 5.0f;
    });
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    const SPlaneCoeffs bottom = Plane(0.0f, 0.0f, 1.0f, -5.0f); // rows 12 to 23
    const SPlaneCoeffs top = Plane(0.0f, 0.0f, 1.0f, 0.0f);     // rows 0 to 11, the first slices
    ASSERT_EQ(PlainCount(cloud.grid, cloud.indices, bottom, 0.5f), PlainCount(cloud.grid, cloud.indices, top, 0.5f));
    const SPlaneCoeffs none = Plane(0.0f, 0.0f, 1.0f, 50.0f);
    for (const std::vector<SPlaneCoeffs>& candidates :
         {std::vector<SPlaneCoeffs>{bottom, top}, std::vector<SPlaneCoeffs>{none, bottom, none, top, none},
          std::vector<SPlaneCoeffs>{none, none, none, none, none, bottom, none, top, top}}) {
        int best = 0;
        const int winner = FindBestCandidate(blocked, candidates, 0.5f, best, kernel);
        ASSERT_GE(winner, 0);
        EXPECT_EQ(candidates[winner].d, bottom.d) << "winner " << winner;
        EXPECT_EQ(best, 12 * 5 * kBlockPoints);
    }
    ReleaseBlockedPoints(blocked);
}

// Three slices of 16 grid rows each, at heights 0, 10 and 20, except the very last point, which lies at 1:
// with threshold 0.5 the plane z = 0 has all its inliers in the first slice, z = 0.5 has the same and one in
// the last slice, z = 10 and z = 20 have theirs in one later slice.
SCloud ThreeSlices()
{
    const int slicePoints = kGroupBlocks * kBlockPoints;
    SCloud cloud =
        GridCloud("three slices", 3 * kGroupBlocks, kBlockPoints, [](float, float, SRandom&) { return 0.0f; });
    for (int i = 0; i < 3 * slicePoints; ++i) cloud.grid[i].z = 10.0f * static_cast<float>(i / slicePoints);
    cloud.grid.back().z = 1.0f;
    return cloud;
}

const float kSliceThreshold = 0.5f;
const SPlaneCoeffs kFirstSlice = Plane(0.0f, 0.0f, 1.0f, 0.0f);          // 2048 inliers, all in slice 0
const SPlaneCoeffs kFirstSliceAndLast = Plane(0.0f, 0.0f, 1.0f, -0.5f);  // 2049: slice 0 and the last point
const SPlaneCoeffs kSecondSlice = Plane(0.0f, 0.0f, 1.0f, -10.0f);       // 2048, all in slice 1
const SPlaneCoeffs kThirdSlice = Plane(0.0f, 0.0f, 1.0f, -20.0f);        // 2047, in slice 2
const SPlaneCoeffs kNoSlice = Plane(0.0f, 0.0f, 1.0f, -100.0f);          // 0

// The give-up points of the scoring at their edges. After the first slice the leader is counted to the end
// and stops once it can no longer exceed the incoming best count; every other candidate stops once it can no
// longer exceed that or the leader. A winner that only just gets there must survive both.
TEST_P(BestCandidate, WinnersAtTheGiveUpPointsSurvive)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = ThreeSlices();
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    ASSERT_EQ(blocked.groups.size(), 3u);
    ASSERT_EQ(blocked.groups[1].begin, kGroupBlocks * kBlockPoints);
    const SPlaneCoeffs planes[] = {kFirstSlice, kFirstSliceAndLast, kSecondSlice, kThirdSlice, kNoSlice};
    const int counts[] = {2048, 2049, 2048, 2047, 0};
    for (size_t k = 0; k < 5; ++k) {
        ASSERT_EQ(PlainCount(cloud.grid, cloud.indices, planes[k], kSliceThreshold), counts[k]) << k;
    }
    struct SCase {
        const char* what;
        std::vector<SPlaneCoeffs> candidates;
        int bestIn;
        int winner;
        int bestOut;
    };
    const SCase cases[] = {
        {"a leader that wins in its first slice", {kFirstSlice}, 0, 0, 2048},
        {"the same behind a later loser", {kThirdSlice, kFirstSlice, kNoSlice}, 0, 1, 2048},
        {"a leader at best + 1 from its first slice alone", {kFirstSlice}, 2047, 0, 2048},
        {"a leader at best + 1 by its last point", {kFirstSliceAndLast}, 2048, 0, 2049},
        {"a leader that only ties the best", {kFirstSliceAndLast}, 2049, -1, 2049},
        {"a follower at best + 1 by its last point", {kFirstSlice, kFirstSliceAndLast}, 2048, 1, 2049},
        {"a follower that only ties the best", {kFirstSlice, kFirstSliceAndLast}, 2049, -1, 2049},
        {"a tie goes to the earlier, the later leading", {kSecondSlice, kFirstSlice}, 2047, 0, 2048},
        {"a tie goes to the earlier, the earlier leading", {kFirstSlice, kSecondSlice}, 0, 0, 2048},
    };
    for (const SCase& c : cases) {
        int best = c.bestIn;
        EXPECT_EQ(FindBestCandidate(blocked, c.candidates, kSliceThreshold, best, kernel), c.winner) << c.what;
        EXPECT_EQ(best, c.bestOut) << c.what;
    }
    ReleaseBlockedPoints(blocked);
}

// The leader's count from a later slice on: its count while that can still exceed giveUpAt, -1 once it
// cannot.
TEST_P(BestCandidate, LeaderRestStopsOnlyWhenItCannotExceedTheGiveUpPoint)
{
    const EKernel kernel = GetParam();
    const SCloud cloud = ThreeSlices();
    SBlockedPoints blocked;
    BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
    struct SCase {
        SPlaneCoeffs plane;
        size_t firstGroup;
        int rest;
    };
    const SCase cases[] = {
        {kFirstSliceAndLast, 0, 2049}, {kFirstSliceAndLast, 1, 1}, {kFirstSliceAndLast, 2, 1},
        {kFirstSlice, 1, 0},           {kSecondSlice, 1, 2048},    {kSecondSlice, 2, 0},
        {kThirdSlice, 1, 2047},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE("d=" + std::to_string(c.plane.d) + ", from slice " + std::to_string(c.firstGroup));
        for (const int giveUpAt : {-1, c.rest - 1}) {
            EXPECT_EQ(CountInliersBlocked(blocked, c.plane, kSliceThreshold, giveUpAt, kernel, c.firstGroup), c.rest)
                << giveUpAt;
        }
        for (const int giveUpAt : {c.rest, c.rest + 1}) {
            EXPECT_EQ(CountInliersBlocked(blocked, c.plane, kSliceThreshold, giveUpAt, kernel, c.firstGroup), -1)
                << giveUpAt;
        }
    }
    ReleaseBlockedPoints(blocked);
}

TEST_P(DistanceSplit, ListsTheNonSeedsAndTheGrowablePoints)
{
    const EKernel kernel = GetParam();
    std::vector<SCloud> clouds = Clouds();
    // Overflowing distances: (a x + b y) is infinite and d the opposite infinity, so the distance is NaN, which
    // is no seed but may grow.
    clouds.push_back(
        GridCloud("NaN distances", 10, 80, [](float, float, SRandom&) { return 1.0f; }, 3e38f, 3e38f, 0.0f));
    for (const SCloud& cloud : clouds) {
        std::vector<SPlaneCoeffs> planes = Candidates(cloud, 1.0f);
        planes.push_back(Plane(0.6f, 0.8f, 0.0f, -kInf));
        SBlockedPoints blocked;
        BuildBlockedPoints(cloud.grid.data(), cloud.indices, blocked, kernel);
        for (const SPlaneCoeffs& plane : planes) {
            std::vector<int> expectedOthers;
            std::vector<int> expectedGrowable;
            for (int i = 0; i < static_cast<int>(cloud.indices.size()); ++i) {
                const SQorvPointXYZ& p = cloud.grid[cloud.indices[i]];
                const float dist = std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d);
                if (dist <= 1.0f) continue;
                expectedOthers.push_back(i);
                if (!(dist > 2.0f)) expectedGrowable.push_back(i);
            }
            std::vector<int> others;
            std::vector<int> growable;
            SplitByPlaneDistance(blocked, plane, 1.0f, 2.0f, others, growable);
            ASSERT_EQ(others, expectedOthers) << cloud.name << " (" << KernelName(kernel) << ")";
            ASSERT_EQ(growable, expectedGrowable) << cloud.name << " (" << KernelName(kernel) << ")";
        }
    }
}

TEST(GridDivider, GivesQuotientAndRemainderOfEveryIndex)
{
    const int maxInt = std::numeric_limits<int>::max();
    for (const int cols : {1, 2, 3, 7, 10, 2048, 46341, 999983, maxInt / 3, maxInt}) {
        const SGridDivider divider(cols);
        // Covers the first two cells, the last cell of row 0 and the top of the int range, where
        // an inexact quotient would be most likely to show.
        std::vector<int> samples = {0, 1, cols - 1, maxInt, maxInt - 1};
        for (int k = 1; k <= 5; ++k) {
            // Computed in 64 bits, because the product passes the int range for the larger widths;
            // such multiples are skipped. A multiple and the index before it straddle a row
            // change: for 10 columns, 970 is row 97, column 0, and 969 is row 96, column 9.
            const int64_t multiple = static_cast<int64_t>(cols) * k * 97;
            if (multiple <= maxInt) {
                samples.push_back(static_cast<int>(multiple));
                samples.push_back(static_cast<int>(multiple - 1));
            }
        }
        SRandom rng(static_cast<uint32_t>(cols));
        for (int k = 0; k < 2000; ++k) {
            // Called only to advance the generator; its result is dropped. The next line takes 31
            // bits of the state directly, so the samples spread over all non-negative ints.
            rng.Below(2);
            samples.push_back(static_cast<int>(rng.state & 0x7fffffffu));
        }
        for (const int idx : samples) {
            // Neither result can be -1 for these indices, so a Split that left an output unwritten
            // would fail the checks.
            int row = -1;
            int col = -1;
            divider.Split(idx, row, col);
            ASSERT_EQ(row, idx / cols) << idx << " / " << cols;
            ASSERT_EQ(col, idx % cols) << idx << " % " << cols;
        }
    }
}

const auto kBothKernels = ::testing::Values(EKernel::kPortable, EKernel::kAvx2);
INSTANTIATE_TEST_SUITE_P(Kernels, InlierKernels, kBothKernels, KernelParamName);
INSTANTIATE_TEST_SUITE_P(Kernels, BlockBounds, kBothKernels, KernelParamName);
INSTANTIATE_TEST_SUITE_P(Kernels, BestCandidate, kBothKernels, KernelParamName);
INSTANTIATE_TEST_SUITE_P(Kernels, DistanceSplit, kBothKernels, KernelParamName);

} // namespace
