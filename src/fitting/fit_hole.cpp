// Per-cluster hole fitting: conic fit in the reference plane, shape measurements, acceptance limits and the
// optional depth test against the full grid.
#include "fitting/fitting.h"

#include "core/console.h"

#include <cmath>
#include <vector>

namespace {

// FitEllipse solves for five conic coefficients and refuses fewer points, so smaller clusters can
// be turned away before any frame is built.
constexpr size_t kMinFitPoints = 5;
constexpr float kMaxConicEccentricity = 1.0f; // not below it: degenerate conic
// Ratio of the ellipse's short to long axis. 0.5 corresponds to an eccentricity of about 0.866, a
// bound that holds whatever maxEccentricity the caller sets.
constexpr float kMinAspectRatio = 0.5f;
// Sets the inner cut of ComputeRadiusSpread and is also handed to ComputeInlierRatio, so a change
// here reaches both radVar and inlierR.
constexpr float kRadiusToleranceFraction = 0.3f;
constexpr float kMinRatioRadius = 1e-6f;
constexpr float kFullTurn = 360.0f;
constexpr float kDepthGate = 0.0f;

// What the second phase measures on the projected points.
struct SHoleMeasure {
    // In the coordinates of the grid points, not the in-plane (u, v). FitConic sets it, and
    // MeasureShape may then replace the z component.
    float center[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float eccentricity = 0.0f;
    // A root mean square in the same length unit as the radius, not a squared quantity.
    float radVar = 0.0f;
    float angSpan = 0.0f;
    float depth = 0.0f;
    float quality = 0.0f;
};

// Root mean square deviation of the distances from the radius, over the points not nearer the centre than
// kRadiusToleranceFraction * radius.
float ComputeRadiusSpread(const std::vector<float>& pointDistances, float radius)
{
    // With radius 10 the cut is 3: a point at distance 2 is ignored, while points at 9 and 11 give
    // sqrt((1 + 1) / 2) = 1.
    const float cut = kRadiusToleranceFraction * radius;
    float sum = 0.0f;
    int count = 0;
    for (float dist : pointDistances) {
        if (dist >= cut) {
            sum += (dist - radius) * (dist - radius);
            ++count;
        }
    }
    // When every point lies inside the cut there is nothing to average, and the spread is 0
    // instead of a division by zero.
    return count > 0 ? std::sqrt(sum / static_cast<float>(count)) : 0.0f;
}

// Largest minus smallest polar angle (degrees, [0, 360)) of the points about (u, v).
float ComputeAngularSpan(const std::vector<SQorvPointXYZ>& projected, float u, float v)
{
    // The extremes start swapped so that the first point can set both. The cluster holds at least
    // five points by now, so the starting values do not survive as the result.
    float minAngle = 360.0f;
    float maxAngle = 0.0f;
    for (const SQorvPointXYZ& p : projected) {
        const float dx = p.x - u;
        const float dy = p.y - v;
        float angle = std::atan2(dy, dx) * 180.0f / 3.1415927f;
        // atan2 yields negative angles for the lower half plane; -90 becomes 270, which puts all
        // angles on one scale before they are compared.
        if (angle < 0.0f) angle += 360.0f;
        if (angle < minAngle) minAngle = angle;
        if (angle > maxAngle) maxAngle = angle;
    }
    return maxAngle - minAngle;
}

// Largest distance, on the +z side of the reference plane, of a measured full-grid point of the cluster's box
// that lies inside the hole's circle.
float MeasureActualDepth(const SQorvPointXYZ* points, int cols, const SHoleFrame& frame, const SHoleMeasure& m)
{
    float holeActualDepth = 0.0f;
    const float r2 = m.radius * m.radius;
    // Turns a height difference along z into a perpendicular distance. For planeA = 0.75 and
    // planeB = 0 the norm is 1.25 and k is 0.8, so a height gap of 0.5 counts as 0.4.
    const float k = float(1.0 / frame.refPlaneNorm);
    // The box limits are inclusive and were clamped to the grid by ComputeInnerBox, which keeps
    // the index below within the grid.
    for (int r = frame.innerMinRow; r <= frame.innerMaxRow; ++r) {
        for (int c = frame.innerMinCol; c <= frame.innerMaxCol; ++c) {
            const SQorvPointXYZ& p = points[r * cols + c];
            if (!IsValidPoint(p)) continue;
            const float dx = p.x - m.center[0];
            const float dy = p.y - m.center[1];
            // The circle is tested on grid x and y against the 3D centre, not in plane
            // coordinates. The negated form also skips a point whose comparison involves NaN.
            if (!(dx * dx + dy * dy < r2)) continue;
            const float planeZ = float(frame.planeA * double(p.x) + frame.planeB * double(p.y) + frame.planeC);
            const float s = (p.z - planeZ) * k;
            if (s > 0.0f && s > holeActualDepth) holeActualDepth = s;
        }
    }
    return holeActualDepth;
}

// Conic fit and the shape tests up to the radius range. False when the hole is rejected.
bool FitConic(const SHoleFrame& frame, const STalvorParams& params, int* errCode, SHoleMeasure& m,
              float centerF[3])
{
    // The projected points carry plane coordinates in x and y and 0 in z, so centerF comes back as
    // (u, v, 0). The radius is the mean distance of the points to that centre.
    const int fitRet = FitEllipse(frame.projectedPoints.data(), static_cast<int>(frame.projectedPoints.size()),
                                  centerF, &m.radius, &m.eccentricity, errCode);
    SConsoleLine() << "    [DIAG FitEllipse] fitRet=" << fitRet << ", radius=" << m.radius
                   << ", ecc=" << m.eccentricity;
    if (fitRet != 0) {
        SConsoleLine() << "    [DIAG] FitEllipse failed with fitRet=" << fitRet;
        return false;
    }
    // Written as a negated less-than so that a NaN eccentricity is rejected too, before it reaches
    // the square root below.
    if (!(m.eccentricity < kMaxConicEccentricity)) {
        SConsoleLine() << "    -> FAILED: eccentricity " << m.eccentricity << " >= 1.0 (degenerate case)";
        return false;
    }
    // ConicEccentricity returns sqrt(1 - l2 / l1), so this recovers sqrt(l2 / l1), the axis ratio.
    // An eccentricity of 0.6 gives 0.8 and passes; 0.9 gives about 0.44 and fails.
    const float aspectRatio = std::sqrt(1.0f - m.eccentricity * m.eccentricity);
    if (aspectRatio < kMinAspectRatio) {
        SConsoleLine() << "    -> FAILED: aspectRatio " << aspectRatio << " < 0.5 (too elongated)";
        return false;
    }

    const float u = centerF[0];
    const float v = centerF[1];
    // Undoes the projection of ProjectIntoPlane: start at the cluster centroid and walk u and v
    // along the two in-plane axes.
    for (int k = 0; k < 3; ++k) m.center[k] = (frame.centroid[k] + u * frame.basisU[k]) + v * frame.basisV[k];

    // Both ends of the radius range are accepted. Unlike the tests above, a miss here prints no
    // FAILED line.
    return !(m.radius < params.minRadius || m.radius > params.maxRadius);
}

// The shape metrics that only the diagnostic line and the acceptance limits read.
struct SAcceptanceMetrics {
    float angCov = 0.0f;
    // cornerR and radFitRatio are only printed; no acceptance limit reads them.
    float cornerR = 0.0f;
    float inlierR = 0.0f;
    float radFitRatio = 0.0f;
};

// Spread, span, height, depth and quality of the hole with centre (u, v) in plane coordinates.
void MeasureShape(const SHoleFrame& frame, float u, float v, SHoleMeasure& m)
{
    // Needs the centre, radius and eccentricity from FitConic. projectedPoints and clusterPoints
    // hold the same points in the same order, once in plane coordinates and once in grid
    // coordinates.
    const std::vector<SQorvPointXYZ>& projected = frame.projectedPoints;
    std::vector<float> pointDistances(projected.size());
    for (size_t i = 0; i < projected.size(); ++i) {
        const float dx = projected[i].x - u;
        const float dy = projected[i].y - v;
        pointDistances[i] = std::sqrt(dx * dx + dy * dy);
    }
    m.radVar = ComputeRadiusSpread(pointDistances, m.radius);
    m.angSpan = ComputeAngularSpan(projected, u, v);

    // FitConic's centre lies in the plane through the cluster centroid. Here its z moves to the
    // reference plane's height at the same x and y, which must happen before the depth is taken
    // from it.
    if (frame.refPlaneValid) {
        const double x = m.center[0];
        const double y = m.center[1];
        m.center[2] = float(frame.planeA * x + frame.planeB * y + frame.planeC);
    }
    float sumZ = 0.0f;
    for (const SQorvPointXYZ& p : frame.clusterPoints) sumZ += p.z;
    const float meanZ = sumZ / static_cast<float>(frame.clusterPoints.size());
    // Height difference along z, without sign: a mean of 10.2 over a centre at 10.0 gives 0.2.
    // Without a reference plane the centre keeps the z from FitConic.
    m.depth = std::fabs(meanZ - m.center[2]);

    const int clusterCount = static_cast<int>(frame.clusterPoints.size());
    // Comes last because the score takes the spread and span computed above.
    m.quality = ComputeQualityScore(m.eccentricity, m.radVar, m.angSpan, clusterCount);
}

// Works on the plane coordinates and needs m.radius and m.radVar, so MeasureShape has to run
// first.
SAcceptanceMetrics ComputeAcceptanceMetrics(const SHoleFrame& frame, float u, float v, const SHoleMeasure& m)
{
    const std::vector<SQorvPointXYZ>& projected = frame.projectedPoints;
    const int count = static_cast<int>(projected.size());
    SAcceptanceMetrics metrics;
    metrics.angCov = ComputeAngularCoverage(projected.data(), count, u, v);
    metrics.cornerR = ComputeCornerRatio(projected.data(), count);
    metrics.inlierR = ComputeInlierRatio(projected.data(), count, u, v, m.radius, kRadiusToleranceFraction);
    // A spread of 0.5 on a radius of 10 gives 0.05; the guard avoids dividing by a radius near
    // zero.
    metrics.radFitRatio = m.radius > kMinRatioRadius ? m.radVar / m.radius : 0.0f;
    return metrics;
}

// The acceptance limits in their fixed order; the first one missed prints its FAILED line.
bool PassesShapeLimits(const SHoleMeasure& m, const SAcceptanceMetrics& metrics, const SHoleFilterParams& limits)
{
    const float angCov = metrics.angCov;
    // In this and the following tests a value equal to its limit passes.
    if (m.eccentricity > limits.maxEccentricity) {
        SConsoleLine() << "    -> FAILED: eccentricity " << m.eccentricity << " > maxEccentricity "
                       << limits.maxEccentricity;
        return false;
    }
    if (angCov < limits.minAngularCoverage) {
        SConsoleLine() << "    -> FAILED: angularCoverage " << angCov << " < minAngularCoverage "
                       << limits.minAngularCoverage;
        return false;
    }
    // The gap is derived from the coverage, so this is a second lower bound on angCov: a
    // maxAngularGap of 120 demands at least 240 degrees, even if minAngularCoverage is 180. The
    // stricter of the two decides.
    if (kFullTurn - angCov > limits.maxAngularGap) {
        SConsoleLine() << "    -> FAILED: maxAngularGap " << kFullTurn - angCov << " > maxAngularGap "
                       << limits.maxAngularGap;
        return false;
    }
    if (metrics.inlierR < limits.minInlierRatio) {
        SConsoleLine() << "    -> FAILED: inlierRatio " << metrics.inlierR << " < minInlierRatio "
                       << limits.minInlierRatio;
        return false;
    }
    if (m.quality < limits.minQualityScore) {
        SConsoleLine() << "    -> FAILED: qualityScore " << m.quality << " < minQualityScore "
                       << limits.minQualityScore;
        return false;
    }
    return true;
}

// The optional depth test against the full grid: off for a minHoleDepth of 0 or less or without a reference
// plane.
bool PassesDepthLimit(const SQorvPointXYZ* points, int cols, const SHoleFrame& frame, const SHoleMeasure& m,
                      float minHoleDepth)
{
    // The full grid is read only past this line. MeasureActualDepth divides by refPlaneNorm and
    // uses the plane coefficients, so it must not run without a valid reference plane.
    if (!(minHoleDepth > kDepthGate && frame.refPlaneValid)) return true;
    // Used for this test alone; the depth reported to the caller stays the one from MeasureShape.
    const float holeActualDepth = MeasureActualDepth(points, cols, frame, m);
    SConsoleLine() << "    [DIAG] holeActualDepth=" << holeActualDepth << " (minHoleDepth=" << minHoleDepth << ")";
    if (holeActualDepth < minHoleDepth) {
        SConsoleLine() << "    -> FAILED: holeActualDepth " << holeActualDepth << " < minHoleDepth "
                       << minHoleDepth;
        return false;
    }
    return true;
}

// Measurements, the diagnostic line and the acceptance limits. False when the hole is rejected.
bool MeasureAndAccept(const SQorvPointXYZ* points, int cols, const SHoleFrame& frame,
                      const SHoleFilterParams& limits, const float centerF[3], SHoleMeasure& m)
{
    const float u = centerF[0];
    const float v = centerF[1];
    MeasureShape(frame, u, v, m);
    const SAcceptanceMetrics metrics = ComputeAcceptanceMetrics(frame, u, v, m);
    const float maxGap = kFullTurn - metrics.angCov;

    // Printed before the limits are applied, so a cluster rejected by them still leaves its full
    // set of numbers.
    SConsoleLine() << "    [DIAG] pts=" << frame.clusterPoints.size() << " radius=" << m.radius
                   << " ecc=" << m.eccentricity << " radVar=" << m.radVar << " radFitRatio=" << metrics.radFitRatio
                   << " angSpan=" << m.angSpan << " angCov=" << metrics.angCov << " maxGap=" << maxGap
                   << " cornerR=" << metrics.cornerR << " inlierR=" << metrics.inlierR << " quality=" << m.quality;

    // The short circuit spares the scan of the grid box for holes whose shape has already failed.
    return PassesShapeLimits(m, metrics, limits) && PassesDepthLimit(points, cols, frame, m, limits.minHoleDepth);
}

} // namespace

// Takes a bare masked grid: only the points pointer is set, planeBits keeps its default, and the
// overload below does the work.
int FitHoleFromCluster(const SQorvPointXYZ* maskedPoints, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks)
{
    SPlaneCells maskedCells;
    maskedCells.points = maskedPoints;
    return FitHoleFromCluster(maskedCells, points, rows, cols, extremePoints, params, filterParams, hole, errCode,
                              callbacks);
}

// Runs the phases in a fixed order: frame, conic fit, measurements with limits, then the result.
// Each phase reads what the one before it stored in frame, centerF or m.
int FitHoleFromCluster(const SPlaneCells& maskedCells, const SQorvPointXYZ* points, int rows, int cols,
                       const std::vector<SBoundaryPoint>& extremePoints, const STalvorParams* params,
                       const SHoleFilterParams* filterParams, SHoleResult* hole, int* errCode,
                       const STalvorDebugCallbacks* callbacks)
{
    if (!maskedCells.points || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    // FitEllipse may already have written its own failure code to errCode. This replaces it, so
    // the caller sees kErrNoHole for every rejected cluster, whatever the stage.
    auto reject = [errCode]() {
        *errCode = kErrNoHole;
        return kErrNoHole;
    };
    // Also covers the case where BuildHoleFrame has no reference plane and keeps all boundary
    // points without counting them.
    if (extremePoints.size() < kMinFitPoints) return reject();

    SHoleFrame frame;
    if (!BuildHoleFrame(maskedCells, rows, cols, extremePoints, params, filterParams, callbacks, frame))
        return reject();

    SHoleMeasure m;
    float centerF[3] = {0.0f, 0.0f, 0.0f};
    if (!FitConic(frame, *params, errCode, m, centerF)) return reject();
    if (!MeasureAndAccept(points, cols, frame, *filterParams, centerF, m)) return reject();

    // The result is written only after every test has passed, so a rejected cluster leaves the
    // caller's hole untouched.
    for (int k = 0; k < 3; ++k) {
        hole->center[k] = m.center[k];
        hole->normal[k] = frame.normal[k];
    }
    hole->radius = m.radius;
    hole->depth = m.depth;
    hole->eccentricity = m.eccentricity;
    hole->radiusVariance = m.radVar;
    hole->angularSpan = m.angSpan;
    hole->qualityScore = m.quality;
    *errCode = 0;
    return 0;
}
