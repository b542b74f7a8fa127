// Replays the fuzzer's seed corpus and every input that ever broke a guarantee through the fuzz target's
// own check. Inputs live in tests/fuzz/corpus/detect and tests/fuzz/regressions/detect; a new failing input
// is added by copying the fuzzer's crash file into the regressions folder.
#include "fuzz/detect_fuzz_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
    ReplayAll(InputsIn(FuzzDir() / "regressions" / "detect"));
}

// The check itself: a broken invariant must be reported, or the fuzzer would miss it.
TEST(FuzzRegressions, CheckReportsBrokenInvariants)
{
    const talvor_fuzz::SDetectCase c = talvor_fuzz::DecodeDetectCase(nullptr, 0);
    ASSERT_TRUE(c.validSize);
    talvor_fuzz::SDetectOutcome good;
    talvor_fuzz::RunDetectCase(c, good);
    ASSERT_EQ("", talvor_fuzz::CheckOutcome(c, good));

    struct SBreak {
        const char* name;
        void (*apply)(talvor_fuzz::SDetectOutcome&);
    };
    const SBreak breaks[] = {
        {"code -1 for valid arguments", [](talvor_fuzz::SDetectOutcome& o) { o.rc = -1; }},
        {"holes null with a count",
         [](talvor_fuzz::SDetectOutcome& o) {
             o.result.holes = nullptr;
             o.result.holeCount = 1;
         }},
        {"candidates not the sum", [](talvor_fuzz::SDetectOutcome& o) { ++o.result.totalCandidates; }},
        {"no boundary callback", [](talvor_fuzz::SDetectOutcome& o) { o.trace.boundaryCalls = 0; }},
        {"callback violation", [](talvor_fuzz::SDetectOutcome& o) { o.trace.Fail("broken"); }},
    };
    for (const SBreak& b : breaks) {
        SCOPED_TRACE(b.name);
        talvor_fuzz::SDetectOutcome broken = good;
        b.apply(broken);
        EXPECT_NE("", talvor_fuzz::CheckOutcome(c, broken));
    }
}

} // namespace
