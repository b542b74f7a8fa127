// Height-histogram layer detection and its tilt-aware front end.
#include "analysis/analysis.h"

#include "core/console.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Bin counts from 2^31 up do not fit an int.
constexpr float kMaxBinQuotient = 2147483648.0f;
// A nearly flat cloud has a height variance of at most this share of its lateral variance.
constexpr double kFlatVarianceRatio = 0.1;
// Applied to the bin size by SegmentZLayersTilted when the cloud is nearly flat.
constexpr float kFineBinFactor = 0.5f;

// The argument test shared by both functions; writes kErrInvalidArgs when it fails. Besides the required
// pointers it rejects a minPoints below 1 (a layer without points would have no mean) and a negative or
// NaN mergeDistance (windows of negative width).
bool CheckLayerArgs(const SQorvPointXYZ* points, int count, const SZHistogramParams* params,
                    const std::vector<SZLayer>* layers, int* errCode)
{
    // Without errCode there is nowhere to store a code, so the caller sees only the return value
    // 0.
    if (!errCode) return false;
    if (!points || count < 3 || !params || !layers || params->minPoints < 1 || !(params->mergeDistance >= 0.0f)) {
        *errCode = kErrInvalidArgs;
        return false;
    }
    return true;
}

// Moving average over the bin counters; the mean of each window rounds down.
void SmoothHistogram(std::vector<int>& histogram, int smoothWindow)
{
    const long long nBins = static_cast<long long>(histogram.size());
    // The window reaches half to each side, so an even size acts like the next odd one: 2 and 3
    // both average three bins. The 64-bit type keeps i + half from overflowing with a huge window.
    const long long half = smoothWindow / 2;
    std::vector<int> smoothed(histogram.size());
    for (long long i = 0; i < nBins; ++i) {
        const long long lo = std::max(0LL, i - half);
        const long long hi = std::min(nBins - 1, i + half);
        long long sum = 0;
        for (long long j = lo; j <= hi; ++j) sum += histogram[j];
        // At the ends the window shrinks and the divisor with it. Counters 0, 9, 3 with window 3
        // become 9 / 2 = 4, 12 / 3 = 4 and 12 / 2 = 6.
        smoothed[i] = static_cast<int>(sum / (hi - lo + 1));
    }
    // The averages are built in a second array because later windows still need the unsmoothed
    // counters.
    histogram = std::move(smoothed);
}

// Local maxima of the counters with at least minPoints, in ascending bin order.
std::vector<int> FindPeakBins(const std::vector<int>& h, int minPoints)
{
    const int nBins = static_cast<int>(h.size());
    std::vector<int> peakBins;
    // An end bin has one neighbour only and is compared with that one. At least two bins are
    // required, which the caller ensures by adding 1 to a quotient of at least 1.
    if (h[0] >= minPoints && h[0] > h[1]) peakBins.push_back(0);
    for (int i = 1; i <= nBins - 2; ++i) {
        // Both comparisons are strict, so a plateau yields no peak: in 2, 5, 5, 2 neither 5
        // qualifies.
        if (h[i] > h[i - 1] && h[i] > h[i + 1] && h[i] >= minPoints) peakBins.push_back(i);
    }
    if (h[nBins - 1] >= minPoints && h[nBins - 1] > h[nBins - 2]) peakBins.push_back(nBins - 1);
    return peakBins;
}

// Chains peaks whose step from the previous member is at most m bins; each chain keeps its highest peak
// (the lowest bin on a tie).
std::vector<int> MergePeakBins(const std::vector<int>& peakBins, const std::vector<int>& h, long long m)
{
    std::vector<int> mergedPeakBins;
    size_t i = 0;
    while (i < peakBins.size()) {
        int maxBin = peakBins[i];
        int lastBin = peakBins[i];
        ++i;
        // The step is measured from the last member, not from the highest, so chains can grow
        // longer than m: peaks at bins 10, 14 and 18 with m = 4 become one.
        while (i < peakBins.size() && static_cast<long long>(peakBins[i]) - lastBin <= m) {
            if (h[peakBins[i]] > h[maxBin]) maxBin = peakBins[i];
            lastBin = peakBins[i];
            ++i;
        }
        mergedPeakBins.push_back(maxBin);
    }
    return mergedPeakBins;
}

// Height range and count of the valid points.
struct SZRange {
    float minZ = std::numeric_limits<float>::max();
    float maxZ = -std::numeric_limits<float>::max();
    int nValid = 0;
};

