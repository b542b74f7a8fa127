// Height fluctuation statistics: first statistics, the three outlier rules, the fallback and the report.
#include "analysis/analysis.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// One valid point per height; x keeps every point away from the zero point.
std::vector<SQorvPointXYZ> MakeHeights(const std::vector<float>& heights)
{
    std::vector<SQorvPointXYZ> cloud;
    for (size_t i = 0; i < heights.size(); ++i) cloud.push_back(MakePoint(1.0f + static_cast<float>(i), 2.0f, heights[i]));
    return cloud;
}

// Both ends are included, so Range(1, 20) gives 20 values with value v at index v - 1. The
// percentile bounds expected below are read off that relation.
std::vector<float> Range(int first, int last)
{
    std::vector<float> values;
    for (int v = first; v <= last; ++v) values.push_back(static_cast<float>(v));
    return values;
}

// The codes the tests use are 0 for the sigma rule, 1 for the IQR rule and 2 for the percentile
// rule; the other fields keep their defaults.
SZFluctuationParams WithMethod(int method)
{
    SZFluctuationParams params;
    params.outlierMethod = method;
    return params;
}

// The start value -99 marks a field as unwritten. A successful call has to store 0 in errCode
// itself, so one that forgets to do so cannot pass for a success.
struct SFluctuationRun {
    int result = -99;
    int errCode = -99;
    SZFluctuationResult stats{};
    std::string out;
};

// The capture has to exist before the call and be read before it goes out of scope. Assertions run
// on the copied text after the helper has returned, when the capture has already ended.
SFluctuationRun RunFluctuation(const std::vector<SQorvPointXYZ>& cloud, const SZFluctuationParams& params)
{
    SFluctuationRun run;
    CoutCapture capture;
    run.result = ComputeZFluctuation(cloud.data(), static_cast<int>(cloud.size()), &params, &run.stats, &run.errCode);
    run.out = capture.str();
    return run;
}

// The comparison is byte for byte, which is stricter than comparing floats: -0 differs from 0, and
// a NaN equals an identical NaN. That also lets it compare records filled with an arbitrary byte
// pattern.
bool SameRecord(const SZFluctuationResult& a, const SZFluctuationResult& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

TEST(ZFluctuation, IqrRuleRemovesTheFarValueAndReportsWordForWord)
{
    // The sum is 128, so the mean is 16. Quartiles are sorted elements 8/4 = 2 and 24/4 = 6, the
    // values 3 and 7, so the IQR is 4 and the bounds are 3 - 6 = -3 and 7 + 6 = 13. Only 100 falls
    // outside. The kept values 1 to 7 have mean 4 and variance 28/7 = 4; the deviation divides by
    // n, not by n - 1.
    const std::vector<SQorvPointXYZ> cloud = MakeHeights({1, 2, 3, 4, 5, 6, 7, 100});
    const SFluctuationRun run = RunFluctuation(cloud, SZFluctuationParams());

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.errCode, 0);
    // The whole text is compared, so spacing, line order and number format are all part of the
    // contract. The first block describes all eight values, the second only the seven kept ones.
    const std::string expected = "[Z-Fluctuation] Total valid points: 8\n"
                                 "[Z-Fluctuation] Initial stats: mean=16, stdDev=31.8041, median=4.5, IQR=4\n"
                                 "[Z-Fluctuation] Using IQR method (bounds=[-3, 13])\n"
                                 "[Z-Fluctuation] Detected 1 outliers (12.5%)\n"
                                 "\n[Z-Fluctuation] Final Statistics (after outlier removal):\n"
                                 "  Mean Z:        4 mm\n"
                                 "  Std Dev:       2 mm\n"
                                 "  Median Z:      4 mm\n"
                                 "  Z Range:       [1, 7] mm\n"
                                 "  Z Span:        6 mm\n"
                                 "  IQR:           4 mm\n"
                                 "  Valid Points:  7\n"
                                 "  Outliers:      1 (12.5%)\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_FLOAT_EQ(run.stats.meanZ, 4.0f);
    EXPECT_FLOAT_EQ(run.stats.stdDevZ, 2.0f);
    EXPECT_FLOAT_EQ(run.stats.minZ, 1.0f);
    EXPECT_FLOAT_EQ(run.stats.maxZ, 7.0f);
    EXPECT_FLOAT_EQ(run.stats.spanZ, 6.0f);
    EXPECT_EQ(run.stats.validPoints, 7);
    EXPECT_EQ(run.stats.outlierCount, 1);
    EXPECT_FLOAT_EQ(run.stats.outlierRatio, 0.125f);
    EXPECT_FLOAT_EQ(run.stats.medianZ, 4.0f); // odd count: the middle element
    EXPECT_FLOAT_EQ(run.stats.iqrZ, 4.0f);    // elements 7/4 = 1 and 21/4 = 5 of the kept values
}

