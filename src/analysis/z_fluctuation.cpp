// Height fluctuation statistics with a choice of outlier rules.
#include "analysis/analysis.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Applied twice in ComputeZFluctuation: to the valid heights, where too few is an error, and to
// the inliers, where too few brings all heights back.
constexpr size_t kMinZValues = 3;
constexpr float kPercentScale = 100.0f;

// Statistics of one list of heights.
struct SZStats {
    float mean;
    float stdDev;
    float median;
    float q1;
    float q3;
    float iqr;
};

// NaN fails the comparisons and is therefore unusable. 100 itself is excluded because it would
// give index n, one past the end of the list.
bool IsPercentileUsable(float percentile) { return percentile >= 0.0f && percentile < kPercentScale; }

// The percentile rule needs both percentiles in [0, 100) so that its indices fall inside the list.
bool CheckFluctuationArgs(const SQorvPointXYZ* points, int count, const SZFluctuationParams* params,
                          const SZFluctuationResult* result, const int* errCode)
{
    if (!points || count < 3 || !result || !errCode || !params) return false;
    // The percentiles are examined only when their rule is chosen, so other methods may leave them
    // at any value.
    if (params->outlierMethod == kZOutlierPercentile &&
        !(IsPercentileUsable(params->lowPercentile) && IsPercentileUsable(params->highPercentile))) {
        return false;
    }
    return true;
}

// Population deviation around a float mean; each difference is formed in float and squared in double.
float StdDevAround(const std::vector<float>& values, float mean)
{
    double sumSq = 0.0;
    for (float v : values) {
        const double d = static_cast<double>(v - mean);
        sumSq += d * d;
    }
    // Divides by the full count, so values must not be empty; the callers pass at least
    // kMinZValues entries.
    return static_cast<float>(std::sqrt(sumSq / static_cast<double>(values.size())));
}

// Median and quartiles of a sorted list; fills the matching fields of stats.
void FillOrderStats(const std::vector<float>& sorted, SZStats& stats)
{
    stats.median = MedianOfSorted(sorted);
    stats.q1 = LowerQuartileOfSorted(sorted);
    stats.q3 = UpperQuartileOfSorted(sorted);
    stats.iqr = stats.q3 - stats.q1;
}

// Index of a percentile in a sorted list of n values; kept inside the list even where float rounding of a
// very long list would reach its end.
size_t PercentileIndex(float percentile, size_t n)
{
    // The cast rounds down: percentile 25 of 10 values gives 2.5 and so index 2.
    const size_t idx = static_cast<size_t>(percentile / 100.0f * static_cast<float>(n));
    return std::min(idx, n - 1);
}

// Clears the flag of every value outside [lower, upper]; returns the number cleared.
int FlagOutsideBounds(const std::vector<float>& zValues, float lower, float upper, std::vector<bool>& isInlier)
{
    int outliers = 0;
    for (size_t i = 0; i < zValues.size(); ++i) {
        // Values equal to a bound stay inliers. Flags are only ever cleared here, so the caller
        // must pass them all set and in the order of zValues.
        if (zValues[i] < lower || zValues[i] > upper) {
            isInlier[i] = false;
            ++outliers;
        }
    }
    return outliers;
}

// Applies the chosen outlier rule and prints its line; returns the number of outliers.
int ApplyOutlierRule(const std::vector<float>& zValues, const std::vector<float>& sortedZ,
                     const SZFluctuationParams& params, const SZStats& initial, std::vector<bool>& isInlier)
{
    if (params.outlierMethod == kZOutlierSigma) {
        const float threshold = params.sigmaFactor * initial.stdDev;
        int outliers = 0;
        for (size_t i = 0; i < zValues.size(); ++i) {
            if (std::fabs(zValues[i] - initial.mean) > threshold) {
                isInlier[i] = false;
                ++outliers;
            }
        }
        SConsoleLine() << "[Z-Fluctuation] Using 3-sigma method (threshold=" << threshold << ")";
        return outliers;
    }
    if (params.outlierMethod == kZOutlierIqr) {
        const float lower = initial.q1 - params.iqrFactor * initial.iqr;
        const float upper = initial.q3 + params.iqrFactor * initial.iqr;
        const int outliers = FlagOutsideBounds(zValues, lower, upper, isInlier);
        SConsoleLine() << "[Z-Fluctuation] Using IQR method (bounds=[" << lower << ", " << upper << "])";
        return outliers;
    }
    if (params.outlierMethod == kZOutlierPercentile) {
        const size_t n = sortedZ.size();
        const float lower = sortedZ[PercentileIndex(params.lowPercentile, n)];
        const float upper = sortedZ[PercentileIndex(params.highPercentile, n)];
        const int outliers = FlagOutsideBounds(zValues, lower, upper, isInlier);
        SConsoleLine() << "[Z-Fluctuation] Using Percentile method (bounds=[" << lower << ", " << upper << "])";
        return outliers;
    }
    return 0;
}

