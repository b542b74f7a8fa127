// The text report of a detection result.
#include "pipeline/pipeline.h"

#include <iostream>

// Prints the fields as stored: the units are fixed labels and nothing is converted. The number
// format is whatever std::cout is set to, so a precision set by the caller shows up here.
void PrintHoleResult(const SHoleResult& hole, int holeNumber)
{
    std::cout << "\nHole #" << holeNumber << ":" << std::endl;
    std::cout << "  Center:         (" << hole.center[0] << ", " << hole.center[1] << ", " << hole.center[2]
              << ")" << std::endl;
    std::cout << "  Normal:         (" << hole.normal[0] << ", " << hole.normal[1] << ", " << hole.normal[2]
              << ")" << std::endl;
    std::cout << "  Radius:         " << hole.radius << " mm" << std::endl;
    std::cout << "  Depth:          " << hole.depth << " mm" << std::endl;
    std::cout << "  Eccentricity:   " << hole.eccentricity << std::endl;
    std::cout << "  RadiusVariance: " << hole.radiusVariance << " mm" << std::endl;
    std::cout << "  AngularSpan:    " << hole.angularSpan << " deg" << std::endl;
    std::cout << "  QualityScore:   " << hole.qualityScore << std::endl;
}

// Prints the three totals first, whatever showDetails says. The details rely on holes having at
// least holeCount entries, as DetectMultipleHoles leaves it.
void PrintDetectionResults(const SMultiHoleResult& result, bool showDetails)
{
    std::cout << "\n========== Detection Results ==========" << std::endl;
    std::cout << "Total candidates: " << result.totalCandidates << std::endl;
    std::cout << "Filtered out: " << result.filteredOut << std::endl;
    std::cout << "Detected holes: " << result.holeCount << std::endl;
    // The closing line is printed here as well, because this branch returns before the common one
    // at the end.
    if (result.holeCount == 0) {
        std::cout << "\nNo holes detected." << std::endl;
        std::cout << "=======================================" << std::endl;
        return;
    }
    // A record with holes but no array has no details to show; the header and closing line still print.
    if (showDetails && result.holes) {
        std::cout << "\n--- Hole Details ---" << std::endl;
        // Holes are numbered from 1 in the report, so array entry 0 appears as Hole #1.
        for (int i = 0; i < result.holeCount; ++i) PrintHoleResult(result.holes[i], i + 1);
    }
    std::cout << "=======================================" << std::endl;
}
