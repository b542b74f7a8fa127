// Golden outputs: the console text, every callback's data and the result record of the detection on a set
// of generated grids and on the two real scenes.
//
// Each case is checked twice from one run:
// - as a whole, reduced to one 64-bit hash (golden_hashes.inc): any change of a single bit in any output
//   changes it;
// - stage by stage (golden/<case>.txt): one digest per entry of each stage (one per callback call, one per
//   console line, one per hole record), so that a failing case names the first stage that differs and the
//   first differing entry in it (for the console: the line number and the actual line).
//
// After a deliberate change of behaviour, print the hash table and write the stage files with
//   TALVOR_GOLDEN_PRINT=1 TALVOR_GOLDEN_RECORD=<folder> ./test_golden
#include "TalvorLib.h"
#include "scene_data.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The stages of a detection whose outputs are recorded, in the order they are written to a stage file.
enum EStage { kPlanes, kMasked, kPairs, kClusters, kBoundary, kHoles, kConsole, kResult, kStageCount };
const char* const kStageNames[kStageCount] = {"planes", "masked", "pairs",   "clusters",
                                              "boundary", "holes", "console", "result"};

// One entry of a stage: its digest and a short description (for the console: the line itself).
struct SStageEntry {
    uint64_t digest = 0;
    std::string note;
};

struct SStageRecord {
    std::vector<SStageEntry> stages[kStageCount];
};

// Feeds every byte both to the hash of the whole run and to the digest of the entry being written.
struct SGoldenRecorder {
    SByteHasher total;
    SByteHasher entry;
    SStageRecord record;

    void Bytes(const void* data, size_t size)
    {
        total.Bytes(data, size);
        entry.Bytes(data, size);
    }
    template <typename T> void Value(const T& v) { Bytes(&v, sizeof(v)); }
    void EndEntry(EStage stage, std::string note)
    {
        record.stages[stage].push_back({entry.value, std::move(note)});
        entry = SByteHasher{};
    }
};

std::string Note(const char* format, long a = 0, long b = 0, long c = 0)
{
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// Hashes every callback's arguments in call order; the tag keeps the sequence of callbacks in the hash.
STalvorDebugCallbacks MakeHashingCallbacks(SGoldenRecorder* recorder)
{
    STalvorDebugCallbacks callbacks{};
    callbacks.onPlanes = [](const SPlaneInfo* planes, int count, int totalPoints, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('P');
        h->Value(count);
        h->Value(totalPoints);
        for (int i = 0; i < count; ++i) {
            h->Value(planes[i].a);
            h->Value(planes[i].b);
            h->Value(planes[i].c);
            h->Value(planes[i].pointCount);
            h->Value(planes[i].normalAngle);
            if (planes[i].indices) h->Bytes(planes[i].indices, sizeof(int32_t) * planes[i].pointCount);
        }
        h->EndEntry(kPlanes, Note("onPlanes: %ld planes of %ld points", count, totalPoints));
    };
    callbacks.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('M');
        h->Value(rows);
        h->Value(cols);
        h->Value(planeIndex);
        for (int i = 0; i < rows * cols; ++i) h->Bytes(points[i].data, 12); // the fourth word is left unset
        h->EndEntry(kMasked, Note("onMaskedCloud: plane %ld, %ld x %ld", planeIndex, rows, cols));
    };
    callbacks.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('S');
        h->Value(count);
        for (int i = 0; i < count; ++i) h->Bytes(&pairs[i], sizeof(SSegmentPair));
        h->EndEntry(kPairs, Note("onSegmentPairs: %ld pairs", count));
    };
    callbacks.onClusters = [](const SClusterInfo* clusters, int count, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('C');
        h->Value(count);
        long points = 0;
        for (int i = 0; i < count; ++i) {
            h->Value(clusters[i].pointCount);
            if (clusters[i].points) h->Bytes(clusters[i].points, sizeof(SBoundaryPoint) * clusters[i].pointCount);
            points += clusters[i].pointCount;
        }
        h->EndEntry(kClusters, Note("onClusters: %ld clusters of %ld points", count, points));
    };
    callbacks.onExpandedPoints = [](const SBoundaryPoint* cluster, int clusterCount, const SQorvPointXYZ* ring,
                                    int ringCount, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('E');
        h->Value(clusterCount);
        h->Value(ringCount);
        if (cluster) h->Bytes(cluster, sizeof(SBoundaryPoint) * clusterCount);
        if (ring) h->Bytes(ring, sizeof(SQorvPointXYZ) * ringCount);
        h->EndEntry(kHoles, Note("onExpandedPoints: %ld cluster points, %ld ring points", clusterCount, ringCount));
    };
    callbacks.onHole = [](const SHoleResult* hole, int index, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('H');
        h->Value(index);
        h->Bytes(hole, sizeof(SHoleResult));
        h->EndEntry(kHoles, Note("onHole: hole %ld", index));
    };
    callbacks.onBoundaryPoints = [](const SBoundaryPoint* points, int count, void* u) {
        SGoldenRecorder* h = static_cast<SGoldenRecorder*>(u);
        h->Value('B');
        h->Value(count);
        if (points) h->Bytes(points, sizeof(SBoundaryPoint) * count);
        h->EndEntry(kBoundary, Note("onBoundaryPoints: %ld points", count));
    };
    callbacks.userData = recorder;
    return callbacks;
}

