// Whole detections on synthetic laser-profiler plates: accepted holes, rejections and callbacks.
#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {



// Runs whole hole detections on generated plates and checks the holes, return code, console text
// and callback order. Each test describes a plate; Detect then builds its grid, runs
// DetectMultipleHoles under a console capture and returns a value that owns its own copy of the
// holes. Where every hole must be accepted, ExpectHolesFound pairs each true hole with the nearest
// accepted one, while the rejection tests look for lines in the captured report. The callback test
// gathers events in a log passed as user data, and the last test compares two runs byte for byte.
struct SDetection {
    int rc = 0;
    SMultiHoleResult result{};
    std::vector<SHoleResult> holes;
    std::string console;
};

SDetection Detect(const SPlateLayout& layout, const SHoleFilterParams& filter, const STalvorDebugCallbacks* callbacks)
{
    const std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    SDetection out;
    CoutCapture capture;
    out.rc = DetectMultipleHoles(grid.data(), layout.rows, layout.cols, SampleDetectionParams(), filter, &out.result,
                                 callbacks);
    out.console = capture.str();
    // The array belongs to the caller, who frees it with delete[], so its holes are copied out
    // first. A null array leaves the vector empty.
    if (out.result.holes) out.holes.assign(out.result.holes, out.result.holes + out.result.holeCount);
    delete[] out.result.holes;
    // The struct is returned by value, so the pointer is cleared to keep a released address from
    // travelling with it; holeCount keeps its value.
    out.result.holes = nullptr;
    return out;
}

// The accepted hole nearest to the expected centre in x / y.
const SHoleResult* Nearest(const std::vector<SHoleResult>& holes, float cx, float cy)
{
    const SHoleResult* best = nullptr;
    // Larger than any distance on a plate, so a real hole replaces it at once and only an empty
    // list returns null. The result points into the caller's vector, which must outlive it.
    float bestDist = 1e30f;
    for (const SHoleResult& hole : holes) {
        const float d = std::hypot(hole.center[0] - cx, hole.center[1] - cy);
        if (d < bestDist) {
            bestDist = d;
            best = &hole;
        }
    }
    return best;
}

// Expects unit vectors. The absolute value makes a normal and its opposite equal, so (0, 0, -1)
// against (0, 0, 1) gives 0 degrees. The cap at 1 is needed because rounding can push the dot
// product slightly above it, where acos returns NaN.
float AngleToDeg(const float* normal, double nx, double ny, double nz)
{
    const double dot = std::fabs(normal[0] * nx + normal[1] * ny + normal[2] * nz);
    return static_cast<float>(std::acos(std::min(1.0, dot)) * 180.0 / 3.14159265358979323846);
}

SPlateLayout PlateWithFourHoles()
{
    SPlateLayout layout;
    layout.rows = 320;
    layout.cols = 320;
    // Each entry is centre x, centre y and radius. The rims stay at least about 7.5 mm apart, so
    // the nearest accepted hole is an unambiguous match.
    layout.holes = {{8.0f, 8.0f, 1.0f}, {22.0f, 9.0f, 1.5f}, {9.0f, 22.0f, 2.5f}, {22.5f, 22.5f, 3.5f}};
    return layout;
}

// A failed ASSERT leaves only this helper, not the test that called it, so callers must not index
// the holes afterwards without a check of their own.
void ExpectHolesFound(const SPlateLayout& layout, const SDetection& detection, double nx, double ny, double nz)
{
    ASSERT_EQ(detection.rc, 0) << detection.console;
    // With equal counts and holes this far apart, a match for each true hole also rules out
    // spurious extra ones.
    ASSERT_EQ(detection.result.holeCount, static_cast<int>(layout.holes.size())) << detection.console;
    // Each candidate ends up either accepted or filtered out, with none lost between the two
    // counts.
    EXPECT_EQ(detection.result.totalCandidates, detection.result.filteredOut + detection.result.holeCount);
    const float tolerance = 2.0f * layout.spacing;
    for (const SPlateHole& truth : layout.holes) {
        const SHoleResult* hole = Nearest(detection.holes, truth.cx, truth.cy);
        ASSERT_NE(hole, nullptr);
        EXPECT_NEAR(hole->center[0], truth.cx, tolerance) << "hole at " << truth.cx << ", " << truth.cy;
        EXPECT_NEAR(hole->center[1], truth.cy, tolerance) << "hole at " << truth.cx << ", " << truth.cy;
        EXPECT_NEAR(hole->radius, truth.radius, tolerance) << "hole at " << truth.cx << ", " << truth.cy;
        EXPECT_LT(AngleToDeg(hole->normal, nx, ny, nz), 3.0f) << "hole at " << truth.cx << ", " << truth.cy;
        EXPECT_LE(hole->eccentricity, 0.6f);
        EXPECT_GE(hole->qualityScore, 0.3f);
        EXPECT_GE(hole->angularSpan, 270.0f);
    }
}

