// Hostile grids and parameter records: every call must finish without a crash, a hang or a sanitizer
// report, return its expected code and keep the result invariants (checked with every callback set).
#include "TalvorLib.h"
#include "fitting/fitting.h"
#include "fuzz/detect_fuzz_check.h"
#include "pipeline/pipeline.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using talvor_fuzz::CheckOutcome;
using talvor_fuzz::RunDetectCase;
using talvor_fuzz::SameOutcome;
using talvor_fuzz::SDetectCase;
using talvor_fuzz::SDetectOutcome;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const int32_t kIntMax = std::numeric_limits<int32_t>::max();
const int32_t kIntMin = std::numeric_limits<int32_t>::min();

// The sample parameters with a smaller radius range, suited to the small plates below.
STalvorParams DefaultParams()
{
    STalvorParams params = SampleDetectionParams();
    params.minRadius = 0.3f;
    params.maxRadius = 3.0f;
    return params;
}

SDetectCase MakeCase(int rows, int cols, std::vector<SQorvPointXYZ> points)
{
    SDetectCase c;
    c.rows = rows;
    c.cols = cols;
    c.points = std::move(points);
    c.params = DefaultParams();
    c.filter = SampleAcceptanceLimits();
    return c;
}

std::vector<SQorvPointXYZ> Filled(int rows, int cols, SQorvPointXYZ value)
{
    return std::vector<SQorvPointXYZ>(static_cast<size_t>(rows) * cols, value);
}

// A 64 x 64 plate (6.4 mm square) with one round through-hole of radius 1.2 mm in the middle.
SDetectCase PlateWithHole()
{
    SPlateLayout layout;
    layout.rows = 64;
    layout.cols = 64;
    layout.holes.push_back({3.2f, 3.2f, 1.2f});
    return MakeCase(layout.rows, layout.cols, MakeSyntheticPlate(layout));
}

SDetectCase Scaled(SDetectCase c, float scale)
{
    for (SQorvPointXYZ& p : c.points)
        for (int w = 0; w < 3; ++w) p.data[w] *= scale;
    return c;
}

SDetectCase Checkerboard()
{
    SDetectCase c = MakeCase(64, 64, MakeFlatGrid(64, 64, 0.1f, 10.0f));
    for (int r = 0; r < 64; ++r)
        for (int col = 0; col < 64; ++col)
            if ((r + col) % 2 == 1) c.points[static_cast<size_t>(r) * 64 + col] = ZeroPoint();
    return c;
}

SDetectCase HeightNoise()
{
    SPlateLayout layout;
    layout.rows = 128;
    layout.cols = 128;
    layout.noise = 5.0f; // heights spread over 10 mm, far beyond every plane tolerance
    layout.noiseSeed = 12345u;
    return MakeCase(layout.rows, layout.cols, MakeSyntheticPlate(layout));
}

// 40 rows x 400 cols: twenty steps of 20 columns, each 1.2 mm above the last.
SDetectCase Staircase()
{
    SDetectCase c = MakeCase(40, 400, MakeFlatGrid(40, 400, 0.1f, 10.0f));
    for (int r = 0; r < 40; ++r)
        for (int col = 0; col < 400; ++col) c.points[static_cast<size_t>(r) * 400 + col].z = 10.0f + 1.2f * (col / 20);
    return c;
}

struct SHostileCase {
    const char* name;
    std::function<SDetectCase()> make;
    int expectedRc;
};

std::string Describe(const SDetectOutcome& out)
{
    return "rc=" + std::to_string(out.rc) + " holes=" + std::to_string(out.result.holeCount) +
           " candidates=" + std::to_string(out.result.totalCandidates) +
           " filtered=" + std::to_string(out.result.filteredOut);
}

void RunTable(const std::vector<SHostileCase>& table)
{
    for (const SHostileCase& entry : table) {
        SCOPED_TRACE(entry.name);
        const SDetectCase c = entry.make();
        SDetectOutcome out;
        RunDetectCase(c, out);
        EXPECT_EQ("", CheckOutcome(c, out));
        EXPECT_EQ(entry.expectedRc, out.rc) << Describe(out);
    }
}