// The console text split into lines; a last line without its line end counts as a line too.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

using Builder = std::function<void(int&, int&, std::vector<SQorvPointXYZ>&, STalvorParams&, SHoleFilterParams&)>;

struct SGoldenCase {
    const char* name;
    Builder build;
};

struct SGoldenRun {
    uint64_t hash = 0;
    SStageRecord record;
};

// One detection: the hash of its console text, callback data, return code and result record, and the
// per-stage digests of the same outputs.
SGoldenRun RunGoldenCase(const SGoldenCase& golden)
{
    int rows = 0, cols = 0;
    std::vector<SQorvPointXYZ> grid;
    STalvorParams params = SampleDetectionParams();
    SHoleFilterParams filter = SampleAcceptanceLimits();
    golden.build(rows, cols, grid, params, filter);

    SGoldenRecorder recorder;
    const STalvorDebugCallbacks callbacks = MakeHashingCallbacks(&recorder);
    SMultiHoleResult result{};
    std::string console;
    int rc;
    {
        CoutCapture capture;
        rc = DetectMultipleHoles(grid.data(), rows, cols, params, filter, &result, &callbacks);
        console = capture.str();
    }
    recorder.Value('R');
    recorder.Value(rc);
    recorder.Value(result.holeCount);
    recorder.Value(result.totalCandidates);
    recorder.Value(result.filteredOut);
    recorder.EndEntry(kResult, Note("code %ld, %ld holes, %ld candidates", rc, result.holeCount,
                                    result.totalCandidates) +
                                   Note(", %ld filtered out", result.filteredOut));
    for (int i = 0; result.holes && i < result.holeCount; ++i) {
        recorder.Bytes(&result.holes[i], sizeof(SHoleResult));
        recorder.EndEntry(kHoles, Note("result hole %ld", i));
    }
    recorder.total.Text(console);
    for (const std::string& line : SplitLines(console)) {
        SByteHasher lineHash;
        lineHash.Text(line);
        recorder.record.stages[kConsole].push_back({lineHash.value, line});
    }
    delete[] result.holes;
    return {recorder.total.value, std::move(recorder.record)};
}

// Stage files: one line per entry, "<stage> <digest> <note>", stages in the order of EStage.
std::string FormatStageRecord(const std::string& name, const SStageRecord& record)
{
    std::ostringstream out;
    out << "# Per-stage digests of the golden case " << name << " (written by test_golden)\n";
    for (int s = 0; s < kStageCount; ++s) {
        for (const SStageEntry& entry : record.stages[s]) {
            char digest[20];
            std::snprintf(digest, sizeof(digest), "%016" PRIx64, entry.digest);
            out << kStageNames[s] << ' ' << digest << ' ' << entry.note << '\n';
        }
    }
    return out.str();
}

