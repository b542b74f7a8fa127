// libFuzzer target: one DetectMultipleHoles call per input, checked against the library's guarantees.
#include "fuzz/detect_fuzz_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string violation = talvor_fuzz::CheckDetectInput(data, size);
    if (!violation.empty()) {
        std::fprintf(stderr, "DetectMultipleHoles guarantee broken: %s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