SZRange ScanZRange(const SQorvPointXYZ* points, int count)
{
    SZRange range;
    for (int i = 0; i < count; ++i) {
        if (!IsValidPoint(points[i])) continue;
        const float z = points[i].z;
        if (z < range.minZ) range.minZ = z;
        if (z > range.maxZ) range.maxZ = z;
        ++range.nValid;
    }
    return range;
}

// Number of bins over the range, or 0 when the quotient is not finite, below 1 or too large for an int
// (binSize 0, negative or NaN, or a single height): all points then lie in one layer.
int CountBins(const SZRange& range, float binSize)
{
    const float binQuotient = std::ceil((range.maxZ - range.minZ) / binSize);
    const bool usable = std::isfinite(binQuotient) && binQuotient >= 1.0f && binQuotient < kMaxBinQuotient;
    return usable ? static_cast<int>(binQuotient) + 1 : 0;
}

// The bin counters and, per bin, the ascending input positions of its valid points.
struct SZHistogram {
    std::vector<int> counts;
    std::vector<std::vector<int>> pointIndices;
};

SZHistogram BuildHistogram(const SQorvPointXYZ* points, int count, float minZ, float binSize, int nBins)
{
    SZHistogram histogram;
    histogram.counts.assign(nBins, 0);
    histogram.pointIndices.resize(nBins);
    for (int i = 0; i < count; ++i) {
        if (!IsValidPoint(points[i])) continue;
        int bin = static_cast<int>((points[i].z - minZ) / binSize);
        if (bin >= nBins) bin = nBins - 1;
        if (bin < 0) bin = 0;
        ++histogram.counts[bin];
        histogram.pointIndices[bin].push_back(i);
    }
    return histogram;
}

// Merge distance in bins; any value of twice the bin count or more merges and covers like an endless one.
long long MergeBins(float mergeDistance, float binSize, int nBins)
{
    const float mergeQuotient = mergeDistance / binSize;
    const long long maxMerge = 2LL * nBins;
    return mergeQuotient >= static_cast<float>(maxMerge) ? maxMerge : static_cast<long long>(mergeQuotient);
}

// One layer per merged peak from the points of the bins within m / 2 of it; a layer of fewer than minPoints
// points is dropped. Prints one line per kept layer.
void CollectLayers(const SQorvPointXYZ* points, const SZHistogram& histogram, const std::vector<int>& peaks,
                   long long m, float minZ, float binSize, int minPoints, std::vector<SZLayer>& layers)
{
    const int nBins = static_cast<int>(histogram.counts.size());
    for (int p : peaks) {
        SZLayer peak;
        const int lo = static_cast<int>(std::max(0LL, p - m / 2));
        const int hi = static_cast<int>(std::min(static_cast<long long>(nBins - 1), p + m / 2));
        peak.zLow = minZ + static_cast<float>(lo) * binSize;
        peak.zHigh = minZ + static_cast<float>(hi + 1) * binSize;
        float sumZ = 0.0f;
        for (int bin = lo; bin <= hi; ++bin) {
            for (int idx : histogram.pointIndices[bin]) {
                peak.indices.push_back(idx);
                sumZ += points[idx].z;
            }
        }
        peak.pointCount = static_cast<int>(peak.indices.size());
        if (peak.pointCount < minPoints) continue;
        peak.meanZ = sumZ / static_cast<float>(peak.pointCount);
        layers.push_back(peak);
        SConsoleLine() << "  Peak " << layers.size() << ": Z=" << peak.meanZ << " (" << peak.zLow << " - "
                       << peak.zHigh << ")" << ", points=" << peak.pointCount;
    }
}

// Population variance of the valid points' heights and the sum of their x and y variances, all in double.
// False when fewer than minPoints points are valid.
bool ComputeSpreads(const SQorvPointXYZ* points, int count, int minPoints, double& zVar, double& xyVar)
{
    double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
    int nValid = 0;
    for (int i = 0; i < count; ++i) {
        if (!IsValidPoint(points[i])) continue;
        sumX += static_cast<double>(points[i].x);
        sumY += static_cast<double>(points[i].y);
        sumZ += static_cast<double>(points[i].z);
        ++nValid;
    }
    if (nValid < minPoints) return false;

    const double meanX = sumX / nValid;
    const double meanY = sumY / nValid;
    const double meanZ = sumZ / nValid;
    double sxx = 0.0, syy = 0.0, szz = 0.0;
    for (int i = 0; i < count; ++i) {
        if (!IsValidPoint(points[i])) continue;
        const double dx = static_cast<double>(points[i].x) - meanX;
        const double dy = static_cast<double>(points[i].y) - meanY;
        const double dz = static_cast<double>(points[i].z) - meanZ;
        sxx += dx * dx;
        syy += dy * dy;
        szz += dz * dz;
    }
    zVar = szz / nValid;
    xyVar = (sxx + syy) / nValid;
    return true;
}

} // namespace

