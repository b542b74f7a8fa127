// Boundary extraction: row and column profile scans, pair filters and union-find clustering.
#ifndef TALVOR_BOUNDARY_H
#define TALVOR_BOUNDARY_H

#include "core/core.h"
#include "core/cpu.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// Bend class of one line point.
enum EBendType : int32_t {
    kBendNone = 0,     // no bend angle: invalid, or no reference point on one side
    kBendFlat = 1,     // angle within [lowerAngleThreshold, upperAngleThreshold]
    kBendPositive = 2, // angle above upperAngleThreshold: the profile bends towards lower z
    kBendNegative = 3, // angle below lowerAngleThreshold: the profile bends towards higher z
};

// Kind of one run of consecutive line points.
enum ESegmentType : int32_t {
    kSegmentFlat = 0,     // valid points of class kBendFlat or kBendNone
    kSegmentPositive = 1, // valid points of class kBendPositive
    kSegmentNegative = 2, // valid points of class kBendNegative
    kSegmentInvalid = 3,  // invalid points
};

// One point of a scanned grid line.
struct SLinePoint {
    SQorvPointXYZ point; // copy of the grid point
    int32_t gridIdx;     // row-major grid index
    bool valid;          // IsValidPoint of the grid point
    float angle;         // bend angle in degrees; 0 without one
    bool hasAngle;       // reference points were found on both sides
    EBendType bendType;
};

// One run of line points; start and end are inclusive line positions.
struct SLineSegment {
    ESegmentType type;
    int32_t start;
    int32_t end;
};

// Per-line pair lists: one entry per grid row (or column), each holding its pairs in the order found.
using LinePairLists = std::vector<std::vector<SSegmentPair>>;

// A line of fewer points is not scanned.
constexpr int kMinLinePoints = 3;

// One grid line prepared for classification, in structure-of-arrays form. Line scans reuse one record from
// line to line, so its arrays keep their capacity and no line allocates.
struct SLineProfile {
    const SQorvPointXYZ* points = nullptr; // the grid; the point at line position i is at startIndex + i * stride
    int startIndex = 0;
    int stride = 1;
    int count = 0;
    bool anyValid = false;
    std::vector<int8_t> type;    // per line position: ESegmentType, invalid or flat from the gather, then the
                                 // segment type of the point's bend class
    std::vector<int32_t> validPos;   // the valid points only, in line order: their line positions,
    std::vector<float> validCoord;   // their positions along the line (y on a row, x on a column)
    std::vector<float> validHeight;  // and their heights
    int validCount = 0;
    // References of the valid points, by compacted index: whether both were found, and their positions along
    // the line and heights.
    std::vector<uint8_t> hasRefs;
    std::vector<float> refLeftC, refLeftZ, refRightC, refRightZ;
    // Classification results and working arrays.
    std::vector<int8_t> bend;         // per line position: EBendType, only when angles are needed
    std::vector<float> angle;         // per line position: bend angle, only when angles are needed
    std::vector<float> rawAngles;     // smoothing only: the angles before smoothing
    std::vector<float> smoothed;      // smoothing only: the smoothed angles
    std::vector<SLineSegment> runs;   // runs before lone bends are flattened and flat runs joined
    std::vector<SLineSegment> segs;   // the final runs
};

// How a line scan computes bend classes; derived once per scan from the parameters.
struct SBendSettings {
    float minDistSq = 0.0f;     // a reference is reached when dc * dc + dz * dz >= minDistSq
    bool needAngles = false;    // every bend angle is computed and stored (smoothing, or exact output asked for)
    bool flatShortcut = false;  // points that are certainly flat skip the arc tangent
    double flatTan = 0.0;       // dot > 0 and |cross| <= dot * flatTan is certainly flat
    float flatTanFloat = 0.0f;  // the largest float not above flatTan, for the same test in float
};

// Least float x >= 0 whose single-precision square root is at least minDist, or NaN when there is none
// (minDist NaN): for every x >= 0, x >= result exactly when std::sqrt(x) >= minDist.
float MinSquaredReachDistance(float minDist);

// Settings of a line scan. exactAngles asks for every bend angle, as the line point records carry them.
SBendSettings MakeBendSettings(const STalvorParams& params, bool exactAngles);

// Gathers the count points of one line (startIndex, stride) into line. isColumn selects the coordinate along
// the line: x for a column, y for a row.
void LoadLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line);

