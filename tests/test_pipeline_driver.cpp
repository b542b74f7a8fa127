// The detection driver: argument checks, result reset, fallback plane, callbacks and counters.
#include "TalvorLib.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {



// Records every callback in call order.
struct SEventLog {
    // The order matters as well as the content: tests compare this whole list, so an extra,
    // missing or swapped callback fails them.
    std::vector<std::string> events;
    std::vector<SPlaneInfo> planes;
    // The copied plane records keep only a pointer to their indexes, so the indexes themselves are
    // copied here for use after the callback returns.
    std::vector<std::vector<int32_t>> planeIndices;
    // The -1 defaults mark a callback that never ran, which a reported count of 0 could not be
    // told from.
    int totalPoints = -1;
    std::vector<SQorvPointXYZ> masked;
    int maskedRows = -1, maskedCols = -1, maskedPlane = -1;
    int boundaryCount = -1;
    bool boundaryNull = false;
};

// userData must point to an SEventLog, as MakeLoggingCallbacks sets it; the cast itself checks
// nothing.
SEventLog* Log(void* userData) { return static_cast<SEventLog*>(userData); }

// The lambdas capture nothing and reach the log only through userData, so the log must outlive
// every call that uses the returned record.
STalvorDebugCallbacks MakeLoggingCallbacks(SEventLog* log)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.onBoundaryPoints = [](const SBoundaryPoint* points, int count, void* userData) {
        Log(userData)->events.push_back("boundary");
        Log(userData)->boundaryCount = count;
        Log(userData)->boundaryNull = points == nullptr;
    };
    callbacks.onClusters = [](const SClusterInfo*, int, void* userData) { Log(userData)->events.push_back("clusters"); };
    callbacks.onExpandedPoints = [](const SBoundaryPoint*, int, const SQorvPointXYZ*, int, void* userData) {
        Log(userData)->events.push_back("expanded");
    };
    callbacks.onHole = [](const SHoleResult*, int, void* userData) { Log(userData)->events.push_back("hole"); };
    callbacks.onSegmentPairs = [](const SSegmentPair*, int, void* userData) {
        Log(userData)->events.push_back("pairs");
    };
    // Filled in so that a call to this slot would show up as an extra event.
    callbacks.reservedCallback = [](void* userData) { Log(userData)->events.push_back("reserved"); };
    callbacks.onPlanes = [](const SPlaneInfo* planes, int count, int totalPoints, void* userData) {
        SEventLog* log = Log(userData);
        log->events.push_back("planes");
        log->totalPoints = totalPoints;
        for (int i = 0; i < count; ++i) {
            log->planes.push_back(planes[i]);
            // Copies the half-open range of pointCount indexes, one list for each plane.
            log->planeIndices.emplace_back(planes[i].indices, planes[i].indices + planes[i].pointCount);
        }
    };
    callbacks.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* userData) {
        SEventLog* log = Log(userData);
        log->events.push_back("masked");
        // Takes rows * cols cells, the full grid rather than just the cells of the plane. A later
        // call replaces the earlier grid, so the log holds the last one.
        log->masked.assign(points, points + rows * cols);
        log->maskedRows = rows;
        log->maskedCols = cols;
        log->maskedPlane = planeIndex;
    };
    callbacks.userData = log;
    return callbacks;
}

// One bad argument set per entry; the null flags replace a pointer that would otherwise be valid.
struct SRejectedCase {
    const char* name;
    bool nullPoints;
    int rows;
    int cols;
    bool nullResult;
};

