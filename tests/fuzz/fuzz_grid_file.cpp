// libFuzzer target: the grid-file reader of talvor-detect on arbitrary file contents. A file either reads
// into a grid of rows x cols points or fails with one line of reason; it never crashes.
#include "grid_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "grid-file reader guarantee broken: %s\n", what);
    std::abort();
}

// One scratch file per fuzzing process.
const std::string& ScratchPath()
{
    static const std::string path = "/tmp/talvor_fuzz_grid_" + std::to_string(getpid()) + ".tgrd";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::fclose(file);
        return 0;
    }
    std::fclose(file);

    SGrid grid;
    std::string error;
    const bool ok = ReadGridFile(path, grid, error);
    std::remove(path.c_str());
    if (ok) {
        if (grid.rows < 1 || grid.cols < 1) Fail("grid read with a size below 1");
        if (grid.points.size() != static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.cols))
            Fail("point count differs from rows x cols");
        if (size != 12 + grid.points.size() * 16) Fail("grid read from a file of the wrong length");
    } else {
        if (error.empty()) Fail("failure without a reason");
        if (error.find('\n') != std::string::npos) Fail("reason spans more than one line");
    }
    return 0;
}
