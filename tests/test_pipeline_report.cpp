// The text report of PrintDetectionResults.
#include "TalvorLib.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kZeroReport =
    "\n"
    "========== Detection Results ==========\n"
    "Total candidates: 0\n"
    "Filtered out: 0\n"
    "Detected holes: 0\n"
    "\n"
    "No holes detected.\n"
    "=======================================\n";

// The capture has to exist before the report is printed, and the returned string is built before
// the capture is destroyed on leaving the function.
std::string Report(const SMultiHoleResult& result, bool showDetails)
{
    CoutCapture capture;
    PrintDetectionResults(result, showDetails);
    return capture.str();
}

// Centre and radius vary by hole; the other fields are fixed to values that exercise number
// formatting. With six significant digits, -0.0f prints as -0, 2/3 as 0.666667 and 0.000001f as
// 1e-06.
SHoleResult MakeHole(float cx, float cy, float cz, float radius)
{
    SHoleResult hole;
    hole.center[0] = cx;
    hole.center[1] = cy;
    hole.center[2] = cz;
    hole.normal[0] = 0.0f;
    hole.normal[1] = -0.0f;
    hole.normal[2] = 1.0f;
    hole.radius = radius;
    hole.depth = 2.0f / 3.0f;
    hole.eccentricity = 0.000001f;
    hole.radiusVariance = 0.0125f;
    hole.angularSpan = 360.0f;
    hole.qualityScore = 0.95f;
    return hole;
}

TEST(PrintDetectionResults, ZeroedRecordSaysNoHolesWithOrWithoutDetails)
{
    const SMultiHoleResult result{};
    EXPECT_EQ(Report(result, false), kZeroReport);
    EXPECT_EQ(Report(result, true), kZeroReport);
}

// Holes without details, and a hole count without an array even with details: the counters and the closing
// line, nothing else.
TEST(PrintDetectionResults, CountersAndClosingLineOnlyWhenNoDetailsCanPrint)
{
    // The first case passes a real array, so its missing details can only come from the flag. The
    // second has a count of 3 but a null array: the counter line still shows 3, the array must not
    // be read, and the sentence about no holes must not appear.
    SHoleResult holes[2] = {MakeHole(1, 2, 3, 4), MakeHole(5, 6, 7, 8)};
    struct SCase {
        const char* name;
        SMultiHoleResult result;
        bool showDetails;
        const char* counters;
    };
    const SCase cases[] = {
        {"holes without details", {2, holes, 7, 5}, false,
         "Total candidates: 7\n"
         "Filtered out: 5\n"
         "Detected holes: 2\n"},
        {"null hole array with details", {3, nullptr, 4, 1}, true,
         "Total candidates: 4\n"
         "Filtered out: 1\n"
         "Detected holes: 3\n"},
    };
    for (const SCase& testCase : cases) {
        EXPECT_EQ(Report(testCase.result, testCase.showDetails),
                  std::string("\n"
                              "========== Detection Results ==========\n") +
                      testCase.counters + "=======================================\n")
            << testCase.name;
    }
}

TEST(PrintDetectionResults, DetailsPrintOneNineLineBlockPerHoleInOrder)
{
    // The centres sit on both sides of the switch to scientific notation: 0.000123456 still prints
    // in fixed form, while 1e7 prints as 1e+07 because it needs more than six digits.
    SHoleResult holes[2] = {MakeHole(12.5f, -3.0f, 0.000123456f, 2.0f), MakeHole(100.25f, 1e7f, -0.5f, 1.5f)};
    const SMultiHoleResult result{2, holes, 3, 1};
    // Each block follows an empty line and has a heading and eight fields. Numbering starts at 1,
    // and no empty line separates the last block from the closing line.
    EXPECT_EQ(Report(result, true),
              "\n"
              "========== Detection Results ==========\n"
              "Total candidates: 3\n"
              "Filtered out: 1\n"
              "Detected holes: 2\n"
              "\n"
              "--- Hole Details ---\n"
              "\n"
              "Hole #1:\n"
              "  Center:         (12.5, -3, 0.000123456)\n"
              "  Normal:         (0, -0, 1)\n"
              "  Radius:         2 mm\n"
              "  Depth:          0.666667 mm\n"
              "  Eccentricity:   1e-06\n"
              "  RadiusVariance: 0.0125 mm\n"
              "  AngularSpan:    360 deg\n"
              "  QualityScore:   0.95\n"
              "\n"
              "Hole #2:\n"
              "  Center:         (100.25, 1e+07, -0.5)\n"
              "  Normal:         (0, -0, 1)\n"
              "  Radius:         1.5 mm\n"
              "  Depth:          0.666667 mm\n"
              "  Eccentricity:   1e-06\n"
              "  RadiusVariance: 0.0125 mm\n"
              "  AngularSpan:    360 deg\n"
              "  QualityScore:   0.95\n"
              "=======================================\n");
}

} // namespace