TEST(DetectMultipleHoles, RejectedArgumentsLeaveTheResultUntouchedAndPrintNothing)
{
    // The last two sizes overflow a signed 32-bit cell count: 65536 * 65536 is 2^32, and 2 * 2^30
    // is 2^31, one more than the largest int32.
    const SRejectedCase cases[] = {
        {"null points", true, 4, 4, false},     {"zero rows", false, 0, 4, false},
        {"negative cols", false, 4, -1, false}, {"null result", false, 4, 4, true},
        {"cells beyond int32", false, 65536, 65536, false}, {"rows beyond int32 product", false, 2, 1 << 30, false},
    };
    // Holds just 16 cells, so the oversized entries must be refused before the grid is walked by
    // its claimed size.
    const std::vector<SQorvPointXYZ> grid = MakeFlatGrid(4, 4, 0.1f, 10.0f);
    for (const SRejectedCase& tc : cases) {
        SMultiHoleResult result;
        // A nonzero byte pattern exposes any write to the record, including a reset to zero or
        // null.
        std::memset(&result, 0xA5, sizeof(result));
        SMultiHoleResult before;
        // Copies raw bytes, so the later memcmp also covers any padding, which plain assignment
        // need not preserve.
        std::memcpy(&before, &result, sizeof(result));
        SEventLog log;
        const STalvorDebugCallbacks callbacks = MakeLoggingCallbacks(&log);
        CoutCapture capture;
        const int rc = DetectMultipleHoles(tc.nullPoints ? nullptr : grid.data(), tc.rows, tc.cols, SampleDetectionParams(),
                                           SampleAcceptanceLimits(), tc.nullResult ? nullptr : &result, &callbacks);
        EXPECT_EQ(rc, -1) << tc.name;
        EXPECT_EQ(std::memcmp(&result, &before, sizeof(result)), 0) << tc.name;
        EXPECT_EQ(capture.str(), "") << tc.name;
        EXPECT_TRUE(log.events.empty()) << tc.name;
    }
}

// A 5 x 5 grid has too few points for any plane, so the driver falls back to the whole grid.
std::vector<SQorvPointXYZ> MakeTaggedSmallGrid()
{
    // Cell 7 (row 1, column 2) becomes a missing point and cell 12, the centre, gets a NaN height.
    // Both must still count among the fallback plane's 25 points.
    std::vector<SQorvPointXYZ> grid = MakeFlatGrid(5, 5, 0.1f, 10.0f);
    grid[7] = ZeroPoint();
    grid[12].z = std::numeric_limits<float>::quiet_NaN();
    for (size_t i = 0; i < grid.size(); ++i) {
        // Gives every cell a distinct fourth word, for example 0xC0DE000C in cell 12. It is
        // written last because ZeroPoint replaces the whole cell.
        const uint32_t tag = 0xC0DE0000u + static_cast<uint32_t>(i);
        // Copies the bits as they are; assigning the integer to the float would convert its value.
        std::memcpy(&grid[i].data[3], &tag, sizeof(tag));
    }
    return grid;
}

TEST(DetectMultipleHoles, FallbackPlaneCoversTheWholeGrid)
{
    const std::vector<SQorvPointXYZ> grid = MakeTaggedSmallGrid();
    SMultiHoleResult result;
    // Starts from nonzero fields, so the zeros and null checked below prove that the call reset
    // them.
    result.holeCount = 9;
    result.holes = reinterpret_cast<SHoleResult*>(0x1); // overwritten, never released or read
    result.totalCandidates = 9;
    result.filteredOut = 9;
    CoutCapture capture;
    const int rc = DetectMultipleHoles(grid.data(), 5, 5, SampleDetectionParams(), SampleAcceptanceLimits(), &result, nullptr);
    // Finding no hole also returns an error code, but unlike a rejected argument it comes after
    // the result has been cleared.
    EXPECT_EQ(rc, -13);
    EXPECT_EQ(result.holeCount, 0);
    EXPECT_EQ(result.holes, nullptr);
    EXPECT_EQ(result.totalCandidates, 0);
    EXPECT_EQ(result.filteredOut, 0);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[Normal-Filter] Removed 0 planes by normal direction, 0 remaining",
                                   "[DetectMultipleHoles] No valid planes after filtering, processing entire point cloud",
                                   "[DetectMultipleHoles] Processing plane 1/1 (25 points)",
                               }));
}

