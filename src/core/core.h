// What every stage shares: error codes, the point validity test, the plane record and the cluster list.
#ifndef TALVOR_CORE_H
#define TALVOR_CORE_H

#include "TalvorLib.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Error codes; 0 is success.
constexpr int kErrInvalidArgs = -1;
constexpr int kErrTooFewPoints = -3;
constexpr int kErrNotEllipse = -4;
constexpr int kErrDegeneratePlane = -5;
constexpr int kErrNothingFound = -6;
constexpr int kErrSolverFailed = -8;
constexpr int kErrNumerical = -9;
constexpr int kErrNoHole = -13;

// Coordinates below this magnitude (all three) mark the zero point of an empty cell.
constexpr float kZeroPointEpsilon = 1e-6f;

// A cluster list: each inner list holds indices into one plane's boundary points.
using ClusterList = std::vector<std::vector<int>>;

// True when the point holds a measurement: not the zero point and every coordinate finite. Inline: every stage
// calls it once per cell.
inline bool IsValidPoint(const SQorvPointXYZ& point)
{
    // An empty cell holds the zero point; comparisons with NaN are false, so NaN falls through to the
    // finiteness test below.
    if (std::fabs(point.x) < kZeroPointEpsilon && std::fabs(point.y) < kZeroPointEpsilon &&
        std::fabs(point.z) < kZeroPointEpsilon) {
        return false;
    }
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

// One planar region of the grid: a*x + b*y + c*z + d = 0 with (a, b, c) a unit normal.
struct SPlane {
    float a;
    float b;
    float c;
    float d;
    std::vector<int32_t> indices; // row-major grid indices of the plane's points
    int32_t pointCount;
    float normalAngle; // degrees to the reference normal

    SPlane() : a(0.0f), b(0.0f), c(1.0f), d(0.0f), pointCount(0), normalAngle(0.0f) {}
    SPlane(const SPlane& other) = default;
    SPlane(SPlane&& other) noexcept = default;
    SPlane& operator=(SPlane&& other) noexcept = default;
    ~SPlane() = default;
};

#endif // TALVOR_CORE_H
