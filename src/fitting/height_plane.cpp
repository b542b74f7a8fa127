// Least-squares height plane z = a*x + b*y + c through a point set, shared by the reference plane of hole
// fitting and the ring plane of batch fitting.
#include "fitting/fitting.h"

#include <cmath>

namespace {

constexpr size_t kMinPlanePoints = 3;
constexpr double kMinDeterminant = 1e-12;

} // namespace

void SHeightPlaneSums::Add(const SQorvPointXYZ& p)
{
    const double x = p.x;
    const double y = p.y;
    const double z = p.z;
    sx += x;
    sy += y;
    sz += z;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
    sxz += x * z;
    syz += y * z;
    ++count;
}

bool SolveHeightPlane(const SHeightPlaneSums& sums, SHeightPlane& plane)
{
    if (sums.count < kMinPlanePoints) return false;
    const double sx = sums.sx, sy = sums.sy, sz = sums.sz, sxx = sums.sxx, syy = sums.syy, sxy = sums.sxy;
    const double sxz = sums.sxz, syz = sums.syz;
    const double m = static_cast<double>(sums.count);

    // Cramer's rule on the normal equations [[sxx, sxy, sx], [sxy, syy, sy], [sx, sy, m]] (a, b, c) =
    // (sxz, syz, sz), each determinant expanded along its first row.
    auto det3 = [](double a0, double a1, double a2, double b0, double b1, double b2, double c0, double c1,
                   double c2) {
        return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
    };
    const double det = det3(sxx, sxy, sx, sxy, syy, sy, sx, sy, m);
    if (!(std::fabs(det) > kMinDeterminant)) return false;

    plane.a = det3(sxz, sxy, sx, syz, syy, sy, sz, sy, m) / det;
    plane.b = det3(sxx, sxz, sx, sxy, syz, sy, sx, sz, m) / det;
    plane.c = det3(sxx, sxy, sxz, sxy, syy, syz, sx, sy, sz) / det;
    return true;
}

bool SolveHeightPlane(const std::vector<SQorvPointXYZ>& points, SHeightPlane& plane)
{
    SHeightPlaneSums sums;
    for (const SQorvPointXYZ& p : points) sums.Add(p);
    return SolveHeightPlane(sums, plane);
}

void ComputeHeightPlaneNormal(const SHeightPlane& plane, float normal[3])
{
    const float nx = static_cast<float>(-plane.a);
    const float ny = static_cast<float>(-plane.b);
    const float nz = 1.0f;
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    normal[0] = nx / length;
    normal[1] = ny / length;
    normal[2] = nz / length;
}
