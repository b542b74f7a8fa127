// Reader of the grid file format used by talvor-detect.
#include "grid_file.h"
#include "input_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

namespace {

// Assembles the value by shifts, so the result does not depend on the host's byte order or on
// alignment: bytes 2C 01 00 00 give 300. Each byte is widened to unsigned first, because shifting
// a promoted int left by 24 could reach the sign bit.
uint32_t ReadLe32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

float ReadLeFloat(const unsigned char* bytes)
{
    const uint32_t bits = ReadLe32(bytes);
    float value;
    // Copying the bits reinterprets them as a float without the aliasing violation of a pointer
    // cast.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

bool ReadGridFile(const std::string& path, SGrid& grid, std::string& error)
{
    std::ifstream in;
    if (!OpenRegularFile(path, "grid file", std::ios::binary, in, error)) return false;
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        error = "grid file '" + path + "' is too short for its 12-byte header";
        return false;
    }
    if (std::memcmp(header, "TGRD", 4) != 0) {
        error = "grid file '" + path + "' does not start with \"TGRD\"";
        return false;
    }
    // A stored value of 0x80000000 or more turns negative here and is caught by the check below.
    const int32_t rows = static_cast<int32_t>(ReadLe32(header + 4));
    const int32_t cols = static_cast<int32_t>(ReadLe32(header + 8));
    if (rows < 1 || cols < 1) {
        error = "grid file '" + path + "' has invalid dimensions " + std::to_string(rows) + " x " +
                std::to_string(cols);
        return false;
    }
    // Widened before multiplying: 50000 x 50000 is 2500000000, which would overflow int32.
    const int64_t cellCount = static_cast<int64_t>(rows) * cols;
    if (cellCount > std::numeric_limits<int32_t>::max()) {
        error = "grid file '" + path + "' has too many cells (" + std::to_string(cellCount) + ")";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    // Comparing sizes before allocating means a header cannot claim more points than the file
    // holds; 300 x 300 needs 12 + 90000 * 16 = 1440012 bytes. Trailing bytes are refused too.
    const int64_t expectedSize = 12 + cellCount * 16;
    if (fileSize != expectedSize) {
        error = "grid file '" + path + "' holds " + std::to_string(static_cast<long long>(fileSize)) +
                " bytes, expected " + std::to_string(expectedSize) + " for " + std::to_string(rows) + " x " +
                std::to_string(cols) + " points";
        return false;
    }
    // Measuring the size left the position at the end, so go back to just past the header.
    in.seekg(12, std::ios::beg);
    // The file holds every point, but the machine may still lack the memory for them.
    std::vector<unsigned char> buffer;
    try {
        grid.points.resize(static_cast<size_t>(cellCount));
        buffer.resize(static_cast<size_t>(cols) * 16);
    } catch (const std::bad_alloc&) {
        // The points may already be allocated when the buffer fails; assigning an empty vector
        // gives that memory back before the message is built.
        grid.points = std::vector<SQorvPointXYZ>();
        error = "grid file '" + path + "': not enough memory for its " + std::to_string(rows) + " x " +
                std::to_string(cols) + " points (" + std::to_string(cellCount * 16) + " bytes)";
        return false;
    }
    grid.rows = rows;
    grid.cols = cols;
    for (int32_t row = 0; row < rows; ++row) {
        // One row is read at a time, so the raw bytes need only cols * 16 of extra memory.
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