TEST(ZFluctuation, DefaultRunsTheIqrRule)
{
    // The trailing 2.5 breaks the ascending order, so both calls have to sort the heights before
    // they take quartiles. Sorted elements 2 and 6 are 2.5 and 6, which puts the upper bound at 6
    // + 5.25 = 11.25 and removes 100.
    const std::vector<SQorvPointXYZ> cloud = MakeHeights({1, 2, 3, 4, 5, 6, 7, 100, 2.5f});
    SZFluctuationParams iqr;
    iqr.outlierMethod = 1;
    iqr.iqrFactor = 1.5f;
    const SFluctuationRun viaParams = RunFluctuation(cloud, iqr);

    SFluctuationRun viaDefault;
    {
        // The inner block ends this capture before the assertions run. The parameter run above has
        // already finished its own capture, so the two do not overlap.
        CoutCapture capture;
        viaDefault.result = ComputeZFluctuationDefault(cloud.data(), static_cast<int>(cloud.size()), &viaDefault.stats,
                                                       &viaDefault.errCode);
        viaDefault.out = capture.str();
    }
    EXPECT_EQ(viaDefault.result, 0);
    EXPECT_EQ(viaDefault.errCode, 0);
    EXPECT_EQ(viaDefault.out, viaParams.out);
    EXPECT_TRUE(SameRecord(viaDefault.stats, viaParams.stats));
}

TEST(ZFluctuation, DefaultParameters)
{
    // Exact comparison is fine here because 1.5, 3, 5 and 95 all have exact float representations.
    // Tests that pass a default-constructed parameter set depend on these values.
    const SZFluctuationParams params;
    EXPECT_EQ(params.outlierMethod, 1);
    EXPECT_EQ(params.sigmaFactor, 3.0f);
    EXPECT_EQ(params.iqrFactor, 1.5f);
    EXPECT_EQ(params.lowPercentile, 5.0f);
    EXPECT_EQ(params.highPercentile, 95.0f);
}

