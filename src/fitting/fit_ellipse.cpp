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

// The conic's coefficients a, bxy, c, d, e.
struct SConic {
    float a;
    float bxy;
    float c;
    float d;
    float e;
};

// Least-squares conic through the points about (cx, cy): the normal equations, a ridge on the diagonal when
// their condition ratio exceeds kConditionLimit, and an LDLT solve. Returns 0 or the failure code.
int SolveConic(const SQorvPointXYZ* points, int numPoints, float cx, float cy, SConic& conic)
{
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
    if (!AtA.allFinite() || !Atb.allFinite()) return kErrNumerical;

    Eigen::JacobiSVD<Eigen::MatrixXf> svd(AtA);
    const Eigen::VectorXf& singular = svd.singularValues();
    const float conditionRatio = singular(0) / singular(singular.size() - 1);
    if (conditionRatio > kConditionLimit) {
        const float lambda = kRidge;
        AtA += lambda * Eigen::MatrixXf::Identity(5, 5);
    }

    Eigen::LDLT<Eigen::MatrixXf> ldlt(AtA);
    if (ldlt.info() != Eigen::Success) return kErrSolverFailed;

    const Eigen::VectorXf coeffs = ldlt.solve(Atb);
    conic = SConic{coeffs(0), coeffs(1), coeffs(2), coeffs(3), coeffs(4)};
    const bool finite = std::isfinite(conic.a) && std::isfinite(conic.bxy) && std::isfinite(conic.c) &&
                        std::isfinite(conic.d) && std::isfinite(conic.e);
    return finite ? 0 : kErrNumerical;
}

// Mean distance of the points to (x, y), summed in float.
float MeanDistance(const SQorvPointXYZ* points, int numPoints, float x, float y)
{
    float sumDist = 0.0f;
    for (int i = 0; i < numPoints; ++i) {
        const float dx = points[i].x - x;
        const float dy = points[i].y - y;
        sumDist += std::sqrt(dx * dx + dy * dy);
    }
    return sumDist / static_cast<float>(numPoints);
}

// Eccentricity from the eigenvalues of the quadratic part [[a, bxy/2], [bxy/2, c]]; 0 unless both exceed
// kMinEigenvalue.
float ConicEccentricity(const SConic& conic)
{
    const float a = conic.a;
    const float c = conic.c;
    const float bxy = conic.bxy;
    const float tr = a + c;
    const float diff_sq = (a - c) * (a - c) + bxy * bxy;
    const float root = std::sqrt(std::max(0.0f, diff_sq));
    const float l1 = (tr + root) / 2.0f;
    const float l2 = (tr - root) / 2.0f;
    if (l1 > kMinEigenvalue && l2 > kMinEigenvalue) return std::sqrt(1.0f - l2 / l1);
    return 0.0f;
}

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
    SConic conic{};
    const int solveCode = SolveConic(points, numPoints, cx, cy, conic);
    if (solveCode != 0) return fail(solveCode);

    const float a = conic.a;
    const float bxy = conic.bxy;
    const float c = conic.c;
    const float disc = bxy * bxy - (4.0f * a) * c;
    if (std::fabs(disc) < kMinDiscriminant) return fail(kErrNotEllipse);

    // Where the conic's gradient vanishes, relative to the centroid.
    const float xc = ((2.0f * c) * conic.d - bxy * conic.e) / disc;
    const float yc = ((2.0f * a) * conic.e - bxy * conic.d) / disc;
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

    *radius = MeanDistance(points, numPoints, center[0], center[1]);
    *eccentricity = ConicEccentricity(conic);
    *errCode = 0;
    return 0;
}
