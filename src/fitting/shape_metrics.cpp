// Hole shape metrics: quality score, corner ratio, angular coverage, roundness and inlier ratio.
#include "fitting/fitting.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Measures how round, complete and box-like a hole's outline is, using only the x and y of its
// points. The corner ratio, the centroid coverage and the roundness test first take the mean from
// ComputeFloatCentroid, while the angular coverage and inlier ratio work about a centre the caller
// passes in. Nothing is kept between calls, so the metrics can be computed in any order. Where
// points are missing, too few or degenerate, the point-based metrics answer 0 or false instead of
// reporting an error code.
constexpr float kWeightEccentricity = 0.4f;
constexpr float kWeightRadiusSpread = 0.3f;
constexpr float kWeightAngularSpan = 0.2f;
constexpr float kWeightPointCount = 0.1f;
constexpr float kEccentricityScale = 0.5f;
constexpr float kRadiusSpreadScale = 5.0f; // mm
constexpr float kFullTurn = 360.0f;        // degrees
constexpr float kPointCountScale = 100.0f;

// Compared with variances (squared lengths) as well as with plain lengths, so changing it shifts
// several different tests at once.
constexpr float kDegenerateLimit = 1e-10f;
constexpr float kMinMeanDistance = 1e-6f;
constexpr float kMinInlierRadius = 1e-6f;
constexpr float kCornerThreshold = 1.2f;

constexpr int kMinCoveragePoints = 3;
constexpr int kMinCornerPoints = 4;
constexpr int kMinCoverageAngles = 2;

// Caps a ratio at 1 from above only; a NaN stays NaN.
float CapAtOne(float value) { return value > 1.0f ? 1.0f : value; }

// Degrees in [0, 360) of the direction (dx, dy).
float AngleDegrees(float dx, float dy)
{
    float angle = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    // atan2 returns -180 to 180. Lifting the negative half gives one rising scale that can be
    // sorted: (0, -1) yields -90 and becomes 270.
    if (angle < 0.0f) angle += 360.0f;
    return angle;
}

// Unit eigenvector (ax, ay) of the larger eigenvalue of the points' x, y covariance about (mx, my); the x axis
// when the covariance has no off-diagonal term. False when either eigenvalue is below kDegenerateLimit.
bool ComputePrincipalAxis(const SQorvPointXYZ* points, int numPoints, float mx, float my, float& ax, float& ay)
{
    const float count = static_cast<float>(numPoints);
    float sxx = 0.0f;
    float sxy = 0.0f;
    float syy = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - mx;
        const float dy = points[i].y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    const float cxx = sxx / count;
    const float cxy = sxy / count;
    const float cyy = syy / count;

    const float trace = cxx + cyy;
    const float det = cxx * cyy - cxy * cxy;
    float disc = trace * trace - 4.0f * det;
    // In exact arithmetic this equals (cxx - cyy)^2 + 4 * cxy^2 and cannot be negative; rounding
    // can push it just below zero, where the square root would give NaN.
    if (disc < 0.0f) disc = 0.0f;
    const float l1 = (trace + std::sqrt(disc)) / 2.0f;
    const float l2 = (trace - std::sqrt(disc)) / 2.0f;
    if (l1 < kDegenerateLimit || l2 < kDegenerateLimit) return false;

    ax = 1.0f;
    ay = 0.0f;
    // With cxy at zero and cyy the larger variance, l1 equals cyy and the formula below would give
    // the vector (0, 0), hence a division by zero. Example for the general case: cxx = cyy = 2 and
    // cxy = 1 give l1 = 3, the vector (1, 1) and the unit axis (0.707, 0.707).
    if (std::fabs(cxy) > kDegenerateLimit) {
        ax = l1 - cyy;
        ay = cxy;
    }
    const float axisLength = std::sqrt(ax * ax + ay * ay);
    ax = ax / axisLength;
    ay = ay / axisLength;
    return true;
}

} // namespace

float ComputeQualityScore(float eccentricity, float radiusVariance, float angularSpan, int numPoints)
{
    // The first two terms fall as their input grows, the last two rise. Eccentricity 0.25, spread
    // 1 mm, span 270 degrees and 50 points give 0.5, 0.8, 0.75 and 0.5, so the score is 0.2 + 0.24
    // + 0.15 + 0.05 = 0.64.
    const float t1 = 1.0f - CapAtOne(eccentricity / kEccentricityScale);
    const float t2 = 1.0f - CapAtOne(radiusVariance / kRadiusSpreadScale);
    const float t3 = CapAtOne(angularSpan / kFullTurn);
    const float t4 = CapAtOne(static_cast<float>(numPoints) / kPointCountScale);
    return ((kWeightEccentricity * t1 + kWeightRadiusSpread * t2) + kWeightAngularSpan * t3) +
           kWeightPointCount * t4;
}

