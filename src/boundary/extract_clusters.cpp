// Boundary extraction entry: scans the rows and columns that hold a masked grid's valid points, empties the
// outermost valid lines, filters the edge pairs and clusters them. The masked grid is a grid of its own or a
// plane's cells read through their bits.
#include "boundary/boundary.h"
#include "boundary/line_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Columns are scanned in blocks of this many adjacent columns, gathered a few rows at a time: each grid row
// then gives one contiguous read of 256 bytes instead of one cache line per point.
constexpr int kColumnBlock = 16;

// First and last line that hold a valid point, -1 while none does.
struct SValidLineRange {
    int first = -1;
    int last = -1;
    void Add(int line)
    {
        if (first < 0) first = line;
        last = line;
    }
};

// Classifies one loaded line and appends its pairs to out.
void ScanLoadedLine(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings, int cols,
                    int isColumn, std::vector<SSegmentPair>& out, SValidLineRange& validLines, int lineIdx)
{
    if (line.anyValid) validLines.Add(lineIdx);
    ClassifyProfile(line, params, settings);
    FindProfilePairs(line, params, cols, isColumn, out);
}

// The pairs of the first and the last line that hold a valid point lie on the plane's outer edge.
void DropOuterLines(LinePairLists& lines, const SValidLineRange& validLines)
{
    if (validLines.first < 0) return;
    lines[static_cast<size_t>(validLines.first)].clear();
    lines[static_cast<size_t>(validLines.last)].clear();
}

// The rows of the box, each scanned over the box's columns: the cells outside the box are empty, and a line's
// empty cells before its first and after its last valid point change neither its references nor its runs'
// pairs.
LinePairLists ScanRows(const SPlaneCells& cells, int rows, int cols, const SCellBox& box,
                       const STalvorParams& params, EKernel kernelFamily)
{
    LinePairLists lines(static_cast<size_t>(rows));
    const int width = box.lastCol - box.firstCol + 1;
    if (width < kMinLinePoints) return lines;
    const SBendSettings settings = MakeBendSettings(params, false, kernelFamily);
    SLineProfile line;
    SValidLineRange validLines;
    for (int r = box.firstRow; r <= box.lastRow; ++r) {
        LoadLineProfile(cells, r * cols + box.firstCol, 1, width, 0, line);
        ScanLoadedLine(line, params, settings, cols, 0, lines[static_cast<size_t>(r)], validLines, r);
    }
    DropOuterLines(lines, validLines);
    return lines;
}

// The columns of the box, each scanned over the box's rows.
LinePairLists ScanColumns(const SPlaneCells& cells, int cols, const SCellBox& box, const STalvorParams& params,
                          EKernel kernelFamily)
{
    LinePairLists lines(static_cast<size_t>(cols));
    const int height = box.lastRow - box.firstRow + 1;
    if (height < kMinLinePoints) return lines;
    const SBendSettings settings = MakeBendSettings(params, false, kernelFamily);
    std::vector<SLineProfile> block(kColumnBlock);
    SValidLineRange validLines;
    for (int firstCol = box.firstCol; firstCol <= box.lastCol; firstCol += kColumnBlock) {
        const int blockCols = std::min(kColumnBlock, box.lastCol + 1 - firstCol);
        LoadColumnBlock(cells, cols, box.firstRow, height, firstCol, blockCols, block.data());
        for (int b = 0; b < blockCols; ++b) {
            const int c = firstCol + b;
            ScanLoadedLine(block[b], params, settings, cols, 1, lines[static_cast<size_t>(c)], validLines, c);
        }
    }
    DropOuterLines(lines, validLines);
    return lines;
}

bool HoldsAnyPair(const LinePairLists& lines)
{
    for (const std::vector<SSegmentPair>& line : lines) {
        if (!line.empty()) return true;
    }
    return false;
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
    return ExtractBoundaryClusters(points, rows, cols, params, boundaryPoints, clusters, errCode, reservedPtr1,
                                   reservedPtr2, callbacks, SelectKernel());
}

int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks,
                            EKernel kernelFamily)
{
    (void)reservedPtr1;
    (void)reservedPtr2;
    const SCellBox wholeGrid{0, rows - 1, 0, cols - 1};
    return ExtractBoundaryClustersInBox(points, rows, cols, wholeGrid, params, boundaryPoints, clusters, errCode,
                                        callbacks, kernelFamily);
}

int ExtractBoundaryClustersInBox(const SQorvPointXYZ* points, int rows, int cols, const SCellBox& box,
                                 const STalvorParams& params, std::vector<SBoundaryPoint>& boundaryPoints,
                                 ClusterList& clusters, int* errCode, const STalvorDebugCallbacks* callbacks,
                                 EKernel kernelFamily)
{
    SPlaneCells cells;
    cells.points = points;
    return ExtractBoundaryClustersInBox(cells, rows, cols, box, params, boundaryPoints, clusters, errCode, callbacks,
                                        kernelFamily);
}

int ExtractBoundaryClustersInBox(const SPlaneCells& cells, int rows, int cols, const SCellBox& box,
                                 const STalvorParams& params, std::vector<SBoundaryPoint>& boundaryPoints,
                                 ClusterList& clusters, int* errCode, const STalvorDebugCallbacks* callbacks,
                                 EKernel kernelFamily)
{
    // The cell count must fit the int that the line scans index with.
    const bool tooLarge = rows >= 1 && cols >= 1 &&
                          static_cast<int64_t>(rows) * cols > std::numeric_limits<int32_t>::max();
    if (!cells.points || rows < 1 || cols < 1 || !errCode || tooLarge) {
        if (errCode) *errCode = kErrInvalidArgs;
        return kErrInvalidArgs;
    }
    boundaryPoints.clear();
    clusters.clear();

    // Only the part of the box inside the grid is scanned; an empty box scans nothing.
    const SCellBox scanned{std::max(box.firstRow, 0), std::min(box.lastRow, rows - 1), std::max(box.firstCol, 0),
                           std::min(box.lastCol, cols - 1)};
    LinePairLists allRowSegmentPairs = ScanRows(cells, rows, cols, scanned, params, kernelFamily);
    LinePairLists allColSegmentPairs = ScanColumns(cells, cols, scanned, params, kernelFamily);
    // Every pair that is kept crosses a pair of the other direction: without pairs in both there is nothing
    // to filter, report or cluster.
    if (!HoldsAnyPair(allRowSegmentPairs) || !HoldsAnyPair(allColSegmentPairs)) {
        *errCode = kErrNothingFound;
        return kErrNothingFound;
    }

    FilterPairsByNeighborLines(allRowSegmentPairs, true, params);
    FilterPairsByNeighborLines(allColSegmentPairs, false, params);
    FilterPairsByCrossing(allRowSegmentPairs, allColSegmentPairs);

    NotifySegmentPairs(allRowSegmentPairs, allColSegmentPairs, callbacks);

    ClusterCrossingPairs(allRowSegmentPairs, allColSegmentPairs, params, boundaryPoints, clusters);

    const int rc = boundaryPoints.empty() ? kErrNothingFound : 0;
    *errCode = rc;
    return rc;
}
