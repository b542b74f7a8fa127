// The plates that the benchmarks and the grid-file generator share: size x size laser-profiler grids at
// 0.1 mm spacing with round through-holes and 0.01 mm of height noise.
#ifndef TALVOR_BENCH_PLATE_H
#define TALVOR_BENCH_PLATE_H

#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <vector>

// The two plates of the benchmarks.
enum EBenchPlate {
    kPlateHolePattern = 0, // holes of 1.5 mm radius every 6 mm (9 at 256, 1089 at 2048)
    kPlateEightHoles = 1,  // eight holes of 1 to 4.5 mm radius spread over the plate
};

inline SPlateLayout MakeBenchPlateLayout(int size, int plate = kPlateHolePattern)
{
    SPlateLayout layout;
    layout.rows = size;
    layout.cols = size;
    layout.noise = 0.01f;
    layout.noiseSeed = 2024u;
    if (plate == kPlateEightHoles) {
        const float extent = (size - 1) * layout.spacing;
        for (int i = 0; i < 8; ++i) {
            const float cx = extent * (0.15f + 0.1f * static_cast<float>(i));
            const float cy = extent * ((i % 2) ? 0.3f : 0.7f);
            layout.holes.push_back({cx, cy, 1.0f + 0.5f * static_cast<float>(i)});
        }
    } else {
        AddHolePattern(layout, 1.5f, 6.0f);
    }
    return layout;
}

#endif // TALVOR_BENCH_PLATE_H