TEST(HostileGrids, DegenerateGridsFinishWithTheirCodes)
{
    const std::vector<SHostileCase> table = {
        {"all zero", [] { return MakeCase(32, 32, Filled(32, 32, ZeroPoint())); }, kErrNoHole},
        {"all NaN", [] { return MakeCase(32, 32, Filled(32, 32, MakePoint(kNaN, kNaN, kNaN))); }, kErrNoHole},
        {"all infinite", [] { return MakeCase(32, 32, Filled(32, 32, MakePoint(kInf, -kInf, kInf))); }, kErrNoHole},
        {"1 x 3", [] { return MakeCase(1, 3, MakeFlatGrid(1, 3, 0.1f, 10.0f)); }, kErrNoHole},
        {"3 x 1", [] { return MakeCase(3, 1, MakeFlatGrid(3, 1, 0.1f, 10.0f)); }, kErrNoHole},
        {"1 x 100000", [] { return MakeCase(1, 100000, MakeFlatGrid(1, 100000, 0.1f, 10.0f)); }, kErrNoHole},
        {"100000 x 1", [] { return MakeCase(100000, 1, MakeFlatGrid(100000, 1, 0.1f, 10.0f)); }, kErrNoHole},
        {"checkerboard of valid and missing cells", Checkerboard, kErrNoHole},
        {"pure height noise", HeightNoise, kErrNoHole},
        {"staircase of many small planes", Staircase, kErrNoHole},
    };
    RunTable(table);
}

TEST(HostileGrids, CellCountBeyondInt32IsRejectedWithoutReadingTheGrid)
{
    const std::vector<std::pair<int, int>> sizes = {
        {65536, 65536}, {46341, 46341}, {kIntMax, 2}, {2, kIntMax}, {kIntMax, kIntMax}};
    SQorvPointXYZ onePoint = MakePoint(1.0f, 2.0f, 3.0f); // the grid must not be read past this point
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        SMultiHoleResult result = talvor_fuzz::SentinelResult();
        CoutCapture capture;
        EXPECT_EQ(kErrInvalidArgs, DetectMultipleHoles(&onePoint, size.first, size.second, DefaultParams(),
                                                       SampleAcceptanceLimits(), &result, nullptr));
        EXPECT_TRUE(talvor_fuzz::SameResult(result, talvor_fuzz::SentinelResult()));
        EXPECT_EQ("", capture.str());
    }
}

// The plate itself is found: the hostile variants below are measured against it.
TEST(HostileGrids, ReferencePlateFindsItsHole)
{
    const SDetectCase c = PlateWithHole();
    SDetectOutcome out;
    RunDetectCase(c, out);
    ASSERT_EQ("", CheckOutcome(c, out));
    ASSERT_EQ(0, out.rc) << Describe(out);
    ASSERT_EQ(1, out.result.holeCount);
    EXPECT_NEAR(3.2f, out.holes[0].center[0], 0.2f);
    EXPECT_NEAR(3.2f, out.holes[0].center[1], 0.2f);
    EXPECT_NEAR(1.2f, out.holes[0].radius, 0.2f);
}

// Each entry changes one field of the parameter records of the reference plate.
struct SParamCase {
    const char* name;
    std::function<void(STalvorParams&, SHoleFilterParams&)> change;
    int expectedRc;
};