float ComputeCornerRatio(const SQorvPointXYZ* points, int numPoints)
{
    if (!points || numPoints < kMinCornerPoints) return 0.0f;
    const float count = static_cast<float>(numPoints);
    float mx, my, mz;
    ComputeFloatCentroid(points, numPoints, mx, my, mz);

    float ax = 1.0f;
    float ay = 0.0f;
    if (!ComputePrincipalAxis(points, numPoints, mx, my, ax, ay)) return 0.0f;

    std::vector<float> projU(static_cast<size_t>(numPoints));
    std::vector<float> projV(static_cast<size_t>(numPoints));
    float maxU = 0.0f;
    float maxV = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - mx;
        const float dy = points[i].y - my;
        projU[i] = dx * ax + dy * ay;
        // The second axis is the first turned by 90 degrees, (-ay, ax), so both projections keep
        // the true lengths.
        projV[i] = dx * (-ay) + dy * ax;
        if (std::fabs(projU[i]) > maxU) maxU = std::fabs(projU[i]);
        if (std::fabs(projV[i]) > maxV) maxV = std::fabs(projV[i]);
    }
    if (maxU < kDegenerateLimit || maxV < kDegenerateLimit) return 0.0f;

    int corners = 0;
    for (int i = 0; i < numPoints; ++i) {
        const float nu = projU[i] / maxU;
        const float nv = projV[i] / maxV;
        // Both values lie in [-1, 1], so an ellipse filling the box gives a sum of 1 and a box
        // corner gives 2. A point at (0.8, 0.8) reaches 1.28 and counts as a corner; one at (0.7,
        // 0.7) reaches 0.98 and does not.
        if (nu * nu + nv * nv > kCornerThreshold) ++corners;
    }
    return static_cast<float>(corners) / count;
}

float ComputeAngularCoverage(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY)
{
    if (!points || numPoints < kMinCoveragePoints) return 0.0f;

    std::vector<float> angles;
    angles.reserve(static_cast<size_t>(numPoints));
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - centerX;
        const float dy = points[i].y - centerY;
        if (std::fabs(dx) < kDegenerateLimit && std::fabs(dy) < kDegenerateLimit) continue; // at the centre
        const float angle = AngleDegrees(dx, dy);
        // A NaN coordinate has no direction; keeping its angle would break the ordering that sort needs.
        if (std::isnan(angle)) continue;
        angles.push_back(angle);
    }
    // Checked again because the loop may have skipped points, and back() and front() below need a
    // non-empty list.
    if (static_cast<int>(angles.size()) < kMinCoverageAngles) return 0.0f;

    std::sort(angles.begin(), angles.end());
    float largestGap = 0.0f;
    for (size_t i = 1; i < angles.size(); ++i) {
        const float gap = angles[i] - angles[i - 1];
        if (gap > largestGap) largestGap = gap;
    }
    // The gap across the 0/360 seam, which the loop over neighbours cannot see. Angles 10, 100 and
    // 200 have inner gaps of 90 and 100 but a wrap gap of 170, so the coverage is 190.
    const float wrapGap = (kFullTurn - angles.back()) + angles.front();
    if (wrapGap > largestGap) largestGap = wrapGap;

    float coverage = kFullTurn - largestGap;
    if (coverage < 0.0f) coverage = 0.0f;
    return coverage;
}

float ComputeCentroidAngularCoverage(const SQorvPointXYZ* points, int numPoints)
{
    // Tested here as well because ComputeFloatCentroid needs at least one point.
    if (!points || numPoints < kMinCoveragePoints) return 0.0f;
    float cx, cy, cz;
    ComputeFloatCentroid(points, numPoints, cx, cy, cz);
    return ComputeAngularCoverage(points, numPoints, cx, cy);
}

bool IsCircularByRadiusVariance(const SQorvPointXYZ* points, int numPoints, float maxRatio)
{
    if (!points || numPoints < kMinCoveragePoints) return false;
    const float count = static_cast<float>(numPoints);
    float mx, my, mz;
    ComputeFloatCentroid(points, numPoints, mx, my, mz);

    float sumD = 0.0f;
    float sumD2 = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - mx;
        const float dy = points[i].y - my;
        const float dist = std::sqrt(dx * dx + dy * dy);
        sumD += dist;
        sumD2 += dist * dist;
    }
    const float mean = sumD / count;
    const float varR = sumD2 / count - mean * mean;
    // Mean of squares minus squared mean can come out slightly negative for a nearly perfect
    // circle, so it is clamped before the root.
    const float stdDev = std::sqrt(std::max(0.0f, varR));
    // Distances split evenly between 9 and 11 give mean 10, deviation 1 and ratio 0.1. A mean near
    // zero, or a NaN one, takes ratio 1 and passes only when maxRatio is at least 1.
    const float ratio = mean > kMinMeanDistance ? stdDev / mean : 1.0f;
    return maxRatio >= ratio;
}

float ComputeInlierRatio(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY, float radius,
                         float tolerance)
{
    if (!points || numPoints < 1 || radius < kMinInlierRadius) return 0.0f;
    const float halfWidth = radius * tolerance;
    int inliers = 0;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - centerX;
        const float dy = points[i].y - centerY;
        // The band includes both edges: radius 10 with tolerance 0.1 accepts distances from 9 to
        // 11. A NaN distance fails the test but still counts in the divisor.
        if (std::fabs(std::sqrt(dx * dx + dy * dy) - radius) <= halfWidth) ++inliers;
    }
    return static_cast<float>(inliers) / static_cast<float>(numPoints);
}
