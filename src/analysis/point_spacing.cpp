// Point spacing analysis along grid rows (one laser line) and grid columns (adjacent laser lines).
#include "analysis/analysis.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// Distances at or below the lower bound or at or above the upper bound are dropped.
constexpr float kMinSpacing = 0.01f;
// Because both limits are exclusive, a repeated point (distance 0) and a distance of exactly 100
// are dropped alike.
constexpr float kMaxSpacing = 100.0f;
constexpr float kSpacingIqrFactor = 1.5f;
// The three grade limits are exclusive and tested in ascending order, so a coefficient of
// variation equal to kExcellentCv grades as Good and one equal to kFairCv as Poor.
constexpr float kExcellentCv = 0.1f;
constexpr float kGoodCv = 0.2f;
constexpr float kFairCv = 0.3f;

// Statistics of one direction; all zero when it has no distance.
struct SSpacingStats {
    float mean = 0.0f;
    float median = 0.0f;
    float stdDev = 0.0f;
    float minDist = 0.0f;
    float maxDist = 0.0f;
    int32_t count = 0;
};

// Distances between consecutive valid points of each line. A line is `lineCount` runs of `lineLength`
// cells; `cellIndex` maps (line, position) to a grid index and `planeDist` measures two points.
template <typename CellIndex, typename PlaneDist>
std::vector<float> CollectDistances(const SQorvPointXYZ* points, int lineCount, int lineLength, size_t capacity,
                                    CellIndex cellIndex, PlaneDist planeDist)
{
    std::vector<float> distances;
    // A line of L cells gives at most L - 1 distances, so a capacity of the whole cell count means
    // the vector never grows during the scan.
    distances.reserve(capacity);
    for (int line = 0; line < lineCount; ++line) {
        // The previous point is forgotten at each new line; otherwise the last point of one line
        // would be measured against the first point of the next.
        bool hasPrev = false;
        SQorvPointXYZ prevPoint{};
        for (int pos = 0; pos < lineLength; ++pos) {
            const SQorvPointXYZ& p = points[cellIndex(line, pos)];
            // An invalid cell is skipped without forgetting prevPoint, so a distance can bridge a
            // hole: with valid cells at positions 2 and 5 and invalid ones between, one distance
            // from 2 to 5 is recorded.
            if (!IsValidPoint(p)) continue;
            if (hasPrev) {
                const float dist = planeDist(p, prevPoint);
                // A NaN distance fails both comparisons and is dropped too.
                if (dist > kMinSpacing && dist < kMaxSpacing) distances.push_back(dist);
            }
            // The reference moves on even when the distance was rejected, so the next distance
            // starts from this point and not from the one before it.
            prevPoint = p;
            hasPrev = true;
        }
    }
    return distances;
}

// Median before the outlier filter, then an IQR filter and the statistics of the kept distances.
// Prints the removal line with the direction's label.
SSpacingStats ComputeSpacingStats(const std::vector<float>& distances, const char* label)
{
    SSpacingStats stats;
    if (distances.empty()) return stats;

    std::vector<float> sorted = distances;
    std::sort(sorted.begin(), sorted.end());
    stats.median = MedianOfSorted(sorted);

    const float q1 = LowerQuartileOfSorted(sorted);
    const float q3 = UpperQuartileOfSorted(sorted);
    const float iqr = q3 - q1;
    const float lower = q1 - kSpacingIqrFactor * iqr;
    const float upper = q3 + kSpacingIqrFactor * iqr;
    std::vector<float> inliers;
    for (float d : distances) {
        if (d >= lower && d <= upper) inliers.push_back(d);
    }
    SConsoleLine() << "[Point-Spacing] " << label << " distances: removed " << (distances.size() - inliers.size())
                   << " outliers (IQR bounds: [" << lower << ", " << upper << "])";

    // Q1 itself lies inside the bounds, so inliers is never empty.
    const size_t k = inliers.size();
    double sum = 0.0;
    stats.minDist = inliers[0];
    stats.maxDist = inliers[0];
    for (float d : inliers) {
        sum += static_cast<double>(d);
        if (d < stats.minDist) stats.minDist = d;
        if (d > stats.maxDist) stats.maxDist = d;
    }
    stats.mean = static_cast<float>(sum / static_cast<double>(k));
    stats.count = static_cast<int32_t>(k);
    double sumSq = 0.0;
    for (float d : inliers) {
        const double diff = static_cast<double>(d - stats.mean);
        sumSq += diff * diff;
    }
    stats.stdDev = static_cast<float>(std::sqrt(sumSq / static_cast<double>(k)));
    return stats;
}

