// The line scan of the boundary stage: one grid row or column gathered into a line profile, bend classes from
// reference walks, runs, and the dip and gap pair search. The stage scans every line through SLineProfile
// (LoadLineProfile or LoadColumnBlock, ClassifyProfile, FindProfilePairs); the per-line entries at the end wrap
// the same steps for one line and return its points as SLinePoint records.
#ifndef TALVOR_BOUNDARY_LINE_SCAN_H
#define TALVOR_BOUNDARY_LINE_SCAN_H

#include "boundary/plane_cells.h"
#include "core/core.h"
#include "core/cpu.h"

#include <cmath>
#include <cstdint>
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

// One run of line points; start and end are inclusive line positions.
struct SLineSegment {
    ESegmentType type;
    int32_t start;
    int32_t end;
};

// A line of fewer points is not scanned.
constexpr int kMinLinePoints = 3;

// Line positions and depth of one candidate that passed the pair search's tests.
struct SPairEdges {
    int32_t idxA;
    int32_t idxB;
    float depth;
};

// Least and greatest position along the line and height of a stretch of valid points.
struct SValidExtent {
    float minC, maxC, minZ, maxZ;
};

// One grid line prepared for classification, in structure-of-arrays form. Line scans reuse one record from
// line to line, so its arrays keep their capacity and no line allocates.
struct SLineProfile {
    const SQorvPointXYZ* points = nullptr; // the grid; the point at line position i is at startIndex + i * stride
                                           // (after a plane gather, read it only at valid positions)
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
    // Built only for lines whose walks run long: by compacted index k, the extent of the valid points 0 to k
    // and of the valid points k to the last.
    bool restExtentsBuilt = false;
    std::vector<SValidExtent> headExtent, tailExtent;
    // Classification results and working arrays.
    std::vector<int8_t> bend;         // per line position: EBendType, only when angles are needed
    std::vector<float> angle;         // per line position: bend angle, only when angles are needed
    std::vector<float> rawAngles;     // smoothing only: the angles before smoothing
    std::vector<float> smoothed;      // smoothing only: the smoothed angles
    std::vector<int32_t> openPos;     // flat means only: positions of the angles that are not certainly flat
    std::vector<int32_t> openDist;    // flat means only: per position, the distance to the nearest of them
    bool flatAnglesCalm = true;       // flat means only: every certainly flat angle passed the calm test
    std::vector<SLineSegment> runs;   // runs before lone bends are flattened and flat runs joined
    std::vector<SLineSegment> segs;   // the final runs
    std::vector<SPairEdges> pairEdges; // the pair search's accepted candidates
};

// How a line scan computes bend classes; derived once per scan from the parameters.
struct SBendSettings {
    float minDistSq = 0.0f;     // a reference is reached when dc * dc + dz * dz >= minDistSq
    bool needAngles = false;    // every bend angle is computed and stored (smoothing, or exact output asked for)
    bool flatShortcut = false;  // points that are certainly flat skip the arc tangent
    bool flatMeans = false;     // smoothing: windows of certainly flat points skip their angles and mean
    int64_t maxFlatMeanTerms = 0; // flat means: the most angles a window may sum for its mean to stay flat
    double flatTan = 0.0;       // dot > 0 and |cross| <= dot * flatTan is certainly flat
    float flatTanFloat = 0.0f;  // the largest float not above flatTan, for the same test in float
    // Flat means: a line whose certainly flat angles all lie within a quarter of the shortcut's limit
    // (|cross| <= dot * calmTan) lets its flat windows sum up to 2^24 angles.
    double calmTan = 0.0;
    float calmTanFloat = 0.0f;
    EKernel kernel = EKernel::kPortable; // the kernel family of the reference walks
};

// Least float x >= 0 whose single-precision square root is at least minDist, or NaN when there is none
// (minDist NaN): for every x >= 0, x >= result exactly when std::sqrt(x) >= minDist.
float MinSquaredReachDistance(float minDist);

// Settings of a line scan. exactAngles asks for every bend angle, as the line point records carry them.
SBendSettings MakeBendSettings(const STalvorParams& params, bool exactAngles, EKernel kernel);

