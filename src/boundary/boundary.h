// Boundary extraction: the stage entry, the segment pair filters and the union-find clustering of crossing
// pairs. The line scans that produce the pairs are in boundary/line_scan.h.
#ifndef TALVOR_BOUNDARY_H
#define TALVOR_BOUNDARY_H

#include "boundary/plane_cells.h"
#include "core/core.h"
#include "core/cpu.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// Per-line pair lists: one entry per grid row (or column), each holding its pairs in the order found.
using LinePairLists = std::vector<std::vector<SSegmentPair>>;

// Tolerance in grid cells with which crossing pairs are recognised.
constexpr int kCrossTolerance = 1;

// Distance of a pair's two edges in the x-y plane.
float ComputePairSpanXY(const SSegmentPair& pair);

// Extent of a pair along its line: columns for a row pair, rows for a column pair (both inclusive).
void GetPairIndexRange(const SSegmentPair& pair, bool isRow, int& start, int& end);

// True when one of the three lines on either side of lineIdx holds an overlapping pair of similar XY span.
bool HasNeighborLineSupport(const SSegmentPair& pair, const LinePairLists& lines, int lineIdx, bool isRow,
                            const STalvorParams& params);

// Keeps only the pairs that have neighbour-line support, judged against the lines as given.
void FilterPairsByNeighborLines(LinePairLists& lines, bool isRow, const STalvorParams& params);

// True when the row pair's row lies within the column pair's row extent and the column pair's column within
// the row pair's column extent, each extent widened by tolerance cells.
bool DoPairsCross(const SSegmentPair& rowPair, const SSegmentPair& colPair, int tolerance);

// The column pairs indexed by column line and row extent, so that the column pairs a row pair may cross are
// found without testing every combination. The column lines must not change while the index is in use.
struct SColumnPairIndex {
    const LinePairLists* colLines = nullptr;
    int tolerance = 0;
    bool plain = false;              // some pair does not lie on its own column line: every pair is tested
    std::vector<int> nextNonEmpty;   // per line c: the first line from c on that holds a pair (line count if none)
    std::vector<uint8_t> sorted;     // per line: its pairs' row extents start in non-decreasing order
    std::vector<int64_t> maxLength;  // per line: the longest row extent (end - start)
};

SColumnPairIndex BuildColumnPairIndex(const LinePairLists& colLines, int tolerance);

// Where the search of each sorted column line stood for the last row asked for: row pairs asked for row by row
// in non-decreasing order step these positions forward instead of searching every line anew.
struct SColumnCursor {
    std::vector<size_t> first; // per line: the first pair whose start is in reach of the row
    std::vector<size_t> last;  // per line: the first pair from there on whose start lies beyond the row's reach
    int64_t row = std::numeric_limits<int64_t>::min(); // the last row asked for; a lower row is searched without it
    explicit SColumnCursor(const SColumnPairIndex& index)
        : first(index.colLines->size(), 0), last(index.colLines->size(), 0)
    {
    }
};

// Every column pair that rowPair crosses (DoPairsCross with the index's tolerance), as (column line, index in
// the line), in column-line and list order: the order of a plain loop over all column pairs. Replaces the
// content of crossings. With a cursor of the same index, the same result at less cost for rows asked for in
// non-decreasing order.
void FindCrossingColumnPairs(const SColumnPairIndex& index, const SSegmentPair& rowPair,
                             std::vector<std::pair<int, int>>& crossings, SColumnCursor* cursor = nullptr);

// Keeps the row pairs that cross a column pair and the column pairs that cross a row pair.
void FilterPairsByCrossing(LinePairLists& rowLines, LinePairLists& colLines);

// Union-find root of x with full path compression (a loop, so that long chains cannot exhaust the stack).
int FindRoot(std::vector<int>& parent, int x);

// x-y centres of the pairs of one group, by local index.
using SubGroupCenters = std::vector<std::pair<float, float>>;

// Joins the sub-groups of one group in sp (sp[k] = k on entry): for each k ascending and each l > k ascending
// whose centres lie at most mergeDist apart, the root of k's sub-group is placed under the root of l's.
void JoinSubGroups(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp);

// The same joins, with the candidates found through a grid of cells; returns false without a join when the
// group is too small for the cells, or when a centre or mergeDist rules them out. JoinSubGroups hands a group
// over to the cells once the plain loop has done a good share of their cost without finishing.
bool JoinSubGroupsByCells(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp);

// Unites every row pair with every column pair that it crosses, splits each union into sub-groups of pairs
// whose centres lie within 3 x maxRadius of one another and appends, for every balanced sub-group, both edge
// points of its pairs to boundaryPoints and their indices as one cluster to clusters.
void ClusterCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines, const STalvorParams& params,
                          std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters);

// A rectangle of grid cells, both ends inclusive; empty when a first index exceeds its last.
struct SCellBox {
    int firstRow, lastRow;
    int firstCol, lastCol;
};

// Extracts the boundary points and clusters of one plane's masked grid. Returns 0 when at least one
// boundary point was emitted, kErrNothingFound when none was, kErrInvalidArgs for invalid arguments.
int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks);
// The same with the kernel family chosen by the caller (the driver queries the processor once per call).
int ExtractBoundaryClusters(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                            std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters, int* errCode,
                            void* reservedPtr1, void* reservedPtr2, const STalvorDebugCallbacks* callbacks,
                            EKernel kernelFamily);
// The same for a masked grid whose valid points all lie in box: only the box's rows and columns are scanned,
// so that the cost follows the plane's extent rather than the grid's.
int ExtractBoundaryClustersInBox(const SQorvPointXYZ* points, int rows, int cols, const SCellBox& box,
                                 const STalvorParams& params, std::vector<SBoundaryPoint>& boundaryPoints,
                                 ClusterList& clusters, int* errCode, const STalvorDebugCallbacks* callbacks,
                                 EKernel kernelFamily);
// The same for a plane's cells, read as the plane's masked grid.
int ExtractBoundaryClustersInBox(const SPlaneCells& cells, int rows, int cols, const SCellBox& box,
                                 const STalvorParams& params, std::vector<SBoundaryPoint>& boundaryPoints,
                                 ClusterList& clusters, int* errCode, const STalvorDebugCallbacks* callbacks,
                                 EKernel kernelFamily);

#endif // TALVOR_BOUNDARY_H
