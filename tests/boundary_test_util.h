// Shared pieces of the boundary tests: line-scan parameters at a chosen scale, the table of unusable
// parameters that no scan or extraction may break on, and the record of one boundary extraction.
#pragma once

#include "boundary/boundary.h"
#include "test_util.h"

#include <climits>
#include <limits>
#include <vector>

// The sample's detection parameters (angle thresholds of +-30 degrees, no smoothing) with the scales of one
// test file's lines.
inline STalvorParams LineScanParams(float neighborDistance, float minDipDepth, float minRadius, float maxRadius,
                                    float minSpan)
{
    STalvorParams params = SampleDetectionParams();
    params.angleNeighborDistance = neighborDistance;
    params.minDipDepth = minDipDepth;
    params.minRadius = minRadius;
    params.maxRadius = maxRadius;
    params.minSpan = minSpan;
    return params;
}

// One unusable parameter setting; `findsNothing` where it rules out every pair (no radius is allowed).
struct SBadParamCase {
    const char* name;
    void (*tweak)(STalvorParams&);
    bool findsNothing;
};

inline std::vector<SBadParamCase> BadParamCases()
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        {"neighbour distance 0", [](STalvorParams& p) { p.angleNeighborDistance = 0.0f; }, false},
        {"neighbour distance -1", [](STalvorParams& p) { p.angleNeighborDistance = -1.0f; }, false},
        {"neighbour distance NaN", [](STalvorParams& p) { p.angleNeighborDistance = nan; }, false},
        {"minSpan 0", [](STalvorParams& p) { p.minSpan = 0.0f; }, false},
        {"minSpan -1", [](STalvorParams& p) { p.minSpan = -1.0f; }, false},
        {"minSpan NaN", [](STalvorParams& p) { p.minSpan = nan; }, false},
        {"maxRadius 0", [](STalvorParams& p) { p.maxRadius = 0.0f; }, true},
        {"maxRadius -1", [](STalvorParams& p) { p.maxRadius = -1.0f; }, true},
        {"maxRadius NaN", [](STalvorParams& p) { p.maxRadius = nan; }, false},
        {"NaN thresholds", [](STalvorParams& p) { p.upperAngleThreshold = p.lowerAngleThreshold = nan; }, false},
        {"huge smoothing window", [](STalvorParams& p) { p.angleSmoothWindow = INT_MAX; }, false},
        {"negative smoothing window", [](STalvorParams& p) { p.angleSmoothWindow = INT_MIN; }, false},
    };
}

// What one boundary extraction gives: its return and error codes, the pairs handed to onSegmentPairs, the
// boundary points and the clusters.
struct SExtractionOutput {
    int rc = 0;
    int errCode = 42;
    std::vector<SSegmentPair> pairs;
    std::vector<SBoundaryPoint> points;
    ClusterList clusters;
};

// Callbacks that record the segment pairs into out.
inline STalvorDebugCallbacks PairRecorder(SExtractionOutput& out)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.userData = &out;
    callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* u) {
        static_cast<SExtractionOutput*>(u)->pairs.assign(pairs, pairs + count);
    };
    return callbacks;
}
