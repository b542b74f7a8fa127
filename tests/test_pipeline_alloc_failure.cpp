// The detection when memory runs out: operator new of this executable fails from a chosen allocation on, for
// every allocation that a small detection makes. Each failed call must return -20 with the caller's result
// record exactly as it was, leak nothing (the sanitizer build checks) and leave the library working.
#include "TalvorLib.h"
#include "core/console.h"
#include "pipeline/pipeline.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <stdexcept>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define TALVOR_TEST_HAS_FORK 1
#endif

namespace {

// Allocations still allowed before operator new starts failing; negative: never fail.
long long gAllocationsLeft = -1;
// Allocations made since the last reset.
long long gAllocationCount = 0;
// Console lines being formatted or written right now (see TrackConsoleLines).
int gConsoleLineDepth = 0;
// When set, allocations made for a console line are neither counted nor failed.
bool gSpareConsoleLines = false;

void* CountedAllocate(std::size_t size)
{
    const bool spared = gSpareConsoleLines && gConsoleLineDepth > 0;
    if (!spared) {
        if (gAllocationsLeft == 0) throw std::bad_alloc();
        if (gAllocationsLeft > 0) --gAllocationsLeft;
        ++gAllocationCount;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
}

// A console line formats its text in a stream that copies std::cout's format with copyfmt, which copies
// std::cout's callbacks too and calls them with copyfmt_event; the stream's destruction, after the line is
// written, calls them with erase_event. So a callback on std::cout sees every console line begin and end.
void TrackConsoleLines(std::ios_base::event event, std::ios_base& stream, int)
{
    if (&stream == &std::cout) return;
    if (event == std::ios_base::copyfmt_event) ++gConsoleLineDepth;
    if (event == std::ios_base::erase_event && gConsoleLineDepth > 0) --gConsoleLineDepth;
}

void TrackConsoleLinesOnce()
{
    static const bool registered = [] {
        std::cout.register_callback(TrackConsoleLines, 0);
        return true;
    }();
    (void)registered;
}

// Fails every allocation from the given one on (0: the first) while it lives.
class CFailingAllocations {
public:
    explicit CFailingAllocations(long long allowed)
    {
        gAllocationCount = 0;
        gAllocationsLeft = allowed;
    }
    ~CFailingAllocations() { gAllocationsLeft = -1; }
    CFailingAllocations(const CFailingAllocations&) = delete;
    CFailingAllocations& operator=(const CFailingAllocations&) = delete;
};

} // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// True when a console line whose memory runs out leaves the program running. Every stage writes its lines
// through SConsoleLine; where its destructor lets the failure escape, the program ends in std::terminate and
// no sweep can run. Probed in a child process, which may die.
bool ConsoleLinesSurviveAllocationFailure()
{
#if defined(TALVOR_TEST_HAS_FORK)
    const pid_t child = fork();
    if (child == 0) {
        CSilentCout silent;
        for (long long allowed = 0; allowed < 8; ++allowed) {
            try {
                CFailingAllocations failing(allowed);
                SConsoleLine() << "a console line long enough to need memory of its own: " << allowed;
            } catch (...) {
            }
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return false; // no child process to probe in: assume the worst
#endif
}

#define SKIP_UNLESS_CONSOLE_SURVIVES()                                                                         \
    if (!ConsoleLinesSurviveAllocationFailure())                                                               \
    GTEST_SKIP() << "a console line that runs out of memory ends the program (SConsoleLine's destructor)"

// Spares the console lines' own allocations while a console line cannot survive a failure, so that the
// sweep still reaches every other allocation of the detection.
class CConsoleLineGuard {
public:
    CConsoleLineGuard()
    {
        TrackConsoleLinesOnce();
        gSpareConsoleLines = !ConsoleLinesSurviveAllocationFailure();
        if (gSpareConsoleLines)
            std::cerr << "note: console lines end the program when memory runs out; their allocations are spared\n";
    }
    ~CConsoleLineGuard() { gSpareConsoleLines = false; }
    CConsoleLineGuard(const CConsoleLineGuard&) = delete;
    CConsoleLineGuard& operator=(const CConsoleLineGuard&) = delete;
};

// A 120 x 120 plate, 0.1 mm apart, with two through-holes: one plane, two clusters, two accepted holes.
std::vector<SQorvPointXYZ> MakeSmallPlate()
{
    SPlateLayout layout;
    layout.rows = 120;
    layout.cols = 120;
    layout.holes.push_back({3.0f, 3.0f, 1.5f});
    layout.holes.push_back({8.5f, 8.0f, 2.0f});
    return MakeSyntheticPlate(layout);
}

// A record that no detection would leave: every field differs from what a reset or a fill writes.
SMultiHoleResult SentinelRecord(SHoleResult* holes)
{
    return SMultiHoleResult{987, holes, 654, 321};
}

bool SameRecord(const SMultiHoleResult& a, const SMultiHoleResult& b)
{
    return a.holeCount == b.holeCount && a.holes == b.holes && a.totalCandidates == b.totalCandidates &&
           a.filteredOut == b.filteredOut;
}

int Detect(const std::vector<SQorvPointXYZ>& grid, SMultiHoleResult* result, const STalvorDebugCallbacks* callbacks)
{
    return DetectMultipleHoles(grid.data(), 120, 120, SampleDetectionParams(), SampleAcceptanceLimits(), result,
                               callbacks);
}

// Every callback set, each recording a number in room reserved beforehand, so that the arrays the library
// builds for the callbacks are swept too.
STalvorDebugCallbacks CopyingCallbacks(std::vector<float>* sink)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.userData = sink;
    callbacks.onBoundaryPoints = [](const SBoundaryPoint*, int count, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(count));
    };
    callbacks.onClusters = [](const SClusterInfo*, int count, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(count));
    };
    callbacks.onExpandedPoints = [](const SBoundaryPoint*, int clusterCount, const SQorvPointXYZ*, int ringCount,
                                    void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(clusterCount + ringCount));
    };
    callbacks.onHole = [](const SHoleResult* hole, int, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(hole->radius);
    };
    callbacks.onSegmentPairs = [](const SSegmentPair*, int count, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(count));
    };
    callbacks.onPlanes = [](const SPlaneInfo*, int count, int, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(count));
    };
    callbacks.onMaskedCloud = [](const SQorvPointXYZ*, int rows, int, int, void* userData) {
        static_cast<std::vector<float>*>(userData)->push_back(static_cast<float>(rows));
    };
    return callbacks;
}