// Gathers the count points of one line (startIndex, stride) into line. isColumn selects the coordinate along
// the line: x for a column, y for a row.
void LoadLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line);

// Gathers the rowCount points from firstRow on of the blockCols adjacent columns from firstCol on, reading the
// grid row by row, into lines[0] to lines[blockCols - 1].
void LoadColumnBlock(const SQorvPointXYZ* points, int cols, int firstRow, int rowCount, int firstCol, int blockCols,
                     SLineProfile* lines);

// The same two gathers over a plane's cells: a cell outside the plane is gathered as the zero point.
void LoadLineProfile(const SPlaneCells& cells, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line);
void LoadColumnBlock(const SPlaneCells& cells, int cols, int firstRow, int rowCount, int firstCol, int blockCols,
                     SLineProfile* lines);

// Finds both references of every valid point of a loaded line (hasRefs and the ref arrays): on each side the
// first valid point whose squared profile-plane distance reaches minDistSq, at the mean height of the valid
// points walked up to and including it. Every kernel family gives the same references.
void FindReferences(SLineProfile& line, float minDistSq, EKernel kernel);

// Gives every valid point of a loaded line its bend class (and angle when the settings ask for angles), and
// cuts the line into runs in line.segs. Called once per load: it starts from the segment types of the gather.
void ClassifyProfile(SLineProfile& line, const STalvorParams& params, const SBendSettings& settings);

// Searches the runs of a classified line for dips and gaps and appends the edge pairs that pass the depth,
// span and gap-share tests to outPairs, in the order found. cols converts grid indices to rows and columns.
void FindProfilePairs(SLineProfile& line, const STalvorParams& params, int cols, int isColumn,
                      std::vector<SSegmentPair>& outPairs);

// Position of a point along the scanned line: y on a row (a laser line), x on a column.
inline float GetProfileCoord(const SQorvPointXYZ& point, int isColumn) { return isColumn != 0 ? point.x : point.y; }

// Distance of two points in the profile plane (position along the line and z).
inline float GetProfilePlaneDist(const SQorvPointXYZ& a, const SQorvPointXYZ& b, int isColumn)
{
    const float dc = GetProfileCoord(a, isColumn) - GetProfileCoord(b, isColumn);
    const float dz = a.z - b.z;
    return std::sqrt(dc * dc + dz * dz);
}

// Per-line entries: one line at a time, with its points as records. They run the steps above.

// One point of a scanned grid line.
struct SLinePoint {
    SQorvPointXYZ point; // copy of the grid point
    int32_t gridIdx;     // row-major grid index
    bool valid;          // IsValidPoint of the grid point
    float angle;         // bend angle in degrees; 0 without one
    bool hasAngle;       // reference points were found on both sides
    EBendType bendType;
};

// First phase of a line scan: gathers the count points of the line starting at startIndex with the given
// stride, gives each a bend angle and class, and cuts the line into runs. Clears *bIsInvalidLine when the
// line holds a valid point. The caller keeps every index of the line inside the grid.
void ClassifyLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count,
                         const STalvorParams& params, bool* bIsInvalidLine, int isColumn,
                         std::vector<SLinePoint>& pts, std::vector<SLineSegment>& segs);

// Second phase of a line scan: the pair search of FindProfilePairs on line points and their runs.
void FindSegmentPairs(const std::vector<SLinePoint>& pts, const std::vector<SLineSegment>& segs,
                      const STalvorParams& params, int cols, int isColumn, std::vector<SSegmentPair>& outPairs);

// Scans one grid row (isColumn 0) or column (isColumn non-zero) for dips and gaps and returns their edge
// pairs in outPairs, in the order found along the line. Lines of fewer than 3 points yield nothing and
// leave *bIsInvalidLine untouched.
void ExtractLineSegmentPairs(const SQorvPointXYZ* points, int rows, int cols, int startIndex, int stride, int count,
                             const STalvorParams& params, std::vector<SSegmentPair>& outPairs,
                             bool* bIsInvalidLine, int isColumn);

#endif // TALVOR_BOUNDARY_LINE_SCAN_H
