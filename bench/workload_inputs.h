// The input classes of the workload table: synthetic profiler grids, degenerate lines and grids, and the two
// RGB-D scenes, each with the parameters it runs with. Only the public header and the test helpers are used, so
// the workload program links against any build of the library.
#ifndef TALVOR_BENCH_WORKLOAD_INPUTS_H
#define TALVOR_BENCH_WORKLOAD_INPUTS_H

#include "bench_plate.h"
#include "scene_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One grid with its detection parameters and acceptance limits.
struct SWorkloadInput {
    int rows = 0;
    int cols = 0;
    std::vector<SQorvPointXYZ> points;
    STalvorParams params{};
    SHoleFilterParams limits{};
};

// One class of the table. A degenerate class is one whose cost grew with the square of a line length in the
// build before the bounded-cost work (10-70 s per call there): it runs only when asked for.
struct SWorkload {
    std::string name;
    std::string description;
    bool degenerate = false;
    std::function<bool(SWorkloadInput&, std::string&)> make;
};

inline SWorkloadInput SampleInput(int rows, int cols, std::vector<SQorvPointXYZ> points)
{
    SWorkloadInput input;
    input.rows = rows;
    input.cols = cols;
    input.points = std::move(points);
    input.params = SampleDetectionParams();
    input.limits = SampleAcceptanceLimits();
    return input;
}

// The size x size eight-hole plate with the sample parameters, then changed by tune.
inline std::function<bool(SWorkloadInput&, std::string&)> EightHolePlate(
    std::function<void(STalvorParams&)> tune, int size = 2048)
{
    return [tune, size](SWorkloadInput& input, std::string&) {
        input = SampleInput(size, size, MakeSyntheticPlate(MakeBenchPlateLayout(size, kPlateEightHoles)));
        tune(input.params);
        return true;
    };
}

// A rows x cols grid in which every cell holds the same measured point (a sensor that reports "no data" as a
// fixed non-zero point).
inline std::vector<SQorvPointXYZ> MakeRepeatedPointGrid(int rows, int cols)
{
    return std::vector<SQorvPointXYZ>(static_cast<size_t>(rows) * cols, MakePoint(5.0f, 5.0f, 10.0f));
}

// One face of the stepped part: its height on the tilt axis, its tilt and the direction of the tilt axis.
struct SStepFace {
    float baseZ;
    float tiltDeg;
    float tiltAxisDeg;
};

// A 2048 x 2048 part of four faces side by side (bands of 512 columns) at different heights and tilts, with two
// round through-holes in each face.
inline std::vector<SQorvPointXYZ> MakeSteppedPart()
{
    const int kSize = 2048;
    const SStepFace kFaces[] = {{10.0f, 0.0f, 0.0f}, {25.0f, 3.0f, 0.0f}, {40.0f, 6.0f, 90.0f}, {55.0f, 25.0f, 0.0f}};
    const int kBand = kSize / 4;
    std::vector<SQorvPointXYZ> part(static_cast<size_t>(kSize) * kSize);
    for (int face = 0; face < 4; ++face) {
        SPlateLayout layout;
        layout.rows = kSize;
        layout.cols = kSize;
        layout.baseZ = kFaces[face].baseZ;
        layout.tiltDeg = kFaces[face].tiltDeg;
        layout.tiltAxisDeg = kFaces[face].tiltAxisDeg;
        layout.noise = 0.01f;
        layout.noiseSeed = 2024u + static_cast<uint32_t>(face);
        const float bandMiddle = (static_cast<float>(face) + 0.5f) * kBand * layout.spacing;
        const float extent = (kSize - 1) * layout.spacing;
        layout.holes.push_back({0.3f * extent, bandMiddle, 2.0f});
        layout.holes.push_back({0.7f * extent, bandMiddle, 3.0f});
        const std::vector<SQorvPointXYZ> faceGrid = MakeSyntheticPlate(layout);
        for (int row = 0; row < kSize; ++row)
            for (int col = face * kBand; col < (face + 1) * kBand; ++col) {
                const size_t cell = static_cast<size_t>(row) * kSize + col;
                part[cell] = faceGrid[cell];
            }
    }
    return part;
}