TEST(EndToEnd, FlatPlateYieldsEveryThroughHole)
{
    const SPlateLayout layout = PlateWithFourHoles();
    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), nullptr);
    ExpectHolesFound(layout, detection, 0.0, 0.0, 1.0);
    // Without noise or tilt each centre must lie on the plate's plane, hence the much tighter
    // limit than for x and y.
    for (const SHoleResult& hole : detection.holes) EXPECT_NEAR(hole.center[2], 10.0f, 1e-4f);
}

TEST(EndToEnd, TiltedPlateYieldsEveryHoleWithTheTiltedNormal)
{
    SPlateLayout layout = PlateWithFourHoles();
    layout.tiltDeg = 10.0f;
    layout.tiltAxisDeg = 30.0f;
    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), nullptr);
    // The plate rises across the axis: its normal leans 10 degrees away from z, against that direction.
    const double tilt = 10.0 * 3.14159265358979323846 / 180.0;
    const double axis = 30.0 * 3.14159265358979323846 / 180.0;
    // For the 30 degree axis the across direction is (-0.5, 0.866), which makes the expected
    // normal about (0.087, -0.150, 0.985). An untilted normal would be 10 degrees off and fail the
    // 3 degree limit.
    const double acrossX = -std::sin(axis), acrossY = std::cos(axis);
    ExpectHolesFound(layout, detection, -std::sin(tilt) * acrossX, -std::sin(tilt) * acrossY, std::cos(tilt));
}

TEST(EndToEnd, NoisyPlateYieldsEveryHole)
{
    SPlateLayout layout = PlateWithFourHoles();
    layout.noise = 0.01f;
    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), nullptr);
    ExpectHolesFound(layout, detection, 0.0, 0.0, 1.0);
}

TEST(EndToEnd, DepthTestKeepsTheBlindHoleAndRejectsTheThroughHole)
{
    SPlateLayout layout;
    layout.rows = 300;
    layout.cols = 300;
    // A blind hole whose bottom lies 3 mm deeper in +z (beyond the plane merge tolerance, so the bottom is a
    // plane of its own, removed as enclosed by the plate) and a through-hole.
    layout.holes = {{9.0f, 9.0f, 2.0f, 3.0f}, {21.0f, 20.0f, 2.0f}};
    SHoleFilterParams filter = SampleAcceptanceLimits();
    // Switches the depth test on: the blind hole measures 3 and passes, the through-hole measures
    // 0 and is the one filtered out.
    filter.minHoleDepth = 1.0f;
    const SDetection detection = Detect(layout, filter, nullptr);
    ASSERT_EQ(detection.rc, 0) << detection.console;
    ASSERT_EQ(detection.result.holeCount, 1) << detection.console;
    EXPECT_NEAR(detection.holes[0].center[0], 9.0f, 0.2f);
    EXPECT_NEAR(detection.holes[0].center[1], 9.0f, 0.2f);
    EXPECT_NEAR(detection.holes[0].radius, 2.0f, 0.2f);
    EXPECT_EQ(detection.result.filteredOut, 1);
    EXPECT_NE(detection.console.find("    [DIAG] holeActualDepth=3 (minHoleDepth=1)\n"), std::string::npos)
        << detection.console;
    EXPECT_NE(detection.console.find("    -> FAILED: holeActualDepth 0 < minHoleDepth 1\n"), std::string::npos)
        << detection.console;

    // Without the depth test both holes are accepted.
    const SDetection plain = Detect(layout, SampleAcceptanceLimits(), nullptr);
    // Plate and other limits are unchanged, so the second hole returns through the depth limit
    // alone.
    EXPECT_EQ(plain.result.holeCount, 2) << plain.console;
}

TEST(EndToEnd, ShallowBlindHoleMergesIntoThePlateAndIsNotAccepted)
{
    // A bottom within twice the largest height step (2 mm) of the plate merges into the plate's plane, so the
    // hole reads as a dip whose pairs run from the near rim to the bottom only: the fit comes out elongated.
    SPlateLayout layout;
    layout.rows = 300;
    layout.cols = 300;
    layout.holes = {{9.0f, 9.0f, 2.0f, 1.5f}};
    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), nullptr);
    EXPECT_EQ(detection.rc, -13) << detection.console;
    // The two planes add up to 1249 + 88751 = 90000 points, the whole 300 x 300 grid, because a
    // blind hole leaves no empty cells. The bottom's 11.5 is the plate's 10 plus the depth of 1.5.
    EXPECT_NE(detection.console.find("Merging small plane (1249 pts, medZ=11.5) into plane (88751 pts, medZ=10)"),
              std::string::npos)
        << detection.console;
    EXPECT_NE(detection.console.find("(too elongated)"), std::string::npos) << detection.console;
}