// The result record from the statistics of both directions; the typical spacing is the larger median.
void FillSpacingResult(const SSpacingStats& rowStats, const SSpacingStats& colStats, SPointSpacingResult& r)
{
    auto copyDirection = [](const SSpacingStats& stats, float& mean, float& median, float& stdDev, int32_t& count,
                            float& minDist, float& maxDist) {
        mean = stats.mean;
        median = stats.median;
        stdDev = stats.stdDev;
        count = stats.count;
        minDist = stats.minDist;
        maxDist = stats.maxDist;
    };
    r.typicalSpacing = colStats.median > rowStats.median ? colStats.median : rowStats.median;
    copyDirection(rowStats, r.rowMean, r.rowMedian, r.rowStdDev, r.rowCount, r.rowMin, r.rowMax);
    copyDirection(colStats, r.colMean, r.colMedian, r.colStdDev, r.colCount, r.colMin, r.colMax);
}

void PrintUniformityGrade(SConsoleLine& report, float cv)
{
    if (cv < kExcellentCv) {
        report << "Excellent (CV=" << cv << ")\n";
    } else if (cv < kGoodCv) {
        report << "Good (CV=" << cv << ")\n";
    } else if (cv < kFairCv) {
        report << "Fair (CV=" << cv << ")\n";
    } else {
        report << "Poor (CV=" << cv << ") - uneven sampling\n";
    }
}

void PrintDirectionBlock(SConsoleLine& report, float median, float mean, float stdDev, float minDist,
                         float maxDist, int32_t count)
{
    report << "    Median spacing:  " << median << " mm\n";
    report << "    Mean spacing:    " << mean << " mm\n";
    report << "    Std deviation:   " << stdDev << " mm\n";
    report << "    Range:           [" << minDist << ", " << maxDist << "] mm\n";
    report << "    Sample count:    " << count << "\n";
}

// The closing report carries its own line breaks and reaches the console in one piece.
void PrintSpacingReport(const SPointSpacingResult& r)
{
    SConsoleLine report(false);
    report << "\n[Point-Spacing] Results:\n";
    report << "  \xE2\x98\x85 Typical spacing (max of row/col): " << r.typicalSpacing << " mm\n";
    report << "\n";
    report << "  Row-wise (same laser line, YZ plane):\n";
    PrintDirectionBlock(report, r.rowMedian, r.rowMean, r.rowStdDev, r.rowMin, r.rowMax, r.rowCount);
    report << "\n";
    report << "  Column-wise (adjacent laser lines, XZ plane):\n";
    PrintDirectionBlock(report, r.colMedian, r.colMean, r.colStdDev, r.colMin, r.colMax, r.colCount);
    if (r.rowCount > 0) {
        report << "  Row uniformity:  ";
        PrintUniformityGrade(report, r.rowStdDev / r.rowMean);
    }
    if (r.colCount > 0) {
        report << "  Column uniformity: ";
        PrintUniformityGrade(report, r.colStdDev / r.colMean);
    }
}

} // namespace

int AnalyzePointSpacing(const SQorvPointXYZ* points, int rows, int cols, SPointSpacingResult* result,
                        int* errCode)
{
    if (!points || rows < 1 || cols < 1 || !result || !errCode) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    SConsoleLine() << "[Point-Spacing] Analyzing " << rows << "x" << cols << " grid...";

    const size_t cellCount = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const size_t stride = static_cast<size_t>(cols);
    auto rowCell = [stride](int r, int c) { return static_cast<size_t>(r) * stride + static_cast<size_t>(c); };
    auto colCell = [stride](int c, int r) { return static_cast<size_t>(r) * stride + static_cast<size_t>(c); };
    auto planeDist = [](float lateral, float dz) { return std::sqrt(lateral * lateral + dz * dz); };
    auto yzDist = [&planeDist](const SQorvPointXYZ& p, const SQorvPointXYZ& prev) {
        return planeDist(p.y - prev.y, p.z - prev.z);
    };
    auto xzDist = [&planeDist](const SQorvPointXYZ& p, const SQorvPointXYZ& prev) {
        return planeDist(p.x - prev.x, p.z - prev.z);
    };

    const std::vector<float> rowDistances = CollectDistances(points, rows, cols, cellCount, rowCell, yzDist);
    SConsoleLine() << "[Point-Spacing] Collected " << rowDistances.size() << " row-wise distances";
    const std::vector<float> colDistances = CollectDistances(points, cols, rows, cellCount, colCell, xzDist);
    SConsoleLine() << "[Point-Spacing] Collected " << colDistances.size() << " column-wise distances";

    if (rowDistances.empty() && colDistances.empty()) {
        // The whole line, its line end included, in one insertion, then the flush of std::endl.
        std::cerr << "[Point-Spacing] Error: No valid distances found\n";
        std::cerr.flush();
        *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }

    const SSpacingStats rowStats = ComputeSpacingStats(rowDistances, "Row");
    const SSpacingStats colStats = ComputeSpacingStats(colDistances, "Column");

    FillSpacingResult(rowStats, colStats, *result);
    PrintSpacingReport(*result);
    *errCode = 0;
    return 0;
}