// Gathers the blockCols adjacent columns from firstCol on, reading the grid row by row, into lines[0] to
// lines[blockCols - 1].
void LoadColumnBlock(const SQorvPointXYZ* points, int rows, int cols, int firstCol, int blockCols,
                     SLineProfile* lines);

// Finds both references of every valid point of a loaded line (hasRefs and the ref arrays): on each side the
// first valid point whose squared profile-plane distance reaches minDistSq, at the mean height of the valid
// points walked up to and including it.
void FindReferences(SLineProfile& line, float minDistSq);

// The same without the walks compiled for AVX2, which FindReferences uses where the processor has it.
void FindReferencesPortable(SLineProfile& line, float minDistSq);

// Gives every valid point of a loaded line its bend class (and angle when the settings ask for angles), and
// cuts the line into runs in line.segs. Called once per load: it starts from the segment types of the gather.
void ClassifyProfile(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings);

// The pair search of FindSegmentPairs on a classified line profile.
void FindProfilePairs(const SLineProfile& line, const STalvorParams& params, int cols, int isColumn,
                      std::vector<SSegmentPair>& outPairs);

// Tolerance in grid cells with which crossing pairs are recognised.
constexpr int kCrossTolerance = 1;

// Position of a point along the scanned line: y on a row (a laser line), x on a column.
inline float GetProfileCoord(const SQorvPointXYZ& point, int isColumn) { return isColumn != 0 ? point.x : point.y; }

// Distance of two points in the profile plane (position along the line and z).
inline float GetProfilePlaneDist(const SQorvPointXYZ& a, const SQorvPointXYZ& b, int isColumn)
{
    const float dc = GetProfileCoord(a, isColumn) - GetProfileCoord(b, isColumn);
    const float dz = a.z - b.z;
    return std::sqrt(dc * dc + dz * dz);
}

// First phase of a line scan: gathers the count points of the line starting at startIndex with the given
// stride, gives each a bend angle and class, and cuts the line into runs. Clears *bIsInvalidLine when the
// line holds a valid point. The caller keeps every index of the line inside the grid.
void ClassifyLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count,
                         const STalvorParams& params, bool* bIsInvalidLine, int isColumn,
                         std::vector<SLinePoint>& pts, std::vector<SLineSegment>& segs);

// Second phase of a line scan: searches the runs for dips and gaps and appends the edge pairs that pass the
// depth, span and gap-share tests to outPairs. cols converts grid indices to rows and columns.
void FindSegmentPairs(const std::vector<SLinePoint>& pts, const std::vector<SLineSegment>& segs,
                      const STalvorParams& params, int cols, int isColumn, std::vector<SSegmentPair>& outPairs);

// Scans one grid row (isColumn 0) or column (isColumn non-zero) for dips and gaps and returns their edge
// pairs in outPairs, in the order found along the line. Lines of fewer than 3 points yield nothing and
// leave *bIsInvalidLine untouched.
void ExtractLineSegmentPairs(const SQorvPointXYZ* points, int rows, int cols, int startIndex, int stride, int count,
                             const STalvorParams& params, std::vector<SSegmentPair>& outPairs,
                             bool* bIsInvalidLine, int isColumn);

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

// Every column pair that rowPair crosses (DoPairsCross with the index's tolerance), as (column line, index in
// the line), in column-line and list order: the order of a plain loop over all column pairs. Replaces the
// content of crossings.
void FindCrossingColumnPairs(const SColumnPairIndex& index, const SSegmentPair& rowPair,
                             std::vector<std::pair<int, int>>& crossings);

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
// group is too small or compact for the cells, or when a centre or mergeDist rules them out.
bool JoinSubGroupsByCells(const SubGroupCenters& centers, float mergeDist, std::vector<int>& sp);

// Unites every row pair with every column pair that it crosses, splits each union into sub-groups of pairs
// whose centres lie within 3 x maxRadius of one another and appends, for every balanced sub-group, both edge
// points of its pairs to boundaryPoints and their indices as one cluster to clusters.
void ClusterCrossingPairs(const LinePairLists& rowLines, const LinePairLists& colLines, const STalvorParams& params,
                          std::vector<SBoundaryPoint>& boundaryPoints, ClusterList& clusters);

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

#endif // TALVOR_BOUNDARY_H
