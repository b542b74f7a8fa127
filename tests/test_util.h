// Helpers shared by the tests: console capture and small grid builders.
#ifndef TALVOR_TEST_UTIL_H
#define TALVOR_TEST_UTIL_H

#include "TalvorLib.h"
#include "sample_plate.h" // SampleDetectionParams and SampleAcceptanceLimits: the example host's values

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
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

// A 64-bit FNV-1a digest of bytes fed in order: two runs whose outputs give the same digest gave the same bytes.
struct SByteHasher {
    uint64_t value = 1469598103934665603ull;
    void Bytes(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 1099511628211ull;
        }
    }
    template <typename T> void Value(const T& v) { Bytes(&v, sizeof(v)); }
    void Text(const std::string& s)
    {
        Value(s.size());
        Bytes(s.data(), s.size());
    }
};

// A stream buffer that drops everything and keeps no state, so threads may write to it at once.
class CNullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends std::cout to a null buffer while it lives (benchmarks and concurrent runs, where output is noise).
class CSilentCout {
public:
    CSilentCout() : previous_(std::cout.rdbuf(&null_)) {}
    ~CSilentCout() { std::cout.rdbuf(previous_); }
    CSilentCout(const CSilentCout&) = delete;
    CSilentCout& operator=(const CSilentCout&) = delete;

private:
    CNullBuffer null_;
    std::streambuf* previous_;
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