// Reads a stage file; false with a reason when it is missing or a line is malformed.
bool ParseStageRecord(const std::string& text, SStageRecord& record, std::string& error)
{
    auto findStage = [](const std::string& word) {
        for (int s = 0; s < kStageCount; ++s)
            if (word == kStageNames[s]) return s;
        return -1;
    };
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        const size_t first = line.find(' ');
        const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        const int stage = findStage(line.substr(0, first));
        const size_t digestEnd = second == std::string::npos ? line.size() : second;
        const std::string digest = first == std::string::npos ? "" : line.substr(first + 1, digestEnd - first - 1);
        if (stage < 0 || digest.size() != 16 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
            error = "malformed line " + std::to_string(lineNumber) + ": " + line;
            return false;
        }
        const std::string note = digestEnd < line.size() ? line.substr(digestEnd + 1) : "";
        record.stages[stage].push_back({std::strtoull(digest.c_str(), nullptr, 16), note});
    }
    return true;
}

// Names the first stage whose entries differ and the first differing entry in it; empty when all agree.
std::string FirstStageDifference(const SStageRecord& recorded, const SStageRecord& actual)
{
    for (int s = 0; s < kStageCount; ++s) {
        const std::vector<SStageEntry>& want = recorded.stages[s];
        const std::vector<SStageEntry>& got = actual.stages[s];
        size_t i = 0;
        while (i < want.size() && i < got.size() && want[i].digest == got[i].digest) ++i;
        if (i == want.size() && i == got.size()) continue;
        const bool console = s == kConsole;
        std::ostringstream out;
        out << "stage " << kStageNames[s] << " differs first at " << (console ? "line " : "entry ") << (i + 1)
            << " (recorded " << want.size() << ", now " << got.size() << ")";
        out << "\n  recorded: " << (i < want.size() ? want[i].note : "(none)");
        out << "\n  actual:   " << (i < got.size() ? got[i].note : "(none)");
        return out.str();
    }
    return "";
}

// The stage files sit beside this source file.
fs::path GoldenDir() { return fs::path(__FILE__).parent_path() / "golden"; }

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expected hashes: the generated grids' recorded from the straightforward build of the algorithm, the scenes'
// and parts' (and every stage file) from the build before the restructuring of the source folders.
const std::vector<std::pair<std::string, uint64_t>> kExpected = {
#include "golden_hashes.inc"
};

// Runs every case and checks its whole hash and its stage file. With TALVOR_GOLDEN_PRINT set, prints the
// hash table instead; with TALVOR_GOLDEN_RECORD set to a folder, writes the stage files there.
void CheckGoldenCases(const std::vector<SGoldenCase>& cases)
{
    const bool print = std::getenv("TALVOR_GOLDEN_PRINT") != nullptr;
    const char* recordDir = std::getenv("TALVOR_GOLDEN_RECORD");
    for (const SGoldenCase& golden : cases) {
        const SGoldenRun run = RunGoldenCase(golden);
        if (print || recordDir) {
            if (print) std::printf("    {\"%s\", 0x%016" PRIx64 "ull},\n", golden.name, run.hash);
            if (recordDir)
                std::ofstream(fs::path(recordDir) / (std::string(golden.name) + ".txt"), std::ios::binary)
                    << FormatStageRecord(golden.name, run.record);
            continue;
        }
        bool found = false;
        for (const auto& expected : kExpected) {
            if (expected.first != golden.name) continue;
            found = true;
            EXPECT_EQ(run.hash, expected.second) << golden.name;
        }
        EXPECT_TRUE(found) << "no recorded hash for " << golden.name;

        const fs::path file = GoldenDir() / (std::string(golden.name) + ".txt");
        SStageRecord recorded;
        std::string error;
        if (!fs::is_regular_file(file)) error = "missing " + file.string();
        else ParseStageRecord(ReadText(file), recorded, error);
        EXPECT_EQ("", error) << golden.name;
        const std::string difference = error.empty() ? FirstStageDifference(recorded, run.record) : "";
        if (!difference.empty()) ADD_FAILURE() << golden.name << ": " << difference;
    }
}

