// talvor-detect: runs the hole detection on a built-in sample plate or on a grid file and prints the report.
//
// Grid file format (little endian): the 4 bytes "TGRD", int32 rows, int32 cols, then rows x cols points of
// 16 bytes each (float x, y, z and 4 bytes that travel with the point), row-major.
#include "TalvorLib.h"
#include "grid_file.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

struct SSampleHole {
    float cx;
    float cy;
    float radius;
};

// A 30 x 30 mm plate at z = 10 mm sampled every 0.1 mm, with three round through-holes whose cells hold
// no measurement. One grid row is one laser line along y; the profiler travels along x.
SGrid MakeSamplePlate()
{
    const int size = 300;
    const float spacing = 0.1f;
    const SSampleHole holes[] = {{8.0f, 8.0f, 1.5f}, {20.0f, 10.0f, 2.5f}, {14.0f, 21.0f, 3.5f}};
    SGrid grid;
    grid.rows = size;
    grid.cols = size;
    grid.points.resize(static_cast<size_t>(size) * size);
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            SQorvPointXYZ& p = grid.points[static_cast<size_t>(row) * size + col];
            p = SQorvPointXYZ{};
            const float x = row * spacing;
            const float y = col * spacing;
            bool inHole = false;
            for (const SSampleHole& hole : holes) {
                const float dx = x - hole.cx;
                const float dy = y - hole.cy;
                if (dx * dx + dy * dy < hole.radius * hole.radius) inHole = true;
            }
            if (inHole) continue;
            p.x = x;
            p.y = y;
            p.z = 10.0f;
        }
    }
    return grid;
}

STalvorParams MakeDetectionParams()
{
    STalvorParams params{};
    params.upperAngleThreshold = 30.0f;
    params.lowerAngleThreshold = -30.0f;
    params.angleNeighborDistance = 0.3f;
    params.minDipDepth = 0.05f;
    params.minRadius = 0.5f;
    params.maxRadius = 6.0f;
    params.exclusionMargin = 3;
    params.outerMargin = 10;
    params.minSpan = 0.3f;
    params.angleSmoothWindow = 1;
    return params;
}

SHoleFilterParams MakeFilterParams()
{
    SHoleFilterParams filter{};
    filter.maxEccentricity = 0.6f;
    filter.minAngularCoverage = 270.0f;
    filter.minQualityScore = 0.3f;
    filter.maxPlaneResidual = 0.5f;
    filter.maxAngularGap = 90.0f;
    filter.minInlierRatio = 0.5f;
    filter.minHoleDepth = 0.0f;
    return filter;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: talvor-detect [grid-file]" << std::endl;
        return 2;
    }
    SGrid grid;
    if (argc == 2) {
        std::string error;
        if (!ReadGridFile(argv[1], grid, error)) {
            std::cerr << "talvor-detect: " << error << std::endl;
            return 1;
        }
    } else {
        grid = MakeSamplePlate();
    }

    const STalvorParams params = MakeDetectionParams();
    const SHoleFilterParams filter = MakeFilterParams();
    SMultiHoleResult result{};
    const int rc = DetectMultipleHoles(grid.points.data(), grid.rows, grid.cols, params, filter, &result, nullptr);
    if (rc != 0 && rc != -13) {
        std::cerr << "talvor-detect: detection failed with code " << rc << std::endl;
        return 1;
    }
    PrintDetectionResults(result, true);
    delete[] result.holes;
    return 0;
}
