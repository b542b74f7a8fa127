// talvor-detect: runs the hole detection on a built-in sample plate or on a grid file and prints the report.
//
// Grid file format (little endian): the 4 bytes "TGRD", int32 rows, int32 cols, then rows x cols points of
// 16 bytes each (float x, y, z and 4 bytes that travel with the point), row-major.
#include "TalvorLib.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

struct SGrid {
    int rows = 0;
    int cols = 0;
    std::vector<SQorvPointXYZ> points;
};

struct SSampleHole {
    float cx;
    float cy;
    float radius;
};

// A 30 x 30 mm plate at z = 10 mm sampled every 0.1 mm, with three round through-holes whose cells hold
// no measurement. One grid row is one laser line along x.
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
            const float x = col * spacing;
            const float y = row * spacing;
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

uint32_t ReadLe32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

float ReadLeFloat(const unsigned char* bytes)
{
    const uint32_t bits = ReadLe32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Reads a grid file; on failure returns false with a one-line reason in `error`.
bool ReadGridFile(const std::string& path, SGrid& grid, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open grid file '" + path + "'";
        return false;
    }
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        error = "grid file '" + path + "' is too short for its 12-byte header";
        return false;
    }
    if (std::memcmp(header, "TGRD", 4) != 0) {
        error = "grid file '" + path + "' does not start with \"TGRD\"";
        return false;
    }
    const int32_t rows = static_cast<int32_t>(ReadLe32(header + 4));
    const int32_t cols = static_cast<int32_t>(ReadLe32(header + 8));
    if (rows < 1 || cols < 1) {
        error = "grid file '" + path + "' has invalid dimensions " + std::to_string(rows) + " x " +
                std::to_string(cols);
        return false;
    }
    const int64_t cellCount = static_cast<int64_t>(rows) * cols;
    if (cellCount > std::numeric_limits<int32_t>::max()) {
        error = "grid file '" + path + "' has too many cells (" + std::to_string(cellCount) + ")";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    const int64_t expectedSize = 12 + cellCount * 16;
    if (fileSize != expectedSize) {
        error = "grid file '" + path + "' holds " + std::to_string(static_cast<long long>(fileSize)) +
                " bytes, expected " + std::to_string(expectedSize) + " for " + std::to_string(rows) + " x " +
                std::to_string(cols) + " points";
        return false;
    }
    in.seekg(12, std::ios::beg);
    grid.rows = rows;
    grid.cols = cols;
    grid.points.resize(static_cast<size_t>(cellCount));
    std::vector<unsigned char> buffer(static_cast<size_t>(cols) * 16);
    for (int32_t row = 0; row < rows; ++row) {
        if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()))) {
            error = "grid file '" + path + "' could not be read";
            return false;
        }
        for (int32_t col = 0; col < cols; ++col) {
            const unsigned char* bytes = buffer.data() + static_cast<size_t>(col) * 16;
            SQorvPointXYZ& p = grid.points[static_cast<size_t>(row) * cols + col];
            p.data[0] = ReadLeFloat(bytes);
            p.data[1] = ReadLeFloat(bytes + 4);
            p.data[2] = ReadLeFloat(bytes + 8);
            p.data[3] = ReadLeFloat(bytes + 12);
        }
    }
    return true;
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