Builder Plate(SPlateLayout layout, std::function<void(SPlateLayout&, std::vector<SQorvPointXYZ>&)> post = nullptr,
              std::function<void(STalvorParams&, SHoleFilterParams&)> tune = nullptr)
{
    return [layout, post, tune](int& rows, int& cols, std::vector<SQorvPointXYZ>& grid, STalvorParams& params,
                                SHoleFilterParams& filter) {
        SPlateLayout s = layout;
        rows = s.rows;
        cols = s.cols;
        grid = MakeSyntheticPlate(s);
        if (post) post(s, grid);
        if (tune) tune(params, filter);
    };
}

SPlateLayout PlateLayout(int rows, int cols, std::vector<SPlateHole> holes)
{
    SPlateLayout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.holes = std::move(holes);
    return layout;
}

SPlateLayout With(SPlateLayout layout, float tiltDeg, float tiltAxisDeg, float noise, uint32_t seed = 1u)
{
    layout.tiltDeg = tiltDeg;
    layout.tiltAxisDeg = tiltAxisDeg;
    layout.noise = noise;
    layout.noiseSeed = seed;
    return layout;
}

// An empty cell is exactly (0, 0, 0). A NaN coordinate compares unequal to zero, so a NaN cell
// counts as measured.
bool IsMeasured(const SQorvPointXYZ& p) { return p.x != 0.0f || p.y != 0.0f || p.z != 0.0f; }

// Raises every measured cell with x above the given value: a second level of the part.
std::function<void(SPlateLayout&, std::vector<SQorvPointXYZ>&)> RaiseAbove(float x0, float dz)
{
    return [x0, dz](SPlateLayout&, std::vector<SQorvPointXYZ>& grid) {
        for (SQorvPointXYZ& p : grid)
            if (IsMeasured(p) && p.x > x0) p.z += dz;
    };
}

// One face of a stepped part: the cells with x in [x0, x1) and y in [y0, y1) are raised by dz and tilted by
// the given slopes (mm of height per mm of x and of y, measured from the face's corner).
struct SFace {
    float x0, x1, y0, y1;
    float dz, slopeX, slopeY;
};

std::function<void(SPlateLayout&, std::vector<SQorvPointXYZ>&)> ShapeFaces(std::vector<SFace> faces)
{
    return [faces](SPlateLayout&, std::vector<SQorvPointXYZ>& grid) {
        for (SQorvPointXYZ& p : grid) {
            if (!IsMeasured(p)) continue;
            for (const SFace& f : faces) {
                if (p.x < f.x0 || p.x >= f.x1 || p.y < f.y0 || p.y >= f.y1) continue;
                p.z += f.dz + f.slopeX * (p.x - f.x0) + f.slopeY * (p.y - f.y0);
                break;
            }
        }
    };
}

// Builds a grid straight from a function of row and column, for shapes the plate generator is not
// used for. Parameters and limits keep their sample values.
Builder Raw(int rows, int cols, std::function<SQorvPointXYZ(int r, int c)> cell)
{
    return [rows, cols, cell](int& outRows, int& outCols, std::vector<SQorvPointXYZ>& grid, STalvorParams&,
                              SHoleFilterParams&) {
        outRows = rows;
        outCols = cols;
        // The cast comes before the multiplication, so the size is computed in size_t and not in
        // int. Cells are stored row by row: in a 2 x 2 grid, row 1, column 0 is index 2.
        grid.resize(static_cast<size_t>(rows) * cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) grid[static_cast<size_t>(r) * cols + c] = cell(r, c);
    };
}

