// Shared pieces of the grid statistics' tests.
#pragma once

#include "test_util.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cerr into a string for the lifetime of the object.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string str() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// The argument failures of a grid statistic `compute(points, rows, cols, result, errCode)`: a null grid, no
// rows, no or negative columns, no record and no error code each return kErrInvalidArgs, set the code where
// there is one, and print nothing to either stream. The grid is rows x cols and otherwise usable.
template <typename Stats, typename Compute>
void ExpectGridArgumentFailures(Compute compute, const std::vector<SQorvPointXYZ>& grid, int rows, int cols,
                                Stats& stats)
{
    struct SCase {
        const char* name;
        const SQorvPointXYZ* points;
        int rows;
        int cols;
        Stats* result;
    };
    const SCase cases[] = {
        {"null grid", nullptr, rows, cols, &stats},     {"no rows", grid.data(), 0, cols, &stats},
        {"no columns", grid.data(), rows, 0, &stats},   {"negative columns", grid.data(), rows, -cols, &stats},
        {"null record", grid.data(), rows, cols, nullptr},
    };
    for (const SCase& c : cases) {
        int errCode = 0;
        CoutCapture out;
        CerrCapture err;
        EXPECT_EQ(compute(c.points, c.rows, c.cols, c.result, &errCode), kErrInvalidArgs) << c.name;
        EXPECT_EQ(errCode, kErrInvalidArgs) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_EQ(err.str(), "") << c.name;
    }
    CoutCapture out;
    CerrCapture err;
    EXPECT_EQ(compute(grid.data(), rows, cols, &stats, nullptr), kErrInvalidArgs) << "null error code";
    EXPECT_EQ(out.str(), "") << "null error code";
    EXPECT_EQ(err.str(), "") << "null error code";
}
