// Concurrent detections: calls with distinct result records on several threads give exactly the results
// and callback data of the same calls made one after another.
#include "TalvorLib.h"
#include "fuzz/detect_fuzz_check.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <iostream>
#include <streambuf>
#include <thread>
#include <vector>

namespace {

using talvor_fuzz::SDetectCase;
using talvor_fuzz::SDetectOutcome;

SDetectCase MakePlateCase(const SPlateLayout& layout)
{
    SDetectCase c;
    c.rows = layout.rows;
    c.cols = layout.cols;
    c.points = MakeSyntheticPlate(layout);
    c.params = SampleDetectionParams();
    c.params.minRadius = 0.3f; // the plates below hold holes of 1 to 2 mm radius
    c.params.maxRadius = 4.0f;
    c.filter = SampleAcceptanceLimits();
    return c;
}

// Six different plates: holes of several sizes, tilt, noise, a blind hole and a slot.
std::vector<SDetectCase> MakeCases()
{
    std::vector<SDetectCase> cases;
    SPlateLayout flat;
    flat.rows = 160;
    flat.cols = 160;
    AddHolePattern(flat, 1.5f, 5.0f);
    cases.push_back(MakePlateCase(flat));

    SPlateLayout noisy = flat;
    noisy.noise = 0.02f;
    noisy.noiseSeed = 7u;
    cases.push_back(MakePlateCase(noisy));

    SPlateLayout tilted;
    tilted.rows = 150;
    tilted.cols = 180;
    tilted.tiltDeg = 10.0f;
    tilted.tiltAxisDeg = 30.0f;
    tilted.holes = {{5.0f, 5.0f, 2.0f}, {12.0f, 8.0f, 1.2f}};
    cases.push_back(MakePlateCase(tilted));

    SPlateLayout blind;
    blind.rows = 128;
    blind.cols = 128;
    blind.holes = {{4.0f, 4.0f, 1.5f, 1.0f}, {9.0f, 8.0f, 1.8f}};
    cases.push_back(MakePlateCase(blind));

    SPlateLayout slot;
    slot.rows = 200;
    slot.cols = 120;
    slot.noise = 0.01f;
    slot.holes = {{6.0f, 6.0f, 1.0f, 0.0f, 4.0f}, {15.0f, 6.0f, 2.0f}};
    cases.push_back(MakePlateCase(slot));

    SPlateLayout empty;
    empty.rows = 100;
    empty.cols = 100;
    cases.push_back(MakePlateCase(empty));
    return cases;
}

TEST(Concurrency, ParallelCallsMatchSequentialOnes)
{
    const std::vector<SDetectCase> cases = MakeCases();
    const size_t kRunsPerCase = 2; // two threads share each grid, each with its own result record
    CSilentCout silence;

    std::vector<SDetectOutcome> sequential(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) talvor_fuzz::RunDetectCase(cases[i], sequential[i], false);

    std::vector<SDetectOutcome> parallel(cases.size() * kRunsPerCase);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back(
            [&cases, &parallel, t] { talvor_fuzz::RunDetectCase(cases[t % cases.size()], parallel[t], false); });
    for (std::thread& thread : threads) thread.join();

    int holesFound = 0;
    for (size_t t = 0; t < parallel.size(); ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const size_t i = t % cases.size();
        EXPECT_EQ("", talvor_fuzz::CheckOutcome(cases[i], parallel[t]));
        EXPECT_TRUE(talvor_fuzz::SameOutcome(sequential[i], parallel[t]));
        holesFound += parallel[t].result.holeCount;
    }
    // The comparison means something only when the grids give holes and callback data.
    EXPECT_GT(holesFound, 0);
}

} // namespace
