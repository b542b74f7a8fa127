// The text report of a detection result.
#include "pipeline/pipeline.h"

#include "core/console.h"

void PrintHoleResult(const SHoleResult& hole, int holeNumber)
{
    SConsoleLine() << "\nHole #" << holeNumber << ":";
    SConsoleLine() << "  Center:         (" << hole.center[0] << ", " << hole.center[1] << ", " << hole.center[2]
                   << ")";
    SConsoleLine() << "  Normal:         (" << hole.normal[0] << ", " << hole.normal[1] << ", " << hole.normal[2]
                   << ")";
    SConsoleLine() << "  Radius:         " << hole.radius << " mm";
    SConsoleLine() << "  Depth:          " << hole.depth << " mm";
    SConsoleLine() << "  Eccentricity:   " << hole.eccentricity;
    SConsoleLine() << "  RadiusVariance: " << hole.radiusVariance << " mm";
    SConsoleLine() << "  AngularSpan:    " << hole.angularSpan << " deg";
    SConsoleLine() << "  QualityScore:   " << hole.qualityScore;
}

namespace {

void PrintReport(const SMultiHoleResult& result, bool showDetails)
{
    SConsoleLine() << "\n========== Detection Results ==========";
    SConsoleLine() << "Total candidates: " << result.totalCandidates;
    SConsoleLine() << "Filtered out: " << result.filteredOut;
    SConsoleLine() << "Detected holes: " << result.holeCount;
    if (result.holeCount == 0) {
        SConsoleLine() << "\nNo holes detected.";
        SConsoleLine() << "=======================================";
        return;
    }
    // A record with holes but no array has no details to show; the header and closing line still print.
    if (showDetails && result.holes) {
        SConsoleLine() << "\n--- Hole Details ---";
        for (int i = 0; i < result.holeCount; ++i) PrintHoleResult(result.holes[i], i + 1);
    }
    SConsoleLine() << "=======================================";
}

} // namespace

// A report that cannot be completed (no memory to format a line) ends where it failed; no exception leaves
// the library.
void PrintDetectionResults(const SMultiHoleResult& result, bool showDetails)
{
    try {
        PrintReport(result, showDetails);
    } catch (...) {
    }
}
