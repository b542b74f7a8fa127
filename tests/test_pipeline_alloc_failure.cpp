// The detection when memory runs out: operator new of this executable fails from a chosen allocation on, for
// every allocation that a small detection makes. Each failed call must return -20 with the caller's result
// record exactly as it was, leak nothing (the sanitizer build checks) and leave the library working.
#include "TalvorLib.h"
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

namespace {

// Allocations still allowed before operator new starts failing; negative: never fail.
long long gAllocationsLeft = -1;
// Allocations made since the last reset.
long long gAllocationCount = 0;

void* CountedAllocate(std::size_t size)
{
    if (gAllocationsLeft == 0) throw std::bad_alloc();
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    ++gAllocationCount;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return block;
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

// The report swallows an allocation failure wherever it strikes: every call returns normally.
TEST(DetectionOutOfMemory, ReportSwallowsEveryAllocationFailure)
{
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
