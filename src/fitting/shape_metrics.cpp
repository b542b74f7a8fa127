// Hole shape metrics (stand-ins until the metrics land).
#include "fitting/fitting.h"

float ComputeQualityScore(float eccentricity, float radiusVariance, float angularSpan, int numPoints)
{
    (void)eccentricity; (void)radiusVariance; (void)angularSpan; (void)numPoints;
    return 0.0f;
}

float ComputeCornerRatio(const SQorvPointXYZ* points, int numPoints)
{
    (void)points; (void)numPoints;
    return 0.0f;
}

float ComputeAngularCoverage(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY)
{
    (void)points; (void)numPoints; (void)centerX; (void)centerY;
    return 0.0f;
}

float ComputeCentroidAngularCoverage(const SQorvPointXYZ* points, int numPoints)
{
    (void)points; (void)numPoints;
    return 0.0f;
}

bool IsCircularByRadiusVariance(const SQorvPointXYZ* points, int numPoints, float maxRatio)
{
    (void)points; (void)numPoints; (void)maxRatio;
    return false;
}

float ComputeInlierRatio(const SQorvPointXYZ* points, int numPoints, float centerX, float centerY, float radius,
                         float tolerance)
{
    (void)points; (void)numPoints; (void)centerX; (void)centerY; (void)radius; (void)tolerance;
    return 0.0f;
}
