// Replays the fuzzer's seed corpus and every input that ever broke a guarantee through the fuzz target's
// own check. Inputs live in tests/fuzz/corpus/detect and tests/fuzz/regressions/detect; a new failing input
// is added by copying the fuzzer's crash file into the regressions folder.
#include "fuzz/detect_fuzz_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The inputs sit beside this source file.
fs::path FuzzDir() { return fs::path(__FILE__).parent_path() / "fuzz"; }

std::vector<fs::path> InputsIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.empty() && name[0] != '.') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ReplayAll(const std::vector<fs::path>& files)
{
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = ReadBytes(file);
        EXPECT_EQ("", talvor_fuzz::CheckDetectInput(bytes.data(), bytes.size()));
    }
}

TEST(FuzzRegressions, SeedCorpusHoldsEveryGuarantee)
{
    const std::vector<fs::path> files = InputsIn(FuzzDir() / "corpus" / "detect");
    ASSERT_FALSE(files.empty()) << "no seed corpus under " << FuzzDir();
    ReplayAll(files);
}

TEST(FuzzRegressions, FormerFailuresHoldEveryGuarantee)
{
    const std::vector<fs::path> files = InputsIn(FuzzDir() / "regressions" / "detect");
    ASSERT_FALSE(files.empty()) << "no former failures under " << FuzzDir();
    ReplayAll(files);
}

// Former failures whose fault showed as a lost hole rather than a broken guarantee: each must still find it.
TEST(FuzzRegressions, FormerFailuresFindTheirHoles)
{
    struct SExpected {
        const char* file;
        int holeCount;
    };
    const SExpected table[] = {
        {"spike_1e30", 1}, // one height of 1e30 once made the three-point plane's normal (0, 0, 0)
    };
    for (const SExpected& expected : table) {
        SCOPED_TRACE(expected.file);
        const std::vector<uint8_t> bytes = ReadBytes(FuzzDir() / "regressions" / "detect" / expected.file);
        ASSERT_FALSE(bytes.empty());
        const talvor_fuzz::SDetectCase c = talvor_fuzz::DecodeDetectCase(bytes.data(), bytes.size());
        talvor_fuzz::SDetectOutcome out;
        talvor_fuzz::RunDetectCase(c, out);
        EXPECT_EQ(expected.holeCount, out.result.holeCount) << out.console;
    }
}

// A 64 x 64 plate with one through-hole of radius 1.19 mm, every parameter at its sensible value.
std::vector<uint8_t> PlateWithOneHoleInput()
{
    const size_t kSelectors = 22; // every parameter selector 0: the sensible value
    const uint8_t plate[] = {1, 121, 121, 111, 0, 32, 0, 0, 0}; // one hole, no tilt, no noise
    std::vector<uint8_t> bytes(3 + kSelectors, 0x00);
    bytes[0] = bytes[1] = 0x10; // 64 x 64, pattern 0: a plate, square, every callback in the second call
    for (uint8_t b : plate) bytes.push_back(b);
    return bytes;
}

// The check itself: a broken invariant must be reported, or the fuzzer would miss it.
TEST(FuzzRegressions, CheckReportsBrokenInvariants)
{
    using talvor_fuzz::SDetectOutcome;
    const std::vector<uint8_t> input = PlateWithOneHoleInput();
    const talvor_fuzz::SDetectCase c = talvor_fuzz::DecodeDetectCase(input.data(), input.size());
    ASSERT_TRUE(c.validSize);
    SDetectOutcome good;
    talvor_fuzz::RunDetectCase(c, good);
    ASSERT_EQ("", talvor_fuzz::CheckOutcome(c, good));
    ASSERT_EQ(1, good.result.holeCount);
    ASSERT_EQ(1u, good.holes.size());
    EXPECT_EQ("", talvor_fuzz::CheckDetectInput(input.data(), input.size()));

    struct SBreak {
        const char* name;
        void (*apply)(SDetectOutcome&);
    };
    const SBreak breaks[] = {
        {"code -1 for valid arguments", [](SDetectOutcome& o) { o.rc = -1; }},
        {"holes null with a count",
         [](SDetectOutcome& o) {
             o.result.holes = nullptr;
             o.result.holeCount = 1;
         }},
        {"candidates not the sum", [](SDetectOutcome& o) { ++o.result.totalCandidates; }},
        {"no boundary callback", [](SDetectOutcome& o) { o.trace.boundaryCalls = 0; }},
        {"callback violation", [](SDetectOutcome& o) { o.trace.Fail("broken"); }},
        {"caller's grid changed", [](SDetectOutcome& o) { o.gridIntact = false; }},
        {"hole field not finite",
         [](SDetectOutcome& o) { o.holes[0].depth = std::numeric_limits<float>::quiet_NaN(); }},
        {"hole normal not unit", [](SDetectOutcome& o) { o.holes[0].normal[2] *= 1.01f; }},
        {"hole radius above maxRadius", [](SDetectOutcome& o) { o.holes[0].radius = 3.5f; }},
        {"hole radius below minRadius", [](SDetectOutcome& o) { o.holes[0].radius = 0.25f; }},
        {"hole eccentricity negative", [](SDetectOutcome& o) { o.holes[0].eccentricity = -0.01f; }},
        {"hole eccentricity above the limit", [](SDetectOutcome& o) { o.holes[0].eccentricity = 0.61f; }},
        {"hole span above 360", [](SDetectOutcome& o) { o.holes[0].angularSpan = 360.5f; }},
        {"hole quality above 1", [](SDetectOutcome& o) { o.holes[0].qualityScore = 1.01f; }},
        {"hole quality below the limit", [](SDetectOutcome& o) { o.holes[0].qualityScore = 0.29f; }},
        {"hole spread negative", [](SDetectOutcome& o) { o.holes[0].radiusVariance = -0.01f; }},
        {"report counters",
         [](SDetectOutcome& o) { o.report.replace(o.report.find("Detected holes: 1"), 17, "Detected holes: 2"); }},
        {"report without hole details", [](SDetectOutcome& o) { o.detailedReport = o.report; }},
    };
    for (const SBreak& b : breaks) {
        SCOPED_TRACE(b.name);
        SDetectOutcome broken = good;
        b.apply(broken);
        EXPECT_NE("", talvor_fuzz::CheckOutcome(c, broken));
    }
}

