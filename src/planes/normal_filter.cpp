// Normal filter: angle of each plane to the reference direction, removal of leaning planes and pruning of
// points that lie too far from their plane.
#include "planes/planes.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Single-precision pi used for the degree conversion.
constexpr float kPi = 3.14159274f;

// Angle in degrees between the plane's normal and the unit direction u, ignoring the normal's sign.
float NormalAngleDeg(const SPlane& plane, const float u[3])
{
    const float dot = (plane.a * u[0] + plane.b * u[1]) + plane.c * u[2];
    const float absDot = std::fabs(dot);
    // A NaN dot compares false and so takes the cosine 1.
    const float cosine = (absDot < 1.0f) ? absDot : 1.0f;
    return std::acos(cosine) * 180.0f / kPi;
}

// Removal test of the angle filter: the plane's normal angle exceeds the limit.
struct IsNormalAngleTooLarge {
    const SNormalFilterParams& params;
    bool operator()(const SPlane& plane) const { return plane.normalAngle > params.maxAngleDeg; }
};

// Removal test of the point pruning: the index lies outside the grid or its point is too far from the plane.
struct IsPointOffPlane {
    int pointCount;
    const SQorvPointXYZ* points;
    const SPlane& plane;
    const SNormalFilterParams& params;
    bool operator()(int32_t index) const
    {
        if (index < 0 || index >= pointCount) return true;
        const SQorvPointXYZ& p = points[index];
        const float distance = std::fabs(((plane.a * p.x + plane.b * p.y) + plane.c * p.z) + plane.d);
        return distance > params.maxPointDistance;
    }
};

} // namespace

int FilterPlanesByNormal(std::vector<SPlane>* planes, const SNormalFilterParams* params,
                         const SQorvPointXYZ* points, int pointCount)
{
    if (!planes || !params) return 0;
    const float rx = params->referenceNormal[0];
    const float ry = params->referenceNormal[1];
    const float rz = params->referenceNormal[2];
    const float len = std::sqrt((rx * rx + ry * ry) + rz * rz);
    if (len < kMinNormalLength) return 0;
    const float u[3] = {rx / len, ry / len, rz / len};

    for (SPlane& plane : *planes) plane.normalAngle = NormalAngleDeg(plane, u);

    const size_t before = planes->size();
    planes->erase(std::remove_if(planes->begin(), planes->end(), IsNormalAngleTooLarge{*params}), planes->end());
    const int removed = static_cast<int>(before - planes->size());
    SConsoleLine() << "[Normal-Filter] Removed " << removed << " planes by normal direction, " << planes->size()
                   << " remaining";

    if (params->maxPointDistance > 0.0f && points && pointCount > 0) {
        for (SPlane& plane : *planes) {
            const IsPointOffPlane isPointOffPlane{pointCount, points, plane, *params};
            plane.indices.erase(std::remove_if(plane.indices.begin(), plane.indices.end(), isPointOffPlane),
                                plane.indices.end());
            plane.pointCount = static_cast<int32_t>(plane.indices.size());
        }
    }

    for (size_t k = 0; k < planes->size(); ++k) {
        const SPlane& plane = (*planes)[k];
        SConsoleLine() << "  Plane " << (k + 1) << ": normal angle=" << plane.normalAngle << " deg"
                       << ", points=" << plane.pointCount;
    }
    return removed;
}
