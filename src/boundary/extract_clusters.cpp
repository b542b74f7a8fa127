// Boundary extraction entry: scans every row and column of a masked grid, empties the outermost valid lines,
// filters the edge pairs and clusters them.
#include "boundary/boundary.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Scans every line of one direction. Returns the per-line pairs with the lists of the first and the last
// line that hold a valid point emptied: their pairs lie on the plane's outer edge.
LinePairLists ScanLines(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params, bool columns)
{
    const int lineCount = columns ? cols : rows;
    LinePairLists lines(static_cast<size_t>(lineCount));
    int firstValid = -1;
    int lastValid = -1;
    int startIndex = 0;
    for (int line = 0; line < lineCount; ++line) {
        std::vector<SSegmentPair> curSegmentPairs;
        bool bIsInvalidLine = true;
        if (columns) {
            ExtractLineSegmentPairs(points, rows, cols, line, cols, rows, params, curSegmentPairs, &bIsInvalidLine, 1);
        } else {
            ExtractLineSegmentPairs(points, rows, cols, startIndex, 1, cols, params, curSegmentPairs,
                                    &bIsInvalidLine, 0);
            if (line + 1 < lineCount) startIndex += cols;
        }
        if (!bIsInvalidLine) {
            if (firstValid < 0) firstValid = line;
            lastValid = line;
        }
        lines[static_cast<size_t>(line)] = curSegmentPairs;
    }
    if (firstValid >= 0) {
        lines[static_cast<size_t>(firstValid)].clear();
        lines[static_cast<size_t>(lastValid)].clear();
    }
    return lines;
}

void NotifySegmentPairs(const LinePairLists& rowLines, const LinePairLists& colLines,
                        const STalvorDebugCallbacks* callbacks)
{
    if (!callbacks || !callbacks->onSegmentPairs) return;
    std::vector<SSegmentPair> allSegmentPairs;
    for (const std::vector<SSegmentPair>& line : rowLines)
        allSegmentPairs.insert(allSegmentPairs.end(), line.begin(), line.end());
    for (const std::vector<SSegmentPair>& line : colLines)
        allSegmentPairs.insert(allSegmentPairs.end(), line.begin(), line.end());
    if (allSegmentPairs.empty()) return;
    callbacks->onSegmentPairs(allSegmentPairs.data(), static_cast<int>(allSegmentPairs.size()), callbacks->userData);
}

} // namespace

int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks)
{
    (void)reservedPtr1;
    (void)reservedPtr2;
    // The cell count must fit the int that the line scans index with.
    const bool tooLarge = rows >= 1 && cols >= 1 &&
                          static_cast<int64_t>(rows) * cols > std::numeric_limits<int32_t>::max();
    if (!points || rows < 1 || cols < 1 || !errCode || tooLarge) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    boundaryPoints.clear();
    clusters.clear();

    LinePairLists allRowSegmentPairs = ScanLines(points, rows, cols, params, false);
    LinePairLists allColSegmentPairs = ScanLines(points, rows, cols, params, true);

    FilterPairsByNeighborLines(allRowSegmentPairs, true, params);
    FilterPairsByNeighborLines(allColSegmentPairs, false, params);
    FilterPairsByCrossing(allRowSegmentPairs, allColSegmentPairs);

    NotifySegmentPairs(allRowSegmentPairs, allColSegmentPairs, callbacks);

    ClusterCrossingPairs(allRowSegmentPairs, allColSegmentPairs, params, boundaryPoints, clusters);

    const int rc = boundaryPoints.empty() ? kErrNothingFound : 0;
    *errCode = rc;
    return rc;
}
