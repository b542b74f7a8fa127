// The point validity test shared by every stage.
#include "core/core.h"

#include <cmath>

bool IsValidPoint(const SQorvPointXYZ& point)
{
    // An empty cell holds the zero point; comparisons with NaN are false, so NaN falls through to the
    // finiteness test below.
    if (std::fabs(point.x) < kZeroPointEpsilon && std::fabs(point.y) < kZeroPointEpsilon &&
        std::fabs(point.z) < kZeroPointEpsilon) {
        return false;
    }
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}