TEST(ZFluctuation, QuartilesOfFourValuesAreElementsOneAndThree)
{
    // Sorted, the values are 1, 2, 3, 10. Elements 4/4 = 1 and 12/4 = 3 are 2 and 10, giving IQR 8
    // and bounds -10 and 22, so nothing is removed. The squared deviations add up to 50, and the
    // root of 50/4 is 3.53553.
    const SFluctuationRun run = RunFluctuation(MakeHeights({10, 1, 3, 2}), SZFluctuationParams());
    EXPECT_NE(run.out.find("Initial stats: mean=4, stdDev=3.53553, median=2.5, IQR=8\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.stats.outlierCount, 0);
    EXPECT_FLOAT_EQ(run.stats.iqrZ, 8.0f);
    EXPECT_FLOAT_EQ(run.stats.medianZ, 2.5f); // even count: mean of the two middle values
}

TEST(ZFluctuation, EqualValuesStayUnderEveryRule)
{
    // With no spread, both rules shrink to a single point: IQR bounds [5, 5] and a sigma threshold
    // of 3 * 0 = 0. The values survive only because a value on the limit counts as an inlier; a
    // strict comparison would reject all ten.
    const std::vector<SQorvPointXYZ> cloud = MakeHeights(std::vector<float>(10, 5.0f));
    const SFluctuationRun iqr = RunFluctuation(cloud, WithMethod(1));
    EXPECT_NE(iqr.out.find("[Z-Fluctuation] Using IQR method (bounds=[5, 5])\n"), std::string::npos) << iqr.out;
    EXPECT_EQ(iqr.stats.validPoints, 10);
    EXPECT_FLOAT_EQ(iqr.stats.stdDevZ, 0.0f);
    EXPECT_FLOAT_EQ(iqr.stats.iqrZ, 0.0f);

    const SFluctuationRun sigma = RunFluctuation(cloud, WithMethod(0));
    EXPECT_NE(sigma.out.find("[Z-Fluctuation] Using 3-sigma method (threshold=0)\n"), std::string::npos)
        << sigma.out;
    EXPECT_EQ(sigma.stats.validPoints, 10);
    EXPECT_EQ(sigma.stats.outlierCount, 0);
}

TEST(ZFluctuation, SigmaRuleKeepsValuesAtTheThresholdAndFallsBackWhenTooFewRemain)
{
    // Mean 0, deviation 1: every value lies exactly one deviation away.
    const std::vector<SQorvPointXYZ> cloud = MakeHeights({-1, 1, -1, 1});
    // The threshold is factor times deviation, 1 * 1, and each value is exactly that far from the
    // mean. The printed name stays "3-sigma" whatever factor is set.
    SZFluctuationParams atThreshold = WithMethod(0);
    atThreshold.sigmaFactor = 1.0f;
    const SFluctuationRun kept = RunFluctuation(cloud, atThreshold);
    EXPECT_NE(kept.out.find("[Z-Fluctuation] Using 3-sigma method (threshold=1)\n"
                            "[Z-Fluctuation] Detected 0 outliers (0%)\n"),
              std::string::npos)
        << kept.out;
    EXPECT_EQ(kept.stats.validPoints, 4);

    SZFluctuationParams tight = WithMethod(0);
    tight.sigmaFactor = 0.5f;
    // At threshold 0.5 all four values are rejected, leaving nothing to compute from, so the call
    // returns to the full set and still succeeds. The "Detected 4" line is printed before that
    // step, while the record and final report show 0 outliers.
    const SFluctuationRun fallback = RunFluctuation(cloud, tight);
    EXPECT_EQ(fallback.result, 0);
    EXPECT_NE(fallback.out.find("[Z-Fluctuation] Using 3-sigma method (threshold=0.5)\n"
                                "[Z-Fluctuation] Detected 4 outliers (100%)\n"
                                "[Z-Fluctuation] Warning: Too few inliers, using all points\n"),
              std::string::npos)
        << fallback.out;
    EXPECT_EQ(fallback.stats.validPoints, 4);
    EXPECT_EQ(fallback.stats.outlierCount, 0);
    EXPECT_FLOAT_EQ(fallback.stats.outlierRatio, 0.0f);
    EXPECT_FLOAT_EQ(fallback.stats.minZ, -1.0f);
    EXPECT_FLOAT_EQ(fallback.stats.maxZ, 1.0f);
    EXPECT_NE(fallback.out.find("  Outliers:      0 (0%)\n"), std::string::npos);
}

TEST(ZFluctuation, PercentileIndicesTruncateInSinglePrecision)
{
    // n = 20: indices 1 and 19 (0.95 * 20 is 19.0 in float); n = 100: indices 5 and 95.
    const SFluctuationRun twenty = RunFluctuation(MakeHeights(Range(1, 20)), WithMethod(2));
    EXPECT_NE(twenty.out.find("[Z-Fluctuation] Using Percentile method (bounds=[2, 20])\n"
                              "[Z-Fluctuation] Detected 1 outliers (5%)\n"),
              std::string::npos)
        << twenty.out;
    EXPECT_EQ(twenty.stats.validPoints, 19);
    EXPECT_FLOAT_EQ(twenty.stats.minZ, 2.0f);

    // Indices 5 and 95 hold 6 and 96. Below lie 1 to 5 and above lie 97 to 100, so 5 + 4 = 9
    // values go. The count is uneven because the indices start at 0.
    const SFluctuationRun hundred = RunFluctuation(MakeHeights(Range(1, 100)), WithMethod(2));
    EXPECT_NE(hundred.out.find("[Z-Fluctuation] Using Percentile method (bounds=[6, 96])\n"), std::string::npos)
        << hundred.out;
    EXPECT_EQ(hundred.stats.outlierCount, 9);
    EXPECT_EQ(hundred.stats.validPoints, 91);
}

TEST(ZFluctuation, UnknownMethodAppliesNoRule)
{
    const std::vector<SQorvPointXYZ> cloud = MakeHeights({1, 2, 3, 4, 5, 6, 7, 100});
    // An unknown code is no error: all values are kept and the final statistics equal the initial
    // ones. The expected head also fixes that no "Using" line appears between the initial
    // statistics and the outlier count.
    const SFluctuationRun run = RunFluctuation(cloud, WithMethod(7));
    const std::string expectedHead = "[Z-Fluctuation] Total valid points: 8\n"
                                     "[Z-Fluctuation] Initial stats: mean=16, stdDev=31.8041, median=4.5, IQR=4\n"
                                     "[Z-Fluctuation] Detected 0 outliers (0%)\n"
                                     "\n[Z-Fluctuation] Final Statistics (after outlier removal):\n"
                                     "  Mean Z:        16 mm\n"
                                     "  Std Dev:       31.8041 mm\n"
                                     "  Median Z:      4.5 mm\n";
    EXPECT_EQ(run.out.substr(0, expectedHead.size()), expectedHead);
    EXPECT_EQ(run.stats.validPoints, 8);
    EXPECT_FLOAT_EQ(run.stats.iqrZ, 4.0f);
}

TEST(ZFluctuation, OutlierRatioIsOverAllValidValues)
{
    // Of 100 values, elements 25 and 75 are 26 and 76, so the upper bound is 76 + 1.5 * 50 = 151
    // and the five 1000s are removed. The ratio is 5/100 = 0.05; dividing by the 95 kept values
    // would give about 0.053.
    std::vector<float> heights = Range(1, 95);
    for (int i = 0; i < 5; ++i) heights.push_back(1000.0f);
    const SFluctuationRun run = RunFluctuation(MakeHeights(heights), SZFluctuationParams());
    EXPECT_EQ(run.stats.validPoints, 95);
    EXPECT_EQ(run.stats.outlierCount, 5);
    EXPECT_FLOAT_EQ(run.stats.outlierRatio, 0.05f);
    EXPECT_NE(run.out.find("[Z-Fluctuation] Detected 5 outliers (5%)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Outliers:      5 (5%)\n"), std::string::npos) << run.out;
    EXPECT_FLOAT_EQ(run.stats.maxZ, 95.0f);
}

TEST(ZFluctuation, FailuresReturnMinusOneSilentlyAndLeaveTheRecord)
{
    // The count of 100 is large enough, so the refusal has to come from counting usable points.
    // The infinite height must not count as a third one.
    std::vector<SQorvPointXYZ> twoValid(100, ZeroPoint());
    twoValid[10] = MakePoint(1, 1, 1);
    twoValid[50] = MakePoint(2, 1, 3);
    twoValid[60] = MakePoint(3, 1, std::numeric_limits<float>::infinity());
    const std::vector<SQorvPointXYZ> cloud = MakeHeights({1, 2, 3, 4, 5});
    const SZFluctuationParams defaults;

    // A percentile of 100 would give index 5 in a list of five, one past the end. NaN needs its
    // own case because it compares false with both limits, so a check that looks only for values
    // outside them would let it pass.
    SZFluctuationParams highPercentile = WithMethod(2);
    highPercentile.highPercentile = 100.0f;
    SZFluctuationParams negativePercentile = WithMethod(2);
    negativePercentile.lowPercentile = -1.0f;
    SZFluctuationParams nanPercentile = WithMethod(2);
    nanPercentile.lowPercentile = std::numeric_limits<float>::quiet_NaN();

    struct SCase {
        const char* name;
        const SQorvPointXYZ* points;
        int count;
        const SZFluctuationParams* params;
        bool nullResult;
    };
    const SCase cases[] = {
        {"null points", nullptr, 5, &defaults, false},
        {"count 2", cloud.data(), 2, &defaults, false},
        {"two valid of 100", twoValid.data(), 100, &defaults, false},
        {"null params", cloud.data(), 5, nullptr, false},
        {"null result", cloud.data(), 5, &defaults, true},
        {"percentile 100", cloud.data(), 5, &highPercentile, false},
        {"percentile -1", cloud.data(), 5, &negativePercentile, false},
        {"percentile NaN", cloud.data(), 5, &nanPercentile, false},
    };
    for (const SCase& c : cases) {
        // The 0x5A pattern makes a write of zeros or defaults visible, which a zeroed record would
        // hide. errCode starts at the success value, so the error code has to be stored by the
        // call.
        SZFluctuationResult stats;
        std::memset(&stats, 0x5A, sizeof(stats));
        SZFluctuationResult before = stats;
        int errCode = 0;
        CoutCapture capture;
        EXPECT_EQ(ComputeZFluctuation(c.points, c.count, c.params, c.nullResult ? nullptr : &stats, &errCode),
                  kErrInvalidArgs)
            << c.name;
        EXPECT_EQ(errCode, kErrInvalidArgs) << c.name;
        EXPECT_TRUE(SameRecord(stats, before)) << c.name;
        EXPECT_EQ(capture.str(), "") << c.name;
    }

    SZFluctuationResult stats{};
    CoutCapture capture;
    // Without errCode the return value is the only signal. The second call also has too small a
    // count, so no refusal path may write through the null pointer.
    EXPECT_EQ(ComputeZFluctuation(cloud.data(), 5, &defaults, &stats, nullptr), kErrInvalidArgs);
    EXPECT_EQ(ComputeZFluctuationDefault(cloud.data(), 2, &stats, nullptr), kErrInvalidArgs);
    EXPECT_EQ(capture.str(), "");
}

TEST(ZFluctuation, PercentileLimitsApplyOnlyToThePercentileRule)
{
    // The value 250 would be refused under method 2 but is ignored here, since the IQR rule does
    // not read it.
    SZFluctuationParams params = WithMethod(1);
    params.highPercentile = 250.0f;
    const SFluctuationRun run = RunFluctuation(MakeHeights({1, 2, 3, 4, 5}), params);
    EXPECT_EQ(run.result, 0);

    // The largest percentile below 100 still indexes inside the list.
    SZFluctuationParams nearHundred = WithMethod(2);
    nearHundred.lowPercentile = 0.0f;
    // The bounds [1, 5] are elements 0 and 4 of five values. The upper index has to truncate to 4
    // even this close to 100; rounding it up to 5 would read past the end.
    nearHundred.highPercentile = std::nextafter(100.0f, 0.0f);
    const SFluctuationRun edge = RunFluctuation(MakeHeights({1, 2, 3, 4, 5}), nearHundred);
    EXPECT_EQ(edge.result, 0);
    EXPECT_NE(edge.out.find("(bounds=[1, 5])"), std::string::npos) << edge.out;
    EXPECT_EQ(edge.stats.validPoints, 5);
}