TEST(DetectMultipleHoles, CallbacksFireInOrderWithTheFallbackPlaneAndItsMaskedGrid)
{
    const std::vector<SQorvPointXYZ> grid = MakeTaggedSmallGrid();
    SEventLog log;
    const STalvorDebugCallbacks callbacks = MakeLoggingCallbacks(&log);
    SMultiHoleResult result{};
    std::string withCallbacks;
    {
        // The inner scope ends this capture before the second one starts further down.
        CoutCapture capture;
        EXPECT_EQ(DetectMultipleHoles(grid.data(), 5, 5, SampleDetectionParams(), SampleAcceptanceLimits(), &result, &callbacks), -13);
        withCallbacks = capture.str();
    }
    // With no boundary points the run ends here: no pairs, clusters, expanded or hole event may
    // follow.
    EXPECT_EQ(log.events, (std::vector<std::string>{"planes", "masked", "boundary"}));

    ASSERT_EQ(log.planes.size(), 1u);
    EXPECT_EQ(log.totalPoints, 25);
    // The fallback plane has the normal (0, 0, 1), hence an angle of 0.
    EXPECT_EQ(log.planes[0].a, 0.0f);
    EXPECT_EQ(log.planes[0].b, 0.0f);
    EXPECT_EQ(log.planes[0].c, 1.0f);
    EXPECT_EQ(log.planes[0].pointCount, 25);
    EXPECT_EQ(log.planes[0].normalAngle, 0.0f);
    // The plane must list the cells 0 to 24 in order, missing and NaN cells included.
    std::vector<int32_t> every(25);
    for (int i = 0; i < 25; ++i) every[i] = i;
    EXPECT_EQ(log.planeIndices[0], every);

    // The fallback plane holds every cell, so its masked grid is a copy of the caller's grid, all four words.
    EXPECT_EQ(log.maskedRows, 5);
    EXPECT_EQ(log.maskedCols, 5);
    EXPECT_EQ(log.maskedPlane, 0);
    ASSERT_EQ(log.masked.size(), grid.size());
    // Compares bytes because the NaN in cell 12 is unequal to itself, so a float comparison would
    // fail even on a perfect copy.
    EXPECT_EQ(std::memcmp(log.masked.data(), grid.data(), grid.size() * sizeof(SQorvPointXYZ)), 0);

    // A count of 0 instead of the default -1 shows that the callback fired, with a null array.
    EXPECT_EQ(log.boundaryCount, 0);
    EXPECT_TRUE(log.boundaryNull);

    // Without callbacks the detection prints and returns the same.
    SMultiHoleResult plain{};
    CoutCapture capture;
    EXPECT_EQ(DetectMultipleHoles(grid.data(), 5, 5, SampleDetectionParams(), SampleAcceptanceLimits(), &plain, nullptr), -13);
    EXPECT_EQ(capture.str(), withCallbacks);
    EXPECT_EQ(std::memcmp(&plain, &result, sizeof(plain)), 0);
}

// Neither one point nor a single line of points fixes a plane, so both grids must be processed
// whole.
TEST(DetectMultipleHoles, SingleCellAndSingleLineGridsFallBack)
{
    const std::vector<SQorvPointXYZ> one = MakeFlatGrid(1, 1, 0.1f, 3.0f);
    SMultiHoleResult result{};
    {
        CoutCapture capture;
        EXPECT_EQ(DetectMultipleHoles(one.data(), 1, 1, SampleDetectionParams(), SampleAcceptanceLimits(), &result, nullptr), -13);
        const std::vector<std::string> lines = capture.lines();
        // Guards the back() call, which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared; its point count, 1 here and 40 below, shows that the
        // whole grid was taken.
        EXPECT_EQ(lines.back(), "[DetectMultipleHoles] Processing plane 1/1 (1 points)");
    }
    const std::vector<SQorvPointXYZ> line = MakeFlatGrid(1, 40, 0.1f, 3.0f);
    CoutCapture capture;
    EXPECT_EQ(DetectMultipleHoles(line.data(), 1, 40, SampleDetectionParams(), SampleAcceptanceLimits(), &result, nullptr), -13);
    EXPECT_EQ(capture.lines().back(), "[DetectMultipleHoles] Processing plane 1/1 (40 points)");
}

} // namespace