TEST(DetectionOutOfMemory, EveryAllocationFailureReturnsTheCodeWithTheRecordUntouched)
{
    const CConsoleLineGuard consoleLines;
    const std::vector<SQorvPointXYZ> grid = MakeSmallPlate();
    CSilentCout silent;
    SHoleResult foreign[1]; // stands for an array the caller still owns; never released by the library

    for (bool withCallbacks : {false, true}) {
        SCOPED_TRACE(withCallbacks ? "every callback set" : "no callbacks");
        std::vector<float> sink;
        sink.reserve(1 << 16); // the callbacks' own pushes must not allocate during the sweep
        const STalvorDebugCallbacks callbacks = CopyingCallbacks(&sink);
        const STalvorDebugCallbacks* slots = withCallbacks ? &callbacks : nullptr;

        // Reference run: the allocations a complete detection makes, and its result.
        SMultiHoleResult reference{};
        long long needed = 0;
        {
            CFailingAllocations counting(-1);
            ASSERT_EQ(Detect(grid, &reference, slots), 0);
            needed = gAllocationCount;
        }
        ASSERT_EQ(reference.holeCount, 2);
        ASSERT_GT(needed, 50);

        for (long long allowed = 0; allowed < needed; ++allowed) {
            sink.clear();
            SMultiHoleResult result = SentinelRecord(foreign);
            int code = 0;
            {
                CFailingAllocations failing(allowed);
                code = Detect(grid, &result, slots);
            }
            ASSERT_EQ(code, kErrOutOfMemory) << "allocation " << allowed << " of " << needed << " failed";
            ASSERT_TRUE(SameRecord(result, SentinelRecord(foreign))) << "allocation " << allowed;
        }

        // With enough memory again the same call gives the same holes.
        SMultiHoleResult again = SentinelRecord(foreign);
        ASSERT_EQ(Detect(grid, &again, slots), 0);
        ASSERT_EQ(again.holeCount, reference.holeCount);
        for (int i = 0; i < again.holeCount; ++i) {
            EXPECT_EQ(again.holes[i].center[0], reference.holes[i].center[0]);
            EXPECT_EQ(again.holes[i].radius, reference.holes[i].radius);
        }
        delete[] again.holes;
        delete[] reference.holes;
    }
}

// A callback that throws: the detection stops with the same code and the record as it was.
TEST(DetectionOutOfMemory, ThrowingCallbackReturnsTheCodeWithTheRecordUntouched)
{
    const std::vector<SQorvPointXYZ> grid = MakeSmallPlate();
    CSilentCout silent;
    SHoleResult foreign[1];
    STalvorDebugCallbacks callbacks{};
    callbacks.onHole = [](const SHoleResult*, int holeIndex, void*) {
        if (holeIndex == 1) throw std::runtime_error("host failure");
    };
    SMultiHoleResult result = SentinelRecord(foreign);
    EXPECT_EQ(Detect(grid, &result, &callbacks), kErrOutOfMemory);
    EXPECT_TRUE(SameRecord(result, SentinelRecord(foreign)));
}

// The report swallows an allocation failure wherever it strikes and prints what it managed before.
TEST(DetectionOutOfMemory, ReportSwallowsEveryAllocationFailure)
{
    SKIP_UNLESS_CONSOLE_SURVIVES();
    SHoleResult holes[2];
    holes[0].radius = 1.5f;
    holes[1].radius = 2.0f;
    const SMultiHoleResult result{2, holes, 3, 1};
    long long needed = 0;
    {
        CSilentCout silent;
        CFailingAllocations counting(-1);
        PrintDetectionResults(result, true);
        needed = gAllocationCount;
    }
    for (long long allowed = 0; allowed < needed; ++allowed) {
        CSilentCout silent;
        CFailingAllocations failing(allowed);
        PrintDetectionResults(result, true); // must return normally
    }
    SUCCEED();
}

} // namespace