// Mean (summed in double), deviation, median and quartiles of the values; `sorted` receives them in
// ascending order.
SZStats ComputeZStats(const std::vector<float>& values, std::vector<float>& sorted)
{
    SZStats stats{};
    double sum = 0.0;
    for (float v : values) sum += static_cast<double>(v);
    stats.mean = static_cast<float>(sum / static_cast<double>(values.size()));
    stats.stdDev = StdDevAround(values, stats.mean);
    sorted = values;
    std::sort(sorted.begin(), sorted.end());
    FillOrderStats(sorted, stats);
    return stats;
}

// The values the outlier rule kept, in input order; when fewer than kMinZValues remain, every value, with the
// outlier count reset to 0 after a warning line.
std::vector<float> KeepInliers(const std::vector<float>& zValues, const std::vector<bool>& isInlier,
                               int& outlierCount)
{
    std::vector<float> inlierZ;
    inlierZ.reserve(zValues.size() - static_cast<size_t>(outlierCount));
    for (size_t i = 0; i < zValues.size(); ++i) {
        if (isInlier[i]) inlierZ.push_back(zValues[i]);
    }
    if (inlierZ.size() < kMinZValues) {
        SConsoleLine() << "[Z-Fluctuation] Warning: Too few inliers, using all points";
        inlierZ = zValues;
        outlierCount = 0;
    }
    return inlierZ;
}

// The result record from the kept values; n is the number of valid values before the outlier rule.
void FillFluctuationResult(const std::vector<float>& inlierZ, int outlierCount, size_t n, SZFluctuationResult& r)
{
    float minZ = std::numeric_limits<float>::max();
    float maxZ = std::numeric_limits<float>::lowest();
    for (float v : inlierZ) {
        if (v < minZ) minZ = v;
        if (v > maxZ) maxZ = v;
    }
    std::vector<float> sorted;
    const SZStats finalStats = ComputeZStats(inlierZ, sorted);

    r.meanZ = finalStats.mean;
    r.stdDevZ = finalStats.stdDev;
    r.minZ = minZ;
    r.maxZ = maxZ;
    r.spanZ = maxZ - minZ;
    r.validPoints = static_cast<int32_t>(inlierZ.size());
    r.outlierCount = outlierCount;
    r.outlierRatio = static_cast<float>(outlierCount) / static_cast<float>(n);
    r.medianZ = finalStats.median;
    r.iqrZ = finalStats.iqr;
}

// The closing report carries its own line breaks and reaches the console in one piece.
void PrintFluctuationReport(const SZFluctuationResult& r)
{
    SConsoleLine report(false);
    report << "\n[Z-Fluctuation] Final Statistics (after outlier removal):\n";
    report << "  Mean Z:        " << r.meanZ << " mm\n";
    report << "  Std Dev:       " << r.stdDevZ << " mm\n";
    report << "  Median Z:      " << r.medianZ << " mm\n";
    report << "  Z Range:       [" << r.minZ << ", " << r.maxZ << "] mm\n";
    report << "  Z Span:        " << r.spanZ << " mm\n";
    report << "  IQR:           " << r.iqrZ << " mm\n";
    report << "  Valid Points:  " << r.validPoints << "\n";
    report << "  Outliers:      " << r.outlierCount << " (" << r.outlierRatio * 100.0f << "%)\n";
}

} // namespace

int ComputeZFluctuation(const SQorvPointXYZ* points, int count, const SZFluctuationParams* params,
                        SZFluctuationResult* result, int* errCode)
{
    if (!CheckFluctuationArgs(points, count, params, result, errCode)) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }

    std::vector<float> zValues;
    zValues.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (IsValidPoint(points[i])) zValues.push_back(points[i].z);
    }
    if (zValues.size() < kMinZValues) {
        *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    const size_t n = zValues.size();
    SConsoleLine() << "[Z-Fluctuation] Total valid points: " << n;

    std::vector<float> sortedZ;
    const SZStats initial = ComputeZStats(zValues, sortedZ);
    SConsoleLine() << "[Z-Fluctuation] Initial stats: mean=" << initial.mean << ", stdDev=" << initial.stdDev
                   << ", median=" << initial.median << ", IQR=" << initial.iqr;

    std::vector<bool> isInlier(n, true);
    int outlierCount = ApplyOutlierRule(zValues, sortedZ, *params, initial, isInlier);
    const float percentage = static_cast<float>(outlierCount) * 100.0f / static_cast<float>(n);
    SConsoleLine() << "[Z-Fluctuation] Detected " << outlierCount << " outliers (" << percentage << "%)";

    const std::vector<float> inlierZ = KeepInliers(zValues, isInlier, outlierCount);
    FillFluctuationResult(inlierZ, outlierCount, n, *result);
    PrintFluctuationReport(*result);
    *errCode = 0;
    return 0;
}

int ComputeZFluctuationDefault(const SQorvPointXYZ* points, int count, SZFluctuationResult* result, int* errCode)
{
    // The parameters keep the default values that their type defines, so changing those defaults
    // changes this function as well.
    const SZFluctuationParams params;
    return ComputeZFluctuation(points, count, &params, result, errCode);
}
