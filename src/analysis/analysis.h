// Cloud analysis utilities: height histograms, height statistics, point spacing and neighbour height
// differences. None of them is called by the detection.
#ifndef TALVOR_ANALYSIS_H
#define TALVOR_ANALYSIS_H

#include "core/core.h"

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------------------
// Order statistics of a sorted, non-empty list

// The middle value, or the mean of the two middle values for an even count.
float MedianOfSorted(const std::vector<float>& sorted);

// The values at positions n / 4 and 3n / 4 (rounded down) of the n sorted values.
float LowerQuartileOfSorted(const std::vector<float>& sorted);
float UpperQuartileOfSorted(const std::vector<float>& sorted);

// ---------------------------------------------------------------------------------------------------------
// Height-histogram layer detection

// Parameters of the layer detection, filled by the caller.
struct SZHistogramParams {
    float binSize;       // mm: width of one histogram bin
    int minPoints;       // least valid points, least peak counter, least points of a layer (at least 1)
    int32_t reserved;    // never read
    float mergeDistance; // mm: peaks this close chain into one group; half of it bounds a layer's bin window
    int smoothWindow;    // bins: moving-average width, 1 or less for none
};

// One height layer; owns its index list.
struct SZLayer {
    float meanZ;      // mm
    int pointCount;   // length of indices
    float zLow;       // mm: lower edge of the bin window
    float zHigh;      // mm: upper edge of the bin window
    std::vector<int> indices; // input positions, bin by bin upward, ascending within a bin

    // The detector sets the four numbers before it keeps a layer.
    SZLayer() {}
    SZLayer(const SZLayer& other) = default;
    SZLayer(SZLayer&& other) noexcept;
    SZLayer& operator=(SZLayer&& other) noexcept;
    ~SZLayer() = default;
};

// Sort order of the layers: ascending mean height.
bool CompareZLayersByMeanZ(const SZLayer& a, const SZLayer& b);

// Splits the valid points into height layers from the peaks of a z histogram. Returns the number of layers
// (0 on every failure); errCode receives 0, kErrInvalidArgs or kErrNothingFound.
int SegmentZLayersByHistogram(const SQorvPointXYZ* points, int count, const SZHistogramParams* params,
                              std::vector<SZLayer>* layers, int* errCode);

// Front end of the layer detection: a nearly flat cloud is binned twice as finely with a narrower smoothing
// window. Returns and reports what the histogram gives, or 0 with kErrInvalidArgs for its own failures.
int SegmentZLayersTilted(const SQorvPointXYZ* points, int count, const SZHistogramParams* params,
                         std::vector<SZLayer>* layers, int* errCode);

// ---------------------------------------------------------------------------------------------------------
// Height fluctuation statistics

// Outlier rule selector of SZFluctuationParams::outlierMethod; any other value applies no rule.
constexpr int32_t kZOutlierSigma = 0;
constexpr int32_t kZOutlierIqr = 1;
constexpr int32_t kZOutlierPercentile = 2;

struct SZFluctuationParams {
    int32_t outlierMethod; // kZOutlierSigma, kZOutlierIqr or kZOutlierPercentile
    float sigmaFactor;     // sigma rule: standard deviations from the mean
    float iqrFactor;       // IQR rule: interquartile ranges beyond the quartiles
    float lowPercentile;   // percentile rule, in [0, 100)
    float highPercentile;  // percentile rule, in [0, 100)

    SZFluctuationParams()
        : outlierMethod(kZOutlierIqr), sigmaFactor(3.0f), iqrFactor(1.5f), lowPercentile(5.0f),
          highPercentile(95.0f) {}
};

struct SZFluctuationResult {
    float meanZ;        // mm
    float stdDevZ;      // mm, population deviation
    float minZ;         // mm
    float maxZ;         // mm
    float spanZ;        // mm
    int32_t validPoints;  // values used
    int32_t outlierCount; // values removed
    float outlierRatio;   // outlierCount / all valid values
    float medianZ;      // mm
    float iqrZ;         // mm
};

// Height statistics of the valid points after outlier removal, with progress lines and a closing report.
// Returns 0, or kErrInvalidArgs for bad arguments or fewer than 3 valid points.
int ComputeZFluctuation(const SQorvPointXYZ* points, int count, const SZFluctuationParams* params,
                        SZFluctuationResult* result, int* errCode);

// ComputeZFluctuation with the default parameters (the IQR rule).
int ComputeZFluctuationDefault(const SQorvPointXYZ* points, int count, SZFluctuationResult* result, int* errCode);

// ---------------------------------------------------------------------------------------------------------
// Point spacing analysis

struct SPointSpacingResult {
    float typicalSpacing; // mm: the larger of the two medians
    float rowMean;
    float colMean;
    float rowMedian;
    float colMedian;
    float rowStdDev;
    float colStdDev;
    int32_t rowCount;
    int32_t colCount;
    float rowMin;
    float rowMax;
    float colMin;
    float colMax;
};

// Spacing of neighbouring valid points along grid rows (y-z plane) and columns (x-z plane), with progress
// lines and a closing report. Returns 0, or kErrInvalidArgs for bad arguments or no distance at all.
int AnalyzePointSpacing(const SQorvPointXYZ* points, int rows, int cols, SPointSpacingResult* result,
                        int* errCode);

// ---------------------------------------------------------------------------------------------------------
// Neighbour height-difference statistics

struct SNeighborDzStats {
    float meanDz;   // mm
    float medianDz; // mm
    float stdDevDz; // mm, population deviation
    float minDz;    // mm
    float maxDz;    // mm
    float rangeDz;  // mm
    int32_t count;        // kept steps
    int32_t outlierCount; // removed steps
    float outlierRatio;   // outlierCount / all collected steps
};

// Statistics of the height steps between consecutive valid points of each grid row. Prints nothing.
// Returns 0, or kErrInvalidArgs for bad arguments or fewer than 3 steps.
int ComputeNeighborDzStats(const SQorvPointXYZ* points, int rows, int cols, SNeighborDzStats* result,
                           int* errCode);

#endif // TALVOR_ANALYSIS_H