// A real scene with its parameter file, the bend smoothing set to the given window.
Builder Scene(const char* name, int smoothWindow)
{
    return [name, smoothWindow](int& rows, int& cols, std::vector<SQorvPointXYZ>& grid, STalvorParams& params,
                                SHoleFilterParams& filter) {
        SScene scene;
        std::string error;
        if (!LoadScene(name, scene, error)) {
            ADD_FAILURE() << error;
            rows = cols = 0;
            return;
        }
        rows = scene.grid.rows;
        cols = scene.grid.cols;
        grid = std::move(scene.grid.points);
        params = scene.params;
        params.angleSmoothWindow = smoothWindow;
        filter = scene.limits;
    };
}

const std::vector<SPlateHole> kFourHoles = {
    {8.0f, 8.0f, 1.0f}, {22.0f, 9.0f, 1.5f}, {9.0f, 22.0f, 2.5f}, {22.5f, 22.5f, 3.5f}};

std::vector<SGoldenCase> GeneratedCases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<SGoldenCase> cases = {
        {"flat_four_holes", Plate(PlateLayout(320, 320, kFourHoles))},
        {"flat_no_hole", Plate(PlateLayout(200, 200, {}))},
        {"flat_one_small_hole", Plate(PlateLayout(160, 160, {{8.0f, 8.0f, 0.8f}}))},
        {"flat_one_large_hole", Plate(PlateLayout(240, 240, {{12.0f, 12.0f, 5.5f}}))},
        {"hole_pattern",
         Plate([] {
             SPlateLayout s = PlateLayout(400, 300, {});
             AddHolePattern(s, 1.2f, 6.0f);
             return s;
         }())},
        {"rectangular_grid", Plate(PlateLayout(150, 420, {{7.0f, 10.0f, 2.0f}, {7.5f, 30.0f, 1.5f}}))},
        {"tilted_10_about_x", Plate(With(PlateLayout(320, 320, kFourHoles), 10.0f, 0.0f, 0.0f))},
        {"tilted_10_about_30", Plate(With(PlateLayout(320, 320, kFourHoles), 10.0f, 30.0f, 0.0f))},
        {"tilted_25", Plate(With(PlateLayout(300, 300, kFourHoles), 25.0f, 60.0f, 0.0f))},
        {"tilted_60_removed_by_normal", Plate(With(PlateLayout(200, 200, {{10.0f, 10.0f, 2.0f}}), 60.0f, 0.0f, 0.0f))},
        {"noise_small", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.01f, 7u))},
        {"noise_large", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.2f, 11u))},
        {"noise_and_tilt", Plate(With(PlateLayout(320, 320, kFourHoles), 6.0f, 45.0f, 0.03f, 5u))},
        {"pure_noise", Plate(With(PlateLayout(120, 120, {}), 0.0f, 0.0f, 3.0f, 3u))},
        {"slot", Plate(PlateLayout(300, 300, {{15.0f, 15.0f, 1.5f, 0.0f, 8.0f}}))},
        {"slot_and_hole", Plate(PlateLayout(300, 300, {{10.0f, 10.0f, 1.5f, 0.0f, 5.0f}, {20.0f, 20.0f, 2.0f}}))},
        {"blind_deep", Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 3.0f}, {21.0f, 20.0f, 2.0f}}))},
        {"blind_deep_depth_test",
         Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 3.0f}, {21.0f, 20.0f, 2.0f}}), nullptr,
               [](STalvorParams&, SHoleFilterParams& f) { f.minHoleDepth = 1.0f; })},
        {"blind_shallow", Plate(PlateLayout(300, 300, {{9.0f, 9.0f, 2.0f, 1.5f}}))},
        {"two_levels", Plate(PlateLayout(320, 320, kFourHoles), RaiseAbove(15.0f, 5.0f))},
        {"two_levels_small_step", Plate(PlateLayout(320, 320, kFourHoles), RaiseAbove(15.0f, 0.6f))},
        {"holes_cut_by_edges",
         Plate(PlateLayout(250, 250,
                           {{0.5f, 12.0f, 2.0f}, {12.0f, 24.5f, 2.0f}, {0.0f, 0.0f, 3.0f}, {12.0f, 12.0f, 1.5f}}))},
        {"smoothing_window_5", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.02f, 9u), nullptr,
                                         [](STalvorParams& p, SHoleFilterParams&) { p.angleSmoothWindow = 5; })},
        {"strict_limits",
         Plate(PlateLayout(320, 320, kFourHoles), nullptr, [](STalvorParams& p, SHoleFilterParams& f) {
             f.maxEccentricity = 0.05f;
             f.minQualityScore = 0.97f;
             p.minRadius = 1.2f;
             p.maxRadius = 3.0f;
         })},
        {"wide_margins", Plate(PlateLayout(320, 320, kFourHoles), nullptr, [](STalvorParams& p, SHoleFilterParams&) {
             p.exclusionMargin = 0;
             p.outerMargin = 40;
         })},
        {"all_zero", Raw(60, 60, [](int, int) { return ZeroPoint(); })},
        {"all_nan", Raw(40, 40, [nan](int, int) { return MakePoint(nan, nan, nan); })},
        {"inf_sprinkled",
         Plate(PlateLayout(200, 200, {{10.0f, 10.0f, 2.0f}}), [inf, nan](SPlateLayout&, std::vector<SQorvPointXYZ>& g) {
             for (size_t i = 0; i < g.size(); i += 97) g[i].z = (i % 2) ? inf : nan;
         })},
        {"tiny_2x2", Raw(2, 2, [](int r, int c) { return MakePoint(r * 0.1f, c * 0.1f, 1.0f); })},
        {"single_row", Raw(1, 500, [](int, int c) { return MakePoint(0.0f, c * 0.1f, 2.0f); })},
        {"single_column", Raw(500, 1, [](int r, int) { return MakePoint(r * 0.1f, 0.0f, 2.0f); })},
        {"checkerboard",
         Raw(80, 80, [](int r, int c) { return ((r + c) % 2) ? ZeroPoint() : MakePoint(r * 0.1f, c * 0.1f, 4.0f); })},
        {"staircase",
         Raw(200, 200, [](int r, int c) { return MakePoint(r * 0.1f, c * 0.1f, 1.5f * static_cast<float>(c / 25)); })},
        {"ridge_profile", Raw(150, 150, [](int r, int c) {
             const float y = c * 0.1f;
             return MakePoint(r * 0.1f, y, 5.0f - 0.5f * std::fabs(y - 7.5f));
         })},
    };
    return cases;
}

