// Reader of the grid file format used by talvor-detect.
//
// Format (little endian): the 4 bytes "TGRD", int32 rows, int32 cols, then rows x cols points of 16 bytes
// each (float x, y, z and 4 bytes that travel with the point), row-major.
#ifndef TALVOR_GRID_FILE_H
#define TALVOR_GRID_FILE_H

#include "TalvorLib.h"

#include <string>
#include <vector>

struct SGrid {
    int rows = 0;
    int cols = 0;
    std::vector<SQorvPointXYZ> points;
};

// Reads a grid file; on failure returns false with a one-line reason in `error` and leaves `grid` unusable.
bool ReadGridFile(const std::string& path, SGrid& grid, std::string& error);

#endif // TALVOR_GRID_FILE_H
