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
    // Exact comparison of floats works here because 20, -20, 0.5 and 0 have exact binary forms.
    EXPECT_EQ(params.upperAngleThreshold, 20.0f);
    EXPECT_EQ(params.lowerAngleThreshold, -20.0f);
    EXPECT_EQ(params.exclusionMargin, 2);
    EXPECT_EQ(params.angleSmoothWindow, 3);
    EXPECT_EQ(limits.minInlierRatio, 0.5f);
    EXPECT_EQ(limits.minHoleDepth, 0.0f);
}

// The scene's text with one of its lines (given without its newline) replaced by the given text.
std::string SceneParamsWith(const std::string& original, const std::string& replacement)
{
    std::string text = kSceneParams;
    // The newline in the search makes the match run to the end of a line: "maxRadius 8" would not
    // match inside "maxRadius 80". Only original.size() characters are replaced, so the newline
    // stays and the replacement needs none of its own. A line that is not in the scene text makes
    // find return npos, and replace then throws std::out_of_range.
    return text.replace(text.find(original + "\n"), original.size(), replacement);
}

// The text with CRLF line ends.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(ParamsFile, CommentsAfterAValueAndALeadingByteOrderMarkAreSkipped)
{
    struct SCase {
        const char* label;
        std::string text;
        float minRadius;
        int32_t outerMargin;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Each row gives both fields, and the one its text leaves alone keeps the scene's value, 5 or
    // 8. The indented comment holds "minRadius 9" ahead of the real "minRadius 4.5", so reading it
    // as a field would make minRadius appear twice.
    const SCase cases[] = {
        {"comment after the value", SceneParamsWith("minRadius 5", "minRadius 4.5 # mm"), 4.5f, 8},
        {"comment right after the value", SceneParamsWith("minRadius 5", "minRadius 4.5#mm"), 4.5f, 8},
        {"comment after a tab", SceneParamsWith("minRadius 5", "minRadius 4.5\t# mm"), 4.5f, 8},
        {"empty comment", SceneParamsWith("minRadius 5", "minRadius 4.5 #"), 4.5f, 8},
        {"two hashes", SceneParamsWith("minRadius 5", "minRadius 4.5 # mm # radius"), 4.5f, 8},
        {"comment, CRLF lines", WithCrLf(SceneParamsWith("minRadius 5", "minRadius 4.5 # mm")), 4.5f, 8},
        {"indented comment line", SceneParamsWith("minRadius 5", "  \t# minRadius 9\nminRadius 4.5"), 4.5f, 8},
        {"integer field", SceneParamsWith("outerMargin 8", "outerMargin 6 # cells"), 5.0f, 6},
        {"byte-order mark", bom + kSceneParams, 5.0f, 8},
        {"byte-order mark, then a comment", bom + "# scene\n" + kSceneParams, 5.0f, 8},
        {"byte-order mark, CRLF lines", bom + WithCrLf(kSceneParams), 5.0f, 8},
    };
    for (const SCase& c : cases) {
        // Fresh records for each row, so a value read for an earlier row cannot satisfy a later
        // one.
        STalvorParams params{};
        SHoleFilterParams limits{};
        std::string error;
        ASSERT_TRUE(ParseParamsText(c.text, "p", params, limits, error)) << c.label << ": " << error;
        EXPECT_EQ(params.minRadius, c.minRadius) << c.label;
        EXPECT_EQ(params.outerMargin, c.outerMargin) << c.label;
        // The first field of the scene text, which in the plain byte-order mark row directly
        // follows the mark: a mark left in place would become part of this name.
        EXPECT_EQ(params.upperAngleThreshold, 20.0f) << c.label;
        EXPECT_EQ(limits.minHoleDepth, 0.0f) << c.label;
    }
}

TEST(ParamsFile, RejectsBadLinesWithOneLineNamingTheLine)
{
    struct SCase {
        const char* label;
        std::string text;
        std::string expected;
    };
    const std::string full = kSceneParams;
    // The expected texts also fix which reason is given. "minSpan 4" alone lacks sixteen fields,
    // yet only upperAngleThreshold is named. 3000000000 is a whole number but exceeds the int32_t
    // maximum of 2147483647, so it gets the same reason as 2.5. With two byte-order marks one is
    // skipped and the second shows up in the quoted name.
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
        // A comment ends the line's words: what stands before it must still be one name and one value, and the
        // reason quotes the line as written.
        {"comment for a value", "minSpan # 4\n",
         "params file 'p' line 1: expected \"name value\", got \"minSpan # 4\""},
        {"extra word, comment", "minSpan 4 mm # note\n",
         "params file 'p' line 1: expected \"name value\", got \"minSpan 4 mm # note\""},
        {"commented-out field", SceneParamsWith("minRadius 5", "# minRadius 5"),
         "params file 'p': field 'minRadius' is missing"},
        {"comment in a name", "min#Span 4\n", "params file 'p' line 1: expected \"name value\", got \"min#Span 4\""},
        {"value glued to text", "minSpan 4mm # note\n",
         "params file 'p' line 1: field 'minSpan' needs a finite number, got '4mm'"},
        // Only the very start of the file may hold a byte-order mark; elsewhere it stays part of the name.
        {"byte-order mark on line 2", "\n\xEF\xBB\xBFminSpan 4\n",
         "params file 'p' line 2: unknown field '\xEF\xBB\xBFminSpan'"},
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBFminSpan 4\n",
         "params file 'p' line 1: unknown field '\xEF\xBB\xBFminSpan'"},
        {"byte-order mark after a space", " \xEF\xBB\xBFminSpan 4\n",
         "params file 'p' line 1: unknown field '\xEF\xBB\xBFminSpan'"},
    };
    for (const SCase& c : cases) {
        STalvorParams params{};
        // 7 differs from the zero of a fresh record and from the 4 and 5 in the rows' texts, so an
        // early write would show. In the "missing" row minSpan 4 is itself a good line, and the
        // failure concerns another field; storing values as they are read would leave 4 here.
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
    // rfind with position 0 can match only at the very start, so this tests a prefix: 0 when the
    // message begins with the text, npos otherwise. What follows the closing quote is left open.
    EXPECT_EQ(error.rfind("cannot open params file '/nonexistent/x.params'", 0), 0u) << error;
}

TEST(SceneData, BothScenesLoadWithTheirParameters)
{
    for (const char* name : {"office1", "table_scene_mug_stereo_textured"}) {
        SScene scene;
        std::string error;
        // A scene that fails to load ends the test here, since the checks below would have no
        // loaded values to look at.
        ASSERT_TRUE(LoadScene(name, scene, error)) << error;
        EXPECT_EQ(scene.grid.rows, 480) << name;
        EXPECT_EQ(scene.grid.cols, 640) << name;
        EXPECT_EQ(scene.params.angleSmoothWindow, 3) << name;
    }
}

} // namespace