// A stepped part (faces at several heights and tilts, each with holes) and rough surfaces whose height noise
// is comparable to the plane search's 1 mm distance threshold.
std::vector<SGoldenCase> PartCases()
{
    const std::vector<SPlateHole> stepHoles = {{6.0f, 7.0f, 2.0f},  {6.0f, 22.0f, 1.2f}, {18.0f, 7.0f, 2.5f},
                                               {18.0f, 23.0f, 1.5f}, {30.0f, 8.0f, 1.8f}, {30.0f, 22.0f, 3.0f}};
    const std::vector<SFace> faces = {
        {12.0f, 24.0f, 0.0f, 15.0f, 4.0f, 0.0f, 0.1f},    // raised 4 mm, rising along y (about 6 degrees)
        {12.0f, 24.0f, 15.0f, 31.0f, 2.0f, -0.08f, 0.0f}, // raised 2 mm, falling along x
        {24.0f, 37.0f, 0.0f, 31.0f, -3.0f, 0.15f, 0.05f}, // sunk 3 mm, tilted about both axes
    };
    std::vector<SGoldenCase> cases = {
        {"stepped_part", Plate(PlateLayout(360, 300, stepHoles), ShapeFaces(faces))},
        {"stepped_part_noisy_smoothed",
         Plate(With(PlateLayout(360, 300, stepHoles), 0.0f, 0.0f, 0.05f, 17u), ShapeFaces(faces),
               [](STalvorParams& p, SHoleFilterParams&) { p.angleSmoothWindow = 3; })},
        {"rough_surface", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.8f, 21u))},
        {"rough_surface_mild", Plate(With(PlateLayout(320, 320, kFourHoles), 0.0f, 0.0f, 0.3f, 19u))},
        {"rough_tilted_smoothed",
         Plate(With(PlateLayout(320, 320, kFourHoles), 8.0f, 20.0f, 0.5f, 23u), nullptr,
               [](STalvorParams& p, SHoleFilterParams&) { p.angleSmoothWindow = 3; })},
    };
    return cases;
}

