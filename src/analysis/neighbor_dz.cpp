// Statistics of the height steps between consecutive valid points of each grid row.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Counted before the outlier filter, so fewer than this many steps can remain in the statistics.
constexpr size_t kMinDzSteps = 3;
constexpr float kDzIqrFactor = 1.5f;

// Absolute height steps between consecutive valid points of each row; the chain restarts at every row and
// spans missing cells.
std::vector<float> CollectRowSteps(const SQorvPointXYZ* points, int rows, int cols)
{
    std::vector<float> absDzValues;
    // Upper bound: a row of cols cells gives at most cols - 1 steps.
    absDzValues.reserve(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        bool hasPrev = false;
        float prevZ = 0.0f;
        for (int c = 0; c < cols; ++c) {
            const SQorvPointXYZ& p = points[static_cast<size_t>(r) * static_cast<size_t>(cols) + c];
            if (!IsValidPoint(p)) continue;
            if (hasPrev) {
                const float absDz = std::fabs(p.z - prevZ);
                // The difference of two finite heights can still overflow to infinity, and a NaN
                // would break the ordering std::sort relies on.
                if (std::isfinite(absDz)) absDzValues.push_back(absDz);
            }
            // Runs even when the step was dropped, so the next step starts from the nearest valid
            // point.
            prevZ = p.z;
            hasPrev = true;
        }
    }
    return absDzValues;
}

// The steps inside the IQR bounds [max(0, q1 - 1.5 iqr), q3 + 1.5 iqr], in input order; outlierCount receives
// the number of the others.
std::vector<float> KeepStepsWithinIqr(const std::vector<float>& absDzValues, int& outlierCount)
{
    // Sorts a copy because the result keeps the input order. The list must not be empty, since the
    // quartile helpers index it unchecked.
    std::vector<float> sorted = absDzValues;
    std::sort(sorted.begin(), sorted.end());
    const float q1 = LowerQuartileOfSorted(sorted);
    const float q3 = UpperQuartileOfSorted(sorted);
    const float iqr = q3 - q1;
    // Steps 0.1, 0.1, 0.2, 0.2, 5.0 give q1 = 0.1, q3 = 0.2 and iqr = 0.1, so the bounds are 0 and
    // about 0.35 and only 5.0 is an outlier.
    const float lower = std::max(0.0f, q1 - kDzIqrFactor * iqr);
    const float upper = q3 + kDzIqrFactor * iqr;

    std::vector<float> inliers;
    inliers.reserve(absDzValues.size());
    outlierCount = 0;
    for (float s : absDzValues) {
        // Both ends are inclusive, so q1 itself is kept even when iqr is 0 and the result has at
        // least one step.
        if (s >= lower && s <= upper) {
            inliers.push_back(s);
        } else {
            ++outlierCount;
        }
    }
    return inliers;
}

} // namespace

int ComputeNeighborDzStats(const SQorvPointXYZ* points, int rows, int cols, SNeighborDzStats* result,
                           int* errCode)
{
    if (!points || rows < 1 || cols < 1 || !result || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }

    const std::vector<float> absDzValues = CollectRowSteps(points, rows, cols);
    const size_t n = absDzValues.size();
    // On this path result keeps its previous contents.
    if (n < kMinDzSteps) {
        *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }

    int outlierCount = 0;
    std::vector<float> inliers = KeepStepsWithinIqr(absDzValues, outlierCount);
    // The median, front() and back() below depend on ascending order.
    std::sort(inliers.begin(), inliers.end());
    const size_t m = inliers.size();
    double sum = 0.0;
    for (float s : inliers) sum += static_cast<double>(s);
    const float mean = static_cast<float>(sum / static_cast<double>(m));
    double sumSq = 0.0;
    for (float s : inliers) {
        const double diff = static_cast<double>(s) - static_cast<double>(mean);
        sumSq += diff * diff;
    }

    result->meanDz = mean;
    result->medianDz = MedianOfSorted(inliers);
    // Population deviation: divides by m, so a single kept step gives 0 rather than a division by
    // zero.
    result->stdDevDz = static_cast<float>(std::sqrt(sumSq / static_cast<double>(m)));
    result->minDz = inliers.front();
    result->maxDz = inliers.back();
    result->rangeDz = result->maxDz - result->minDz;
    result->count = static_cast<int32_t>(m);
    result->outlierCount = outlierCount;
    // Share of all n steps, not of the m kept ones: 1 outlier in 5 steps gives 0.2.
    result->outlierRatio = static_cast<float>(outlierCount) / static_cast<float>(n);
    *errCode = 0;
    return 0;
}
