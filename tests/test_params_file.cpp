// The params-file reader of the example host, and the scenes the golden test and benchmarks read with it.
#include "params_file.h"
#include "scene_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kSceneParams = "upperAngleThreshold 20\nlowerAngleThreshold -20\nangleNeighborDistance 5\n"
                                 "minDipDepth 5\nminRadius 5\nmaxRadius 80\nexclusionMargin 2\nouterMargin 8\n"
                                 "minSpan 5\nangleSmoothWindow 3\nmaxEccentricity 0.8\nminAngularCoverage 200\n"
                                 "minQualityScore 0.3\nmaxPlaneResidual 10\nmaxAngularGap 150\n"
                                 "minInlierRatio 0.5\nminHoleDepth 0\n";

TEST(ParamsFile, ReadsEveryFieldWithCommentsAndBlankLines)
{
    STalvorParams params{};
    SHoleFilterParams limits{};
    std::string error;
    const std::string text = std::string("# scene values\n\n") + kSceneParams;
    ASSERT_TRUE(ParseParamsText(text, "p", params, limits, error)) << error;
    EXPECT_EQ(params.upperAngleThreshold, 20.0f);
    EXPECT_EQ(params.lowerAngleThreshold, -20.0f);
    EXPECT_EQ(params.exclusionMargin, 2);
    EXPECT_EQ(params.angleSmoothWindow, 3);
    EXPECT_EQ(limits.minInlierRatio, 0.5f);
    EXPECT_EQ(limits.minHoleDepth, 0.0f);
}

TEST(ParamsFile, RejectsBadLinesWithOneLineNamingTheLine)
{
    struct SCase {
        const char* label;
        std::string text;
        std::string expected;
    };
    const std::string full = kSceneParams;
    const SCase cases[] = {
        {"unknown", full + "bogus 1\n", "params file 'p' line 18: unknown field 'bogus'"},
        {"reserved", full + "reserved1 0\n", "params file 'p' line 18: unknown field 'reserved1'"},
        {"repeated", full + "minSpan 4\n", "params file 'p' line 18: field 'minSpan' repeated (first on line 9)"},
        {"no value", "minSpan\n", "params file 'p' line 1: expected \"name value\", got \"minSpan\""},
        {"extra word", "minSpan 4 mm\n", "params file 'p' line 1: expected \"name value\", got \"minSpan 4 mm\""},
        {"not a number", "minSpan four\n", "params file 'p' line 1: field 'minSpan' needs a finite number, got 'four'"},
        {"trailing text", "minSpan 4mm\n", "params file 'p' line 1: field 'minSpan' needs a finite number, got '4mm'"},
        {"not finite", "minSpan inf\n", "params file 'p' line 1: field 'minSpan' needs a finite number, got 'inf'"},
        {"int field", "outerMargin 2.5\n", "params file 'p' line 1: field 'outerMargin' needs an integer, got '2.5'"},
        {"int range", "outerMargin 3000000000\n",
         "params file 'p' line 1: field 'outerMargin' needs an integer, got '3000000000'"},
        {"missing", "minSpan 4\n", "params file 'p': field 'upperAngleThreshold' is missing"},
    };
    for (const SCase& c : cases) {
        STalvorParams params{};
        params.minSpan = 7.0f;
        SHoleFilterParams limits{};
        std::string error;
        EXPECT_FALSE(ParseParamsText(c.text, "p", params, limits, error)) << c.label;
        EXPECT_EQ(error, c.expected) << c.label;
        EXPECT_EQ(params.minSpan, 7.0f) << c.label << ": the records stay unchanged on failure";
    }
}

TEST(ParamsFile, MissingFileIsReported)
{
    STalvorParams params{};
    SHoleFilterParams limits{};
    std::string error;
    EXPECT_FALSE(ReadParamsFile("/nonexistent/x.params", params, limits, error));
    EXPECT_EQ(error.rfind("cannot open params file '/nonexistent/x.params'", 0), 0u) << error;
}

TEST(SceneData, BothScenesLoadWithTheirParameters)
{
    for (const char* name : {"office1", "table_scene_mug_stereo_textured"}) {
        SScene scene;
        std::string error;
        ASSERT_TRUE(LoadScene(name, scene, error)) << error;
        EXPECT_EQ(scene.grid.rows, 480) << name;
        EXPECT_EQ(scene.grid.cols, 640) << name;
        EXPECT_EQ(scene.params.angleSmoothWindow, 3) << name;
    }
}

} // namespace