// The two real scenes with their parameter file, with the file's bend smoothing (3) and without (1).
std::vector<SGoldenCase> SceneCases()
{
    return {
        {"scene_office1_smoothed", Scene("office1", 3)},
        {"scene_office1_unsmoothed", Scene("office1", 1)},
        {"scene_mug_smoothed", Scene("table_scene_mug_stereo_textured", 3)},
        {"scene_mug_unsmoothed", Scene("table_scene_mug_stereo_textured", 1)},
    };
}

TEST(Golden, EveryGeneratedGridGivesItsRecordedOutputs)
{
    const std::vector<SGoldenCase> cases = GeneratedCases();
    ASSERT_GE(cases.size(), 30u);
    CheckGoldenCases(cases);
}

TEST(Golden, SteppedAndRoughPartsGiveTheirRecordedOutputs) { CheckGoldenCases(PartCases()); }

TEST(Golden, RealScenesGiveTheirRecordedOutputs) { CheckGoldenCases(SceneCases()); }

// The stage comparison itself: a change must be reported at its first differing stage and entry.
TEST(Golden, StageComparisonNamesTheFirstDifference)
{
    SStageRecord recorded;
    recorded.stages[kPairs] = {{1, "onSegmentPairs: 4 pairs"}, {2, "onSegmentPairs: 6 pairs"}};
    recorded.stages[kConsole] = {{10, "first line"}, {11, "second line"}, {12, "third line"}};
    ASSERT_EQ("", FirstStageDifference(recorded, recorded));

    SStageRecord roundTrip;
    std::string error;
    ASSERT_TRUE(ParseStageRecord(FormatStageRecord("case", recorded), roundTrip, error)) << error;
    EXPECT_EQ("", FirstStageDifference(recorded, roundTrip));

    struct SChange {
        const char* name;
        void (*apply)(SStageRecord&);
        const char* report;
    };
    const SChange changes[] = {
        {"console line changed",
         [](SStageRecord& r) { r.stages[kConsole][1] = {99, "second line, changed"}; },
         "stage console differs first at line 2 (recorded 3, now 3)\n  recorded: second line\n"
         "  actual:   second line, changed"},
        {"console line missing", [](SStageRecord& r) { r.stages[kConsole].pop_back(); },
         "stage console differs first at line 3 (recorded 3, now 2)\n  recorded: third line\n  actual:   (none)"},
        {"earlier stage reported first",
         [](SStageRecord& r) {
             r.stages[kConsole][0].digest = 98;
             r.stages[kPairs].push_back({3, "onSegmentPairs: 1 pairs"});
         },
         "stage pairs differs first at entry 3 (recorded 2, now 3)\n  recorded: (none)\n"
         "  actual:   onSegmentPairs: 1 pairs"},
    };
    for (const SChange& change : changes) {
        SCOPED_TRACE(change.name);
        SStageRecord actual = recorded;
        change.apply(actual);
        EXPECT_EQ(change.report, FirstStageDifference(recorded, actual));
    }
    EXPECT_FALSE(ParseStageRecord("pairs 12 short digest\n", roundTrip, error));
    EXPECT_FALSE(ParseStageRecord("unknown 0123456789abcdef note\n", roundTrip, error));
}

} // namespace