TEST(HostileGrids, HostileParameterRecordsFinishWithTheirCodes)
{
    using P = STalvorParams;
    using F = SHoleFilterParams;
    const std::vector<SParamCase> table = {
        {"minRadius NaN", [](P& p, F&) { p.minRadius = kNaN; }, 0},
        // A NaN maxRadius passes the pair span limit but lets no two pairs group, so no cluster forms.
        {"maxRadius NaN", [](P& p, F&) { p.maxRadius = kNaN; }, kErrNoHole},
        {"minRadius negative", [](P& p, F&) { p.minRadius = -1.0f; }, 0},
        {"maxRadius negative", [](P& p, F&) { p.maxRadius = -1.0f; }, kErrNoHole},
        {"maxRadius infinite", [](P& p, F&) { p.maxRadius = kInf; }, 0},
        {"minRadius above maxRadius", [](P& p, F&) { p.minRadius = 2.0f; p.maxRadius = 1.0f; }, kErrNoHole},
        {"exclusionMargin negative", [](P& p, F&) { p.exclusionMargin = -5; }, 0},
        {"outerMargin negative", [](P& p, F&) { p.outerMargin = -5; }, 0},
        {"margins at the int32 limits", [](P& p, F&) { p.exclusionMargin = kIntMin; p.outerMargin = kIntMax; }, 0},
        {"margins reversed at the limits", [](P& p, F&) { p.exclusionMargin = kIntMax; p.outerMargin = kIntMin; }, 0},
        {"angle thresholds NaN", [](P& p, F&) { p.upperAngleThreshold = kNaN; p.lowerAngleThreshold = kNaN; }, 0},
        {"angle thresholds swapped", [](P& p, F&) { p.upperAngleThreshold = -30.0f; p.lowerAngleThreshold = 30.0f; }, 0},
        {"angleNeighborDistance 0", [](P& p, F&) { p.angleNeighborDistance = 0.0f; }, 0},
        {"angleNeighborDistance negative", [](P& p, F&) { p.angleNeighborDistance = -1.0f; }, 0},
        {"angleNeighborDistance NaN", [](P& p, F&) { p.angleNeighborDistance = kNaN; }, 0},
        {"angleNeighborDistance huge", [](P& p, F&) { p.angleNeighborDistance = 1e30f; }, 0},
        {"minDipDepth NaN", [](P& p, F&) { p.minDipDepth = kNaN; }, 0},
        {"minSpan negative", [](P& p, F&) { p.minSpan = -1.0f; }, 0},
        // A NaN minSpan makes the neighbour-line span tolerance NaN, so no pair finds support.
        {"minSpan NaN", [](P& p, F&) { p.minSpan = kNaN; }, kErrNoHole},
        {"angleSmoothWindow huge", [](P& p, F&) { p.angleSmoothWindow = kIntMax; }, 0},
        {"angleSmoothWindow negative", [](P& p, F&) { p.angleSmoothWindow = kIntMin; }, 0},
        {"maxPlaneResidual negative", [](P&, F& f) { f.maxPlaneResidual = -1.0f; }, kErrNoHole},
        // No boundary point lies within a NaN residual of the reference plane.
        {"maxPlaneResidual NaN", [](P&, F& f) { f.maxPlaneResidual = kNaN; }, kErrNoHole},
        {"every acceptance limit NaN",
         [](P&, F& f) {
             f.maxEccentricity = kNaN;
             f.minAngularCoverage = kNaN;
             f.minQualityScore = kNaN;
             f.maxAngularGap = kNaN;
             f.minInlierRatio = kNaN;
             f.minHoleDepth = kNaN;
         },
         0},
        {"acceptance limits that nothing passes",
         [](P&, F& f) {
             f.maxEccentricity = -1.0f;
             f.minAngularCoverage = 1e30f;
         },
         kErrNoHole},
        // A through-hole has no measured point below the plate, so any positive minimum depth rejects it.
        {"minHoleDepth huge", [](P&, F& f) { f.minHoleDepth = 1e30f; }, kErrNoHole},
        {"reserved fields set", [](P& p, F& f) { p.reserved1 = kIntMin; p.reserved4 = -1; f.reserved = kNaN; }, 0},
    };
    for (const SParamCase& entry : table) {
        SCOPED_TRACE(entry.name);
        SDetectCase c = PlateWithHole();
        entry.change(c.params, c.filter);
        SDetectOutcome out;
        RunDetectCase(c, out);
        EXPECT_EQ("", CheckOutcome(c, out));
        EXPECT_EQ(entry.expectedRc, out.rc) << Describe(out);
    }
}

// Four zigzag lines of 34000 points whose bends all lie just inside the flat band of the thresholds +-88.6530762
// while the float mean of a window over the whole line lies above them: every point is a positive bend, so no
// pair forms and no candidate either. The gap of two cells in the middle rows gave a pair, a candidate and a
// cluster when the smoothing passed over the line's flat windows without checking their length.
TEST(HostileGrids, LongLinesOfFlatBendsWhoseMeanPassesTheThresholdFormNoCandidate)
{
    const int rows = 4, cols = 34000;
    SDetectCase c = MakeCase(rows, cols, Filled(rows, cols, ZeroPoint()));
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k) {
            const float y = (k % 2 == 1) ? 0.97558f : -static_cast<float>(k / 2) * std::ldexp(1.0f, -24);
            const float x = 10.0f + static_cast<float>(r);
            c.points[static_cast<size_t>(r) * cols + k] = MakePoint(x, y, static_cast<float>(k));
        }
    }
    for (const int r : {1, 2}) {
        for (const int k : {17001, 17002}) c.points[static_cast<size_t>(r) * cols + k] = ZeroPoint();
    }
    c.params.upperAngleThreshold = 88.6530762f;
    c.params.lowerAngleThreshold = -88.6530762f;
    c.params.angleNeighborDistance = 1.0f;
    c.params.angleSmoothWindow = 68001;
    c.params.maxRadius = 100.0f;
    SDetectOutcome out;
    RunDetectCase(c, out);
    EXPECT_EQ("", CheckOutcome(c, out));
    EXPECT_EQ(kErrNoHole, out.rc) << Describe(out);
    EXPECT_EQ(0, out.result.totalCandidates) << Describe(out);
}

// Points of the reference plate scaled to extreme magnitudes: the fits must fail or succeed the same way on
// every run (an overflowing normal matrix used to leave the SVD's singular values unset).
TEST(HostileGrids, ExtremeCoordinatesGiveRepeatableResults)
{
    const std::vector<std::pair<const char*, float>> scales = {
        {"1e19", 1e19f}, {"1e30", 1e30f}, {"float max", std::numeric_limits<float>::max()},
        {"1e-30", 1e-30f}, {"denormal", std::numeric_limits<float>::denorm_min()}, {"-1e19", -1e19f}};
    for (const auto& scale : scales) {
        SCOPED_TRACE(scale.first);
        const SDetectCase c = Scaled(PlateWithHole(), scale.second);
        SDetectOutcome first, second;
        RunDetectCase(c, first);
        RunDetectCase(c, second);
        EXPECT_EQ("", CheckOutcome(c, first));
        EXPECT_TRUE(SameOutcome(first, second)) << Describe(first) << " then " << Describe(second);
    }
}