TEST(EndToEnd, SlotIsRejectedWithItsFailedLine)
{
    SPlateLayout layout;
    layout.rows = 300;
    layout.cols = 300;
    // Depth 0 makes this a through opening, and the fifth value stretches it into a slot.
    layout.holes = {{15.0f, 15.0f, 1.5f, 0.0f, 8.0f}};
    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), nullptr);
    EXPECT_EQ(detection.rc, -13) << detection.console;
    EXPECT_EQ(detection.result.holeCount, 0);
    EXPECT_GE(detection.result.filteredOut, 1);
    // Only the start of the line is checked, so the test doesn't depend on which limit rejects the
    // slot.
    EXPECT_NE(detection.console.find("    -> FAILED: "), std::string::npos) << detection.console;
}

struct SCallbackLog {
    std::vector<std::string> events;
    std::vector<int> holeIndices;
    std::vector<SHoleResult> holes;
    // Starts at -1 so that a callback that never ran differs from one that reported zero points.
    int boundaryCount = -1;
    int clusterPointTotal = 0;
    int pairCount = 0;
};

TEST(EndToEnd, CallbacksFollowTheDetectionAndMatchTheResult)
{
    const SPlateLayout layout = PlateWithFourHoles();
    SCallbackLog log;
    STalvorDebugCallbacks callbacks{};
    // Lambdas without captures convert to plain function pointers, so the log can reach them only
    // through the user data argument.
    callbacks.onPlanes = [](const SPlaneInfo*, int, int, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("planes");
    };
    callbacks.onMaskedCloud = [](const SQorvPointXYZ*, int, int, int, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("masked");
    };
    callbacks.onSegmentPairs = [](const SSegmentPair*, int count, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("pairs");
        static_cast<SCallbackLog*>(u)->pairCount += count;
    };
    callbacks.onClusters = [](const SClusterInfo* infos, int count, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("clusters");
        for (int i = 0; i < count; ++i) static_cast<SCallbackLog*>(u)->clusterPointTotal += infos[i].pointCount;
    };
    callbacks.onExpandedPoints = [](const SBoundaryPoint*, int, const SQorvPointXYZ*, int ringCount, void* u) {
        // An empty ring gets a different event name, which makes the comparison of the event order
        // fail.
        static_cast<SCallbackLog*>(u)->events.push_back(ringCount > 0 ? "expanded" : "expanded-empty");
    };
    callbacks.onHole = [](const SHoleResult* hole, int index, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("hole");
        static_cast<SCallbackLog*>(u)->holeIndices.push_back(index);
        // Stores a copy of the hole, so the log doesn't depend on the pointer after the callback
        // returns.
        static_cast<SCallbackLog*>(u)->holes.push_back(*hole);
    };
    callbacks.onBoundaryPoints = [](const SBoundaryPoint*, int count, void* u) {
        static_cast<SCallbackLog*>(u)->events.push_back("boundary");
        static_cast<SCallbackLog*>(u)->boundaryCount = count;
    };
    callbacks.userData = &log;

    const SDetection detection = Detect(layout, SampleAcceptanceLimits(), &callbacks);
    ASSERT_EQ(detection.result.holeCount, 4);
    // Four events for the whole grid come first, then one expanded and hole pair per accepted
    // hole, and the boundary points last: 4 + 2 * 4 + 1 = 13 events.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"planes", "masked", "pairs", "clusters", "expanded", "hole", "expanded", "hole",
                                        "expanded", "hole", "expanded", "hole", "boundary"}));
    EXPECT_EQ(log.holeIndices, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(log.holes.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&log.holes[i], &detection.holes[i], sizeof(SHoleResult)), 0) << "hole " << i;
    EXPECT_GT(log.pairCount, 0);
    // Clusters may leave boundary points out but can't hold more than there are.
    EXPECT_GE(log.boundaryCount, log.clusterPointTotal);

    // Callbacks observe; they change neither the result nor the console.
    const SDetection plain = Detect(layout, SampleAcceptanceLimits(), nullptr);
    EXPECT_EQ(plain.console, detection.console);
    ASSERT_EQ(plain.holes.size(), detection.holes.size());
    for (size_t i = 0; i < plain.holes.size(); ++i)
        EXPECT_EQ(std::memcmp(&plain.holes[i], &detection.holes[i], sizeof(SHoleResult)), 0);
}

TEST(EndToEnd, RepeatedCallsGiveIdenticalResults)
{
    // Detect generates the grid anew on each call, so the noise must repeat exactly as well as the
    // detection; any difference in either shows up below.
    SPlateLayout layout = PlateWithFourHoles();
    layout.noise = 0.02f;
    layout.tiltDeg = 4.0f;
    const SDetection first = Detect(layout, SampleAcceptanceLimits(), nullptr);
    const SDetection second = Detect(layout, SampleAcceptanceLimits(), nullptr);
    EXPECT_EQ(first.rc, second.rc);
    EXPECT_EQ(first.console, second.console);
    EXPECT_EQ(first.result.totalCandidates, second.result.totalCandidates);
    EXPECT_EQ(first.result.filteredOut, second.result.filteredOut);
    ASSERT_EQ(first.holes.size(), second.holes.size());
    for (size_t i = 0; i < first.holes.size(); ++i)
        EXPECT_EQ(std::memcmp(&first.holes[i], &second.holes[i], sizeof(SHoleResult)), 0);
}

} // namespace
