// Least-squares conic fit: a*dx^2 + bxy*dx*dy + c*dy^2 + d*dx + e*dy = 1 about the points' centroid.
#include "fitting/fitting.h"

#include "core/console.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kConicMinPoints = 5;         // also the number of conic coefficients
constexpr float kConditionLimit = 1e6f;    // largest / smallest singular value above it adds the ridge
constexpr float kRidge = 1e-6f;            // added to the diagonal of an ill-conditioned normal matrix
constexpr float kDiscriminantEpsilon = 1e-6f;
constexpr float kMinDiscriminant = 1e-10f; // smaller |discriminant|: no usable centre
constexpr float kMinEigenvalue = 1e-10f;

} // namespace

int FitEllipse(const SQorvPointXYZ* points, int numPoints, float* center, float* radius, float* eccentricity,
               int* errCode)
{
    if (!points || numPoints < kConicMinPoints || !center || !radius || !eccentricity || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    auto fail = [errCode](int code) {
        *errCode = code;
        return code;
    };

    float cx, cy, cz;
    ComputeFloatCentroid(points, numPoints, cx, cy, cz);

    Eigen::MatrixXf A(numPoints, 5);
    Eigen::VectorXf b(numPoints);
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - cx;
        const float dy = points[i].y - cy;
        A(i, 0) = dx * dx;
        A(i, 1) = dx * dy;
        A(i, 2) = dy * dy;
        A(i, 3) = dx;
        A(i, 4) = dy;
        b(i) = 1.0f;
    }

    Eigen::MatrixXf AtA = A.transpose() * A;
    Eigen::VectorXf Atb = A.transpose() * b;

    // Huge or non-finite coordinates overflow the normal equations; the SVD would then leave its singular
    // values unset, so stop before it.
    if (!AtA.allFinite() || !Atb.allFinite()) return fail(kErrNumerical);

    Eigen::JacobiSVD<Eigen::MatrixXf> svd(AtA);
    const Eigen::VectorXf& singular = svd.singularValues();
    const float conditionRatio = singular(0) / singular(singular.size() - 1);
    if (conditionRatio > kConditionLimit) {
        const float lambda = kRidge;
        AtA += lambda * Eigen::MatrixXf::Identity(5, 5);
    }

    Eigen::LDLT<Eigen::MatrixXf> ldlt(AtA);
    if (ldlt.info() != Eigen::Success) return fail(kErrSolverFailed);

    const Eigen::VectorXf coeffs = ldlt.solve(Atb);
    const float a = coeffs(0);
    const float bxy = coeffs(1);
    const float c = coeffs(2);
    const float d = coeffs(3);
    const float e = coeffs(4);
    if (!std::isfinite(a) || !std::isfinite(bxy) || !std::isfinite(c) || !std::isfinite(d) || !std::isfinite(e))
        return fail(kErrNumerical);

    const float disc = bxy * bxy - (4.0f * a) * c;
    if (std::fabs(disc) < kMinDiscriminant) return fail(kErrNotEllipse);

    // Where the conic's gradient vanishes, relative to the centroid.
    const float xc = ((2.0f * c) * d - bxy * e) / disc;
    const float yc = ((2.0f * a) * e - bxy * d) / disc;
    center[0] = xc + cx;
    center[1] = yc + cy;
    center[2] = cz;

    SConsoleLine() << "    [DIAG FitEllipse] discriminant=" << disc << " (a=" << a << ", bxy=" << bxy << ", c=" << c
                   << ")";
    if (disc > kDiscriminantEpsilon) {
        SConsoleLine() << "    [DIAG FitEllipse] FAILED: discriminant > epsilon";
        return fail(kErrNotEllipse);
    }
    if (disc >= -kDiscriminantEpsilon) {
        // Nearly parabolic: reported, but the centre above stands.
        SConsoleLine() << "    [DIAG FitEllipse] Clamped discriminant to " << -kDiscriminantEpsilon;
    }

    float sumDist = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - center[0];
        const float dy = points[i].y - center[1];
        sumDist += std::sqrt(dx * dx + dy * dy);
    }
    *radius = sumDist / static_cast<float>(numPoints);

    // Eigenvalues of the quadratic part [[a, bxy/2], [bxy/2, c]].
    const float tr = a + c;
    const float diff_sq = (a - c) * (a - c) + bxy * bxy;
    const float root = std::sqrt(std::max(0.0f, diff_sq));
    const float l1 = (tr + root) / 2.0f;
    const float l2 = (tr - root) / 2.0f;
    if (l1 > kMinEigenvalue && l2 > kMinEigenvalue)
        *eccentricity = std::sqrt(1.0f - l2 / l1);
    else
        *eccentricity = 0.0f;

    *errCode = 0;
    return 0;
}