// A noisy plate with a regular pattern of small round through-holes. The holes are cut afterwards, each within
// its own bounding box, as testing every cell against thousands of holes would take minutes.
inline std::vector<SQorvPointXYZ> MakeTinyHolePlate(int size, float radius, float pitch)
{
    SPlateLayout layout = MakeBenchPlateLayout(size, kPlateEightHoles);
    layout.holes.clear();
    std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    AddHolePattern(layout, radius, pitch);
    const float spacing = layout.spacing;
    for (const SPlateHole& hole : layout.holes) {
        const int rowFirst = std::max(0, static_cast<int>(std::floor((hole.cx - hole.radius) / spacing)));
        const int rowLast = std::min(size - 1, static_cast<int>(std::ceil((hole.cx + hole.radius) / spacing)));
        const int colFirst = std::max(0, static_cast<int>(std::floor((hole.cy - hole.radius) / spacing)));
        const int colLast = std::min(size - 1, static_cast<int>(std::ceil((hole.cy + hole.radius) / spacing)));
        for (int row = rowFirst; row <= rowLast; ++row)
            for (int col = colFirst; col <= colLast; ++col) {
                const double dx = row * static_cast<double>(spacing) - hole.cx;
                const double dy = col * static_cast<double>(spacing) - hole.cy;
                if (std::sqrt(dx * dx + dy * dy) < hole.radius) grid[static_cast<size_t>(row) * size + col] = {};
            }
    }
    return grid;
}

// A plate cut into patches: every other stripe of kStripe columns is empty, and an empty row every
// kPatchRows rows cuts the stripes across. Each patch is kStripe columns wide (a patch narrower than three
// cells is dropped by the plane search) and kPatchRows - 1 rows long.
inline std::vector<SQorvPointXYZ> MakeColumnDropoutGrid(int rows, int cols)
{
    const int kStripe = 4;
    const int kPatchRows = 256;
    SPlateLayout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.noise = 0.01f;
    layout.noiseSeed = 2024u;
    std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const bool emptyStripe = (col / kStripe) % 2 == 1;
            const bool cutRow = row % kPatchRows == kPatchRows - 1;
            if (emptyStripe || cutRow) grid[static_cast<size_t>(row) * cols + col] = SQorvPointXYZ{};
        }
    return grid;
}

// One of the RGB-D scenes of tests/data with the parameters of rgbd_scene.params.
inline std::function<bool(SWorkloadInput&, std::string&)> SceneInput(const std::string& name)
{
    return [name](SWorkloadInput& input, std::string& error) {
        SScene scene;
        if (!LoadScene(name, scene, error)) return false;
        input.rows = scene.grid.rows;
        input.cols = scene.grid.cols;
        input.points = std::move(scene.grid.points);
        input.params = scene.params;
        input.limits = scene.limits;
        return true;
    };
}

// A 1 x 200,000 line of one repeated point, or of points 0.1 mm apart on a flat plate, with the given window.
inline std::function<bool(SWorkloadInput&, std::string&)> LongLine(bool repeated, int32_t window)
{
    return [repeated, window](SWorkloadInput& input, std::string&) {
        const int kLength = 200000;
        input = SampleInput(1, kLength,
                            repeated ? MakeRepeatedPointGrid(1, kLength) : MakeFlatGrid(1, kLength, 0.1f, 10.0f));
        input.params.angleSmoothWindow = window;
        return true;
    };
}

