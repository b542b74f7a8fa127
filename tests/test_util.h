// Helpers shared by the tests: console capture and small grid builders.
#ifndef TALVOR_TEST_UTIL_H
#define TALVOR_TEST_UTIL_H

#include "TalvorLib.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cout into a string for the lifetime of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string str() const { return buffer_.str(); }
    // The captured text split at '\n' (a trailing newline gives no empty last line).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(buffer_.str());
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

inline SQorvPointXYZ MakePoint(float x, float y, float z)
{
    SQorvPointXYZ p{};
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

inline SQorvPointXYZ ZeroPoint() { return SQorvPointXYZ{}; }

// A flat rows x cols grid at height z with the given spacing. As from a laser profiler, one grid row is one
// laser line along y (y = col * spacing) and the rows advance in x (x = row * spacing).
inline std::vector<SQorvPointXYZ> MakeFlatGrid(int rows, int cols, float spacing, float z)
{
    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) grid[static_cast<size_t>(r) * cols + c] = MakePoint(r * spacing, c * spacing, z);
    return grid;
}

#endif // TALVOR_TEST_UTIL_H
