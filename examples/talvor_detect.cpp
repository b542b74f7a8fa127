// talvor-detect: runs the hole detection on a built-in sample plate or on a grid file and prints the report.
//
// Grid file format (little endian): the 4 bytes "TGRD", int32 rows, int32 cols, then rows x cols points of
// 16 bytes each (float x, y, z and 4 bytes that travel with the point), row-major.
#include "TalvorLib.h"
#include "grid_file.h"
#include "params_file.h"
#include "sample_plate.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exit codes, as --help lists them.
constexpr int kExitOk = 0;     // the detection ran (whether or not it accepted a hole)
constexpr int kExitFailed = 1; // a file could not be used, or the detection returned an error
constexpr int kExitUsage = 2;  // wrong command line
constexpr int kExitMemory = 3; // not enough memory for the detection

constexpr int kErrAllocation = -20; // the library's code for a failed allocation

const char* const kHelp =
    "usage: talvor-detect [--params FILE] [GRID-FILE]\n"
    "       talvor-detect --help\n"
    "\n"
    "Detects round holes in a grid of 3-D points and prints the library's report. Without GRID-FILE it runs on\n"
    "a built-in sample plate and then compares the holes found with the holes the plate holds.\n"
    "\n"
    "  GRID-FILE      \"TGRD\", int32 rows, int32 cols, then rows x cols points of 16 bytes each (float x, y, z\n"
    "                 in mm and 4 bytes carried with the point), row-major, little endian\n"
    "  --params FILE  detection parameters and acceptance limits: one \"name value\" line for each field of\n"
    "                 STalvorParams and SHoleFilterParams (reserved fields left out; '#' starts a comment).\n"
    "                 Without it the sample plate's values are used, which suit a 0.1 mm pitch.\n"
    "  --help         print this text\n"
    "\n"
    "Exit codes: 0 the detection ran (with or without holes), 1 a file cannot be used (one too large for the\n"
    "memory included) or the detection failed, 2 wrong command line, 3 not enough memory for the detection.\n";

struct SOptions {
    bool help = false;
    std::string paramsPath;
    std::string gridPath;
};

// Reads the command line into options; false with a one-line reason when it is wrong.
bool ParseArguments(int argc, char** argv, SOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--params") {
            if (i + 1 >= argc) {
                error = "--params needs a file";
                return false;
            }
            if (!options.paramsPath.empty()) {
                error = "--params given twice";
                return false;
            }
            options.paramsPath = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
            return false;
        } else if (!options.gridPath.empty()) {
            error = "more than one grid file";
            return false;
        } else {
            options.gridPath = arg;
        }
    }
    return true;
}

// What the sample plate holds, printed before the library's lines.
void PrintSampleDescription()
{
    const float side = kSamplePlateSize * kSamplePitch;
    std::cout << "Sample plate: " << kSamplePlateSize << " x " << kSamplePlateSize << " points every " << kSamplePitch
              << " mm (" << side << " x " << side << " mm, flat at z = " << kSamplePlateHeight << " mm) with "
              << std::size(kSampleHoles) << " round through-holes:" << std::endl;
    int number = 1;
    for (const SSampleHole& hole : kSampleHoles) {
        std::cout << "  hole " << number++ << ": centre (" << hole.cx << ", " << hole.cy << ") mm, radius "
                  << hole.radius << " mm" << std::endl;
    }
}

// After the report: each hole of the plate against the found hole nearest to its centre (within its radius).
void PrintExpectedAgainstFound(const SMultiHoleResult& result)
{
    auto fixed = [](float value, bool withSign = false) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(3) << (withSign ? std::showpos : std::noshowpos) << value;
        return text.str();
    };
    auto column = [](const std::string& text, int width) {
        return text + std::string(text.size() < static_cast<size_t>(width) ? width - text.size() : 1, ' ');
    };
    auto nearest = [&](const SSampleHole& hole, float& distance) {
        const SHoleResult* best = nullptr;
        for (int i = 0; i < result.holeCount; ++i) {
            const SHoleResult& found = result.holes[i];
            const float d = std::hypot(found.center[0] - hole.cx, found.center[1] - hole.cy);
            if (d < hole.radius && (best == nullptr || d < distance)) {
                best = &found;
                distance = d;
            }
        }
        return best;
    };
    std::cout << "\nExpected against found (mm):" << std::endl;
    std::cout << "  hole  expected centre   radius  found centre      radius  centre error  radius error"
              << std::endl;
    int number = 1;
    for (const SSampleHole& hole : kSampleHoles) {
        std::string line = "  " + column(std::to_string(number++), 6) +
                           column("(" + fixed(hole.cx) + ", " + fixed(hole.cy) + ")", 18) +
                           column(fixed(hole.radius), 8);
        float distance = 0.0f;
        const SHoleResult* found = nearest(hole, distance);
        if (found == nullptr) {
            line += "not found";
        } else {
            line += column("(" + fixed(found->center[0]) + ", " + fixed(found->center[1]) + ")", 18) +
                    column(fixed(found->radius), 8) + column(fixed(distance), 14) +
                    fixed(found->radius - hole.radius, true);
        }
        std::cout << line << std::endl;
    }
}

int Run(const SOptions& options)
{
    STalvorParams params = SampleDetectionParams();
    SHoleFilterParams limits = SampleAcceptanceLimits();
    std::string error;
    if (!options.paramsPath.empty() && !ReadParamsFile(options.paramsPath, params, limits, error)) {
        std::cerr << "talvor-detect: " << error << std::endl;
        return kExitFailed;
    }
    const bool onSample = options.gridPath.empty();
    SGrid grid;
    if (onSample) {
        grid.rows = kSamplePlateSize;
        grid.cols = kSamplePlateSize;
        grid.points = MakeSamplePlate();
        PrintSampleDescription();
    } else if (!ReadGridFile(options.gridPath, grid, error)) {
        std::cerr << "talvor-detect: " << error << std::endl;
        return kExitFailed;
    }

    SMultiHoleResult result{};
    const int rc = DetectMultipleHoles(grid.points.data(), grid.rows, grid.cols, params, limits, &result, nullptr);
    if (rc == kErrAllocation) {
        std::cerr << "talvor-detect: not enough memory for the detection on " << grid.rows << " x " << grid.cols
                  << " points" << std::endl;
        return kExitMemory;
    }
    if (rc != 0 && rc != -13) {
        std::cerr << "talvor-detect: detection failed with code " << rc << std::endl;
        return kExitFailed;
    }
    PrintDetectionResults(result, true);
    if (onSample) PrintExpectedAgainstFound(result);
    delete[] result.holes;
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        std::cerr << "talvor-detect: " << error << " (see talvor-detect --help)" << std::endl;
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kHelp;
        return kExitOk;
    }
    // The grid and the library's working arrays can exceed the machine's memory; say so in one line.
    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        std::cerr << "talvor-detect: not enough memory" << std::endl;
        return kExitMemory;
    }
}
