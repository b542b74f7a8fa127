// Total least-squares plane through a point set: centroid plus the direction of least spread.
#include "fitting/fitting.h"

#include <Eigen/Dense>

#include <cmath>

namespace {

// Fits a plane by perpendicular distance, so steep and vertical planes work as well as level ones.
// FitPlaneSvd centres the points on the mean from ComputeFloatCentroid, takes the direction of
// least spread as the normal, and then chooses d so that the plane passes through that mean.
constexpr int kPlaneMinPoints = 3;
constexpr float kMinNormalLength = 1e-10f;
constexpr float kUnitTolerance = 1e-6f;

} // namespace

void ComputeFloatCentroid(const SQorvPointXYZ* points, int numPoints, float& cx, float& cy, float& cz)
{
    float sumX = 0.0f;
    float sumY = 0.0f;
    float sumZ = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        sumX += points[i].x;
        sumY += points[i].y;
        sumZ += points[i].z;
    }
    const float count = static_cast<float>(numPoints);
    cx = sumX / count;
    cy = sumY / count;
    cz = sumZ / count;
}

int FitPlaneSvd(const SQorvPointXYZ* points, int numPoints, float* normal, float* d, int* errCode)
{
    if (!points || numPoints < kPlaneMinPoints || !normal || !d || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    auto fail = [errCode](int code) {
        *errCode = code;
        return code;
    };

    float cx, cy, cz;
    ComputeFloatCentroid(points, numPoints, cx, cy, cz);

    Eigen::MatrixXf A(numPoints, 3);
    for (int i = 0; i < numPoints; ++i) {
        // Without centring, the decomposition would measure spread about the origin instead of
        // about the points' mean.
        A(i, 0) = points[i].x - cx;
        A(i, 1) = points[i].y - cy;
        A(i, 2) = points[i].z - cz;
    }

    // A non-finite entry (NaN input or an overflowing centroid) makes the SVD return without computing V.
    if (!A.allFinite()) return fail(kErrNumerical);

    Eigen::JacobiSVD<Eigen::MatrixXf> svd(A, Eigen::ComputeFullV);
    const Eigen::MatrixXf& V = svd.matrixV();
    // Singular values come sorted from largest to smallest, so the last column belongs to the
    // least spread. Its sign is arbitrary, so callers should not rely on which side the normal
    // faces.
    normal[0] = V(0, 2);
    normal[1] = V(1, 2);
    normal[2] = V(2, 2);

    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (length < kMinNormalLength) return fail(kErrDegeneratePlane);
    normal[0] = normal[0] / length;
    normal[1] = normal[1] / length;
    normal[2] = normal[2] / length;

    *d = -(normal[0] * cx + normal[1] * cy + normal[2] * cz);

    // By now normal and d are already written, so callers must check the return code before using
    // them.
    const float unitLength = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (std::fabs(unitLength - 1.0f) > kUnitTolerance) return fail(kErrNumerical);

    *errCode = 0;
    return 0;
}
