// Order statistics of a sorted list of floats, shared by the height, spacing and height-step statistics.
#include "analysis/analysis.h"

#include <cstddef>

float MedianOfSorted(const std::vector<float>& sorted)
{
    const size_t n = sorted.size();
    return (n % 2 == 1) ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5f;
}

float LowerQuartileOfSorted(const std::vector<float>& sorted) { return sorted[sorted.size() / 4]; }

float UpperQuartileOfSorted(const std::vector<float>& sorted) { return sorted[(3 * sorted.size()) / 4]; }