// Hostile cells on the reference plate. A finite height of 1e19 or more once overflowed the length of a
// three-point sample's normal: the normal became (0, 0, 0), counted every point as an inlier and won, and
// the hole was lost. A row of far heights through the hole is a different matter: it splits the plate into
// two planes, each holding only half of the opening, so no hole is found whatever the height.
TEST(HostileGrids, HostileCellsOnAPlate)
{
    const std::vector<SHostileCase> table = {
        {"spike of 1e30",
         [] {
             SDetectCase c = PlateWithHole();
             c.points[10 * 64 + 10].z = 1e30f;
             return c;
         },
         0},
        {"NaN and infinite cells around the hole",
         [] {
             SDetectCase c = PlateWithHole();
             for (int col = 0; col < 64; col += 3) c.points[20 * 64 + col].x = kNaN;
             for (int row = 0; row < 64; row += 3) c.points[row * 64 + 44].z = -kInf;
             return c;
         },
         0},
        {"a row of huge heights through the hole",
         [] {
             SDetectCase c = PlateWithHole();
             for (int col = 0; col < 64; ++col)
                 if (c.points[32 * 64 + col].z != 0.0f) c.points[32 * 64 + col].z = 1e19f;
             return c;
         },
         kErrNoHole},
        {"spike of 1e6 left out of the plane",
         [] {
             SDetectCase c = PlateWithHole();
             c.points[10 * 64 + 10].z = 1e6f;
             return c;
         },
         0},
    };
    RunTable(table);
}

// The conic and plane fits on their own: overflowing input fails cleanly with kErrNumerical.
TEST(HostileFits, ConicFitOnAHugeCircleFailsNumerically)
{
    for (float radius : {1e19f, 1e30f, std::numeric_limits<float>::max()}) {
        SCOPED_TRACE(radius);
        std::vector<SQorvPointXYZ> points;
        for (int i = 0; i < 16; ++i) {
            const float angle = i * (2.0f * 3.1415927f / 16.0f);
            points.push_back(MakePoint(radius * std::cos(angle), radius * std::sin(angle), 0.0f));
        }
        float center[3] = {7.0f, 7.0f, 7.0f};
        float fitRadius = 7.0f, eccentricity = 7.0f;
        int errCode = 0;
        CoutCapture capture;
        EXPECT_EQ(kErrNumerical, FitEllipse(points.data(), static_cast<int>(points.size()), center, &fitRadius,
                                            &eccentricity, &errCode));
        EXPECT_EQ(kErrNumerical, errCode);
        EXPECT_EQ(7.0f, fitRadius);
        EXPECT_EQ("", capture.str());
    }
}

TEST(HostileFits, PlaneFitWithAnOverflowingCentroidFailsNumerically)
{
    const float big = std::numeric_limits<float>::max();
    const std::vector<SQorvPointXYZ> points = {MakePoint(big, 0.0f, 0.0f), MakePoint(big, 1.0f, 0.0f),
                                               MakePoint(big, 0.0f, 1.0f), MakePoint(0.0f, 1.0f, 1.0f)};
    float normal[3] = {7.0f, 7.0f, 7.0f};
    float d = 7.0f;
    int errCode = 0;
    EXPECT_EQ(kErrNumerical, FitPlaneSvd(points.data(), 4, normal, &d, &errCode));
    EXPECT_EQ(kErrNumerical, errCode);
    EXPECT_EQ(7.0f, d);
}

TEST(HostileFits, PlaneFitOnHugeButFinitePointsIsRepeatable)
{
    const std::vector<SQorvPointXYZ> points = {MakePoint(1e30f, 0.0f, 1e30f), MakePoint(0.0f, 1e30f, 2e30f),
                                               MakePoint(-1e30f, 0.0f, 0.0f), MakePoint(0.0f, -1e30f, 3e30f)};
    float normal1[3], normal2[3], d1 = 0.0f, d2 = 0.0f;
    int err1 = 0, err2 = 0;
    const int rc1 = FitPlaneSvd(points.data(), 4, normal1, &d1, &err1);
    const int rc2 = FitPlaneSvd(points.data(), 4, normal2, &d2, &err2);
    EXPECT_EQ(rc1, rc2);
    if (rc1 == 0) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(normal1[k], normal2[k]);
        EXPECT_EQ(d1, d2);
    }
}

} // namespace