SZLayer::SZLayer(SZLayer&& other) noexcept
    : meanZ(other.meanZ), pointCount(other.pointCount), zLow(other.zLow), zHigh(other.zHigh),
      indices(std::move(other.indices))
{
    // A moved-from vector has unspecified content, so clearing it guarantees that the source holds
    // no indices. Its scalar fields, pointCount included, keep their values.
    other.indices.clear();
}

SZLayer& SZLayer::operator=(SZLayer&& other) noexcept
{
    // Without this test a self-assignment would reach the clear below and lose the layer's own
    // indices.
    if (this != &other) {
        meanZ = other.meanZ;
        pointCount = other.pointCount;
        zLow = other.zLow;
        zHigh = other.zHigh;
        indices = std::move(other.indices);
        other.indices.clear();
    }
    return *this;
}

bool CompareZLayersByMeanZ(const SZLayer& a, const SZLayer& b) { return a.meanZ < b.meanZ; }

int SegmentZLayersByHistogram(const SQorvPointXYZ* points, int count, const SZHistogramParams* params,
                              std::vector<SZLayer>* layers, int* errCode)
{
    if (!CheckLayerArgs(points, count, params, layers, errCode)) return 0;
    layers->clear();

    const SZRange range = ScanZRange(points, count);
    if (range.nValid < params->minPoints) {
        *errCode = kErrInvalidArgs;
        return 0;
    }
    SConsoleLine() << "[Z-Histogram] Z range: [" << range.minZ << ", " << range.maxZ
                   << "], valid points: " << range.nValid;

    const float binSize = params->binSize;
    const int nBins = CountBins(range, binSize);
    if (nBins == 0) {
        SConsoleLine() << "[Z-Histogram] All points in same Z layer";
        *errCode = kErrNothingFound;
        return 0;
    }

    SZHistogram histogram = BuildHistogram(points, count, range.minZ, binSize, nBins);
    if (params->smoothWindow > 1) SmoothHistogram(histogram.counts, params->smoothWindow);

    const std::vector<int> peakBins = FindPeakBins(histogram.counts, params->minPoints);
    SConsoleLine() << "[Z-Histogram] Found " << peakBins.size() << " initial peaks";
    if (peakBins.empty()) {
        *errCode = kErrNothingFound;
        return 0;
    }

    const long long m = MergeBins(params->mergeDistance, binSize, nBins);
    const std::vector<int> mergedPeakBins = MergePeakBins(peakBins, histogram.counts, m);
    SConsoleLine() << "[Z-Histogram] After merging: " << mergedPeakBins.size() << " peaks";

    CollectLayers(points, histogram, mergedPeakBins, m, range.minZ, binSize, params->minPoints, *layers);
    std::sort(layers->begin(), layers->end(), CompareZLayersByMeanZ);
    *errCode = 0;
    return static_cast<int>(layers->size());
}

int SegmentZLayersTilted(const SQorvPointXYZ* points, int count, const SZHistogramParams* params,
                         std::vector<SZLayer>* layers, int* errCode)
{
    if (!CheckLayerArgs(points, count, params, layers, errCode)) return 0;
    layers->clear();

    double zVar = 0.0;
    double xyVar = 0.0;
    if (!ComputeSpreads(points, count, params->minPoints, zVar, xyVar)) {
        *errCode = kErrInvalidArgs;
        return 0;
    }
    SConsoleLine() << "[Tilted-Histogram] Z variance: " << zVar << ", XY variance: " << xyVar;

    if (zVar > kFlatVarianceRatio * xyVar) {
        SConsoleLine() << "[Tilted-Histogram] Using standard Z-histogram";
        return SegmentZLayersByHistogram(points, count, params, layers, errCode);
    }

    SConsoleLine() << "[Tilted-Histogram] Planes are nearly horizontal, using fine-grained segmentation";
    SZHistogramParams fineParams = *params;
    fineParams.binSize = params->binSize * kFineBinFactor;
    // max(1, smoothWindow - 1), written so that the subtraction cannot overflow
    fineParams.smoothWindow = params->smoothWindow <= 1 ? 1 : params->smoothWindow - 1;
    return SegmentZLayersByHistogram(points, count, &fineParams, layers, errCode);
}