// The comparisons behind the second call and the kernel check: every kind of difference must show.
TEST(FuzzRegressions, OutcomeComparisonsSeeEveryDifference)
{
    using talvor_fuzz::SDetectOutcome;
    const std::vector<uint8_t> input = PlateWithOneHoleInput();
    const talvor_fuzz::SDetectCase c = talvor_fuzz::DecodeDetectCase(input.data(), input.size());
    SDetectOutcome good;
    talvor_fuzz::RunDetectCase(c, good);
    ASSERT_TRUE(talvor_fuzz::SameOutcome(good, good));

    struct SChange {
        const char* name;
        void (*apply)(SDetectOutcome&);
        bool resultsDiffer; // false: only the callback data differ
    };
    const SChange changes[] = {
        {"return code", [](SDetectOutcome& o) { o.rc = -13; }, true},
        {"one bit of a hole", [](SDetectOutcome& o) { o.holes[0].radius = std::nextafter(o.holes[0].radius, 9.0f); },
         true},
        {"console text", [](SDetectOutcome& o) { o.console += "\n"; }, true},
        {"detailed report", [](SDetectOutcome& o) { o.detailedReport.pop_back(); }, true},
        {"callback data", [](SDetectOutcome& o) { o.trace.MixValue(1); }, false},
        {"callback order", [](SDetectOutcome& o) { std::swap(o.trace.events.front(), o.trace.events.back()); }, false},
    };
    for (const SChange& change : changes) {
        SCOPED_TRACE(change.name);
        SDetectOutcome changed = good;
        change.apply(changed);
        EXPECT_FALSE(talvor_fuzz::SameOutcome(good, changed));
        EXPECT_EQ(change.resultsDiffer, !talvor_fuzz::SameResults(good, changed));
    }

    // A call with only some callbacks must see exactly the first call's calls of those slots.
    talvor_fuzz::SCallbackChoice pairsOnly;
    pairsOnly.slots = talvor_fuzz::kOnSegmentPairs;
    SDetectOutcome some;
    for (const std::string& event : good.trace.events)
        if (event == "pairs") some.trace.events.push_back(event);
    ASSERT_FALSE(some.trace.events.empty());
    EXPECT_TRUE(talvor_fuzz::SameEventsInSlots(good, some, pairsOnly));
    some.trace.events.push_back("hole");
    EXPECT_FALSE(talvor_fuzz::SameEventsInSlots(good, some, pairsOnly));
}

// The input's layout: line shapes and the callbacks of the second call.
TEST(FuzzRegressions, InputLayoutDecodesLongLinesAndCallbackChoices)
{
    struct SLayout {
        std::vector<uint8_t> bytes;
        int rows, cols;
        bool record;
        uint8_t slots;
    };
    const SLayout table[] = {
        {{0x00, 0x00, 0x00}, 48, 48, true, talvor_fuzz::kAllCallbacks},
        {{0x05, 0xFF, 0x04}, 6, 64 + 16 * 255, true, talvor_fuzz::kAllCallbacks}, // long rows
        {{0xF7, 0x0B, 0x08}, 64 + 16 * 247, 4, true, talvor_fuzz::kAllCallbacks}, // long columns
        {{0x10, 0x10, 0x0C}, 64, 64, true, talvor_fuzz::kAllCallbacks},            // shape 3: square
        {{0x10, 0x10, 0x10}, 64, 64, true, talvor_fuzz::kOnBoundaryPoints | talvor_fuzz::kOnSegmentPairs},
        {{0x10, 0x10, 0xE0}, 64, 64, true, 0},
        {{0x10, 0x10, 0xF0}, 64, 64, false, 0},
    };
    for (const SLayout& layout : table) {
        SCOPED_TRACE(std::to_string(layout.bytes[0]) + " " + std::to_string(layout.bytes[1]) + " " +
                     std::to_string(layout.bytes[2]));
        const talvor_fuzz::SDetectCase c = talvor_fuzz::DecodeDetectCase(layout.bytes.data(), layout.bytes.size());
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.cols, c.cols);
        EXPECT_EQ(static_cast<size_t>(layout.rows) * layout.cols, c.points.size());
        EXPECT_EQ(layout.record, c.secondCall.record);
        EXPECT_EQ(layout.slots, c.secondCall.slots);
    }
}

} // namespace