// Every class of the table, in table order.
inline std::vector<SWorkload> WorkloadTable()
{
    const int32_t kHugeWindow = int32_t{1} << 30;
    std::vector<SWorkload> table;
    auto add = [&table](std::string name, std::string description, bool degenerate,
                        std::function<bool(SWorkloadInput&, std::string&)> make) {
        table.push_back({std::move(name), std::move(description), degenerate, std::move(make)});
    };
    auto fixed = [](int rows, int cols, std::function<std::vector<SQorvPointXYZ>()> grid) {
        return [rows, cols, grid](SWorkloadInput& input, std::string&) {
            input = SampleInput(rows, cols, grid());
            return true;
        };
    };

    add("plate8_w1", "2048 x 2048 plate, 8 holes, angleSmoothWindow 1", false,
        EightHolePlate([](STalvorParams&) {}));
    add("plate8_w3", "the same plate, angleSmoothWindow 3", false,
        EightHolePlate([](STalvorParams& p) { p.angleSmoothWindow = 3; }));
    add("stepped", "2048 x 2048 part, 4 faces 15 mm apart, tilted 0-25 deg, 8 holes", false,
        fixed(2048, 2048, MakeSteppedPart));
    add("rough", "1024 x 1024 plate, 8 holes, +-0.5 mm height noise", false, fixed(1024, 1024, [] {
            SPlateLayout layout = MakeBenchPlateLayout(1024, kPlateEightHoles);
            layout.noise = 0.5f;
            return MakeSyntheticPlate(layout);
        }));
    add("rough2048", "2048 x 2048 plate, 8 holes, +-0.5 mm height noise", false, fixed(2048, 2048, [] {
            SPlateLayout layout = MakeBenchPlateLayout(2048, kPlateEightHoles);
            layout.noise = 0.5f;
            return MakeSyntheticPlate(layout);
        }));
    add("tiny_holes", "2048 x 2048 plate, holes of 0.6 mm radius every 2 mm", false,
        fixed(2048, 2048, [] { return MakeTinyHolePlate(2048, 0.6f, 2.0f); }));
    add("column_dropout", "1024 x 2048 plate, every other 4-column stripe empty, cut every 256 rows", false,
        fixed(1024, 2048, [] { return MakeColumnDropoutGrid(1024, 2048); }));
    add("office1", "office1, 480 x 640 RGB-D scene, rgbd_scene.params", false, SceneInput("office1"));
    add("table_scene", "table_scene_mug_stereo_textured, rgbd_scene.params", false,
        SceneInput("table_scene_mug_stereo_textured"));
    add("line_flat", "1 x 200,000 flat line, 0.1 mm apart", false, LongLine(false, 1));

    add("plate8_dist30", "eight-hole plate, angleNeighborDistance 30 mm (references 300 points away)", false,
        EightHolePlate([](STalvorParams& p) { p.angleNeighborDistance = 30.0f; }));
    add("plate8_4096", "4096 x 4096 plate, 8 holes, angleSmoothWindow 1", false,
        EightHolePlate([](STalvorParams&) {}, 4096));
    add("margin1e6", "512 x 512 plate, 49 holes, outerMargin 1,000,000", false, [](SWorkloadInput& input, std::string&) {
        input = SampleInput(512, 512, MakeSyntheticPlate(MakeBenchPlateLayout(512, kPlateHolePattern)));
        input.params.outerMargin = 1000000;
        return true;
    });

    add("repeated2048", "2048 x 2048 grid of one repeated point", true,
        fixed(2048, 2048, [] { return MakeRepeatedPointGrid(2048, 2048); }));
    add("repeated4096", "4096 x 4096 grid of one repeated point", true,
        fixed(4096, 4096, [] { return MakeRepeatedPointGrid(4096, 4096); }));
    add("plate8_dist1e30", "eight-hole plate, angleNeighborDistance 1e30", true,
        EightHolePlate([](STalvorParams& p) { p.angleNeighborDistance = 1e30f; }));
    add("plate8_w512", "eight-hole plate, angleSmoothWindow 512", true,
        EightHolePlate([](STalvorParams& p) { p.angleSmoothWindow = 512; }));
    add("plate8_w2^30", "eight-hole plate, angleSmoothWindow 2^30", true,
        EightHolePlate([kHugeWindow](STalvorParams& p) { p.angleSmoothWindow = kHugeWindow; }));
    add("line_repeated", "1 x 200,000 line of one repeated point", true, LongLine(true, 1));
    add("line_repeated_w3", "the same line, angleSmoothWindow 3", true, LongLine(true, 3));
    add("line_repeated_w2^30", "the same line, angleSmoothWindow 2^30", true, LongLine(true, kHugeWindow));
    return table;
}

#endif // TALVOR_BENCH_WORKLOAD_INPUTS_H
