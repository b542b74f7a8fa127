// talvor-make-grid: writes the benchmark plate as a grid file for talvor-detect.
//
// usage: talvor-make-grid <output-file> [size]   (size x size points, default 2048)
// Format (little endian): "TGRD", int32 rows, int32 cols, then rows x cols points of 16 bytes each.
#include "bench_plate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void PutLe32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutLeFloat(std::vector<unsigned char>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PutLe32(out, bits);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: talvor-make-grid <output-file> [size]" << std::endl;
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 2048;
    if (size < 1 || size > 16384) {
        std::cerr << "talvor-make-grid: size must lie in 1..16384" << std::endl;
        return 2;
    }
    const std::vector<SQorvPointXYZ> points = MakeSyntheticPlate(MakeBenchPlateLayout(size));

    std::vector<unsigned char> bytes;
    bytes.reserve(12 + points.size() * 16);
    bytes.insert(bytes.end(), {'T', 'G', 'R', 'D'});
    PutLe32(bytes, static_cast<uint32_t>(size));
    PutLe32(bytes, static_cast<uint32_t>(size));
    for (const SQorvPointXYZ& p : points)
        for (int w = 0; w < 4; ++w) PutLeFloat(bytes, p.data[w]);

    std::ofstream out(argv[1], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        std::cerr << "talvor-make-grid: cannot write '" << argv[1] << "'" << std::endl;
        return 1;
    }
    return 0;
}
