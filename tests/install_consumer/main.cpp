// Includes only the public header, calls both exports and checks the argument rejection.
#include <TalvorLib.h>

#include <vector>

int main()
{
    std::vector<SQorvPointXYZ> grid(4 * 4);
    STalvorParams params{};
    SHoleFilterParams limits{};
    SMultiHoleResult result{};
    if (DetectMultipleHoles(nullptr, 4, 4, params, limits, &result, nullptr) != -1) return 1;
    PrintDetectionResults(result, true);
    return 0;
}
