// The built-in sample of talvor-detect: a flat plate with three round through-holes, and detection
// parameters and acceptance limits that suit its 0.1 mm pitch.
#ifndef TALVOR_SAMPLE_PLATE_H
#define TALVOR_SAMPLE_PLATE_H

#include "TalvorLib.h"

#include <cstddef>
#include <vector>

// One hole of the sample plate: centre x, y and radius, in mm.
struct SSampleHole {
    float cx;
    float cy;
    float radius;
};

constexpr int kSamplePlateSize = 300;     // rows and cols
constexpr float kSamplePitch = 0.1f;      // mm between neighbouring points, along and across the lines
constexpr float kSamplePlateHeight = 10.0f; // mm
constexpr SSampleHole kSampleHoles[] = {{8.0f, 8.0f, 1.5f}, {20.0f, 10.0f, 2.5f}, {14.0f, 21.0f, 3.5f}};

// The plate: 30 x 30 mm at z = 10 mm; the cells inside a hole hold no measurement. One grid row is one laser
// line along y (y = col * pitch); the profiler travels along x (x = row * pitch).
inline std::vector<SQorvPointXYZ> MakeSamplePlate()
{
    const int size = kSamplePlateSize;
    std::vector<SQorvPointXYZ> points(static_cast<size_t>(size) * size);
    auto inHole = [](float x, float y) {
        for (const SSampleHole& hole : kSampleHoles) {
            const float dx = x - hole.cx;
            const float dy = y - hole.cy;
            if (dx * dx + dy * dy < hole.radius * hole.radius) return true;
        }
        return false;
    };
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            SQorvPointXYZ& p = points[static_cast<size_t>(row) * size + col];
            p = SQorvPointXYZ{};
            const float x = row * kSamplePitch;
            const float y = col * kSamplePitch;
            if (inHole(x, y)) continue;
            p.x = x;
            p.y = y;
            p.z = kSamplePlateHeight;
        }
    }
    return points;
}

// Detection parameters that suit a plate sampled every 0.1 mm with holes of 0.5 to 6 mm radius.
inline STalvorParams SampleDetectionParams()
{
    STalvorParams params{};
    params.upperAngleThreshold = 30.0f;
    params.lowerAngleThreshold = -30.0f;
    params.angleNeighborDistance = 0.3f;
    params.minDipDepth = 0.05f;
    params.minRadius = 0.5f;
    params.maxRadius = 6.0f;
    params.exclusionMargin = 3;
    params.outerMargin = 10;
    params.minSpan = 0.3f;
    params.angleSmoothWindow = 1;
    return params;
}

// Acceptance limits to go with SampleDetectionParams (depth test off).
inline SHoleFilterParams SampleAcceptanceLimits()
{
    SHoleFilterParams filter{};
    filter.maxEccentricity = 0.6f;
    filter.minAngularCoverage = 270.0f;
    filter.minQualityScore = 0.3f;
    filter.maxPlaneResidual = 0.5f;
    filter.maxAngularGap = 90.0f;
    filter.minInlierRatio = 0.5f;
    filter.minHoleDepth = 0.0f;
    return filter;
}

#endif // TALVOR_SAMPLE_PLATE_H
