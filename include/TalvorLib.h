// TalvorLib: round-hole detection in organised 3-D point clouds (laser-profiler grids).
//
// The host passes a rows x cols grid of points in row-major order (one grid row is one laser line).
// A cell whose coordinates are all (near) zero or not finite holds no measurement.
#ifndef TALVORLIB_H
#define TALVORLIB_H

#include <cstdint>

#if defined(_WIN32)
#  if defined(TALVORLIB_BUILDING)
#    define TALVOR_API __declspec(dllexport)
#  else
#    define TALVOR_API __declspec(dllimport)
#  endif
#else
#  define TALVOR_API __attribute__((visibility("default")))
#endif

// One grid point: x, y, z in millimetres, followed by four bytes that travel with the point and are never
// interpreted by the library.
union SQorvPointXYZ {
    float data[4];
    struct {
        float x;
        float y;
        float z;
    };
};

// Detection parameters, filled by the caller.
struct STalvorParams {
    float upperAngleThreshold;   // degrees: a bend angle above it is a positive bend
    float lowerAngleThreshold;   // degrees: a bend angle below it is a negative bend
    float angleNeighborDistance; // mm: distance of the reference points of the bend angle
    float minDipDepth;           // mm: shallower dips are dropped
    float minRadius;             // mm
    float maxRadius;             // mm
    int32_t exclusionMargin;     // grid cells
    int32_t outerMargin;         // grid cells
    int32_t reserved1;           // never read
    int32_t reserved2;           // never read
    int32_t reserved3;           // never read
    int32_t reserved4;           // never read
    float minSpan;               // mm: narrower pairs are dropped
    int32_t angleSmoothWindow;   // points: moving-mean width of the bend angles
};

// Hole acceptance limits, filled by the caller.
struct SHoleFilterParams {
    float maxEccentricity;
    float minAngularCoverage; // degrees
    float reserved;           // never read
    float minQualityScore;    // 0 to 1
    float maxPlaneResidual;   // mm
    float maxAngularGap;      // degrees
    float minInlierRatio;     // 0 to 1
    float minHoleDepth;       // mm; 0 or less switches the depth test off
};

// One accepted hole.
struct SHoleResult {
    float center[3];      // mm
    float normal[3];      // unit normal of the reference plane
    float radius;         // mm
    float depth;          // mm
    float eccentricity;   // 0 for a circle
    float radiusVariance; // mm
    float angularSpan;    // degrees
    float qualityScore;   // 0 to 1

    SHoleResult()
        : center{0.0f, 0.0f, 0.0f}, normal{0.0f, 0.0f, 0.0f}, radius(0.0f), depth(0.0f), eccentricity(0.0f),
          radiusVariance(0.0f), angularSpan(0.0f), qualityScore(0.0f) {}
};

// The result of one detection. `holes` is allocated by the library with new[] and released by the caller
// with delete[]; a later call overwrites the pointer without releasing it.
struct SMultiHoleResult {
    int32_t holeCount;
    SHoleResult* holes;
    int32_t totalCandidates;
    int32_t filteredOut;
};

// One boundary point and its grid cell (-1 when unset).
struct SBoundaryPoint {
    SQorvPointXYZ point;
    int32_t row;
    int32_t col;

    SBoundaryPoint() : point{{0.0f, 0.0f, 0.0f, 0.0f}}, row(-1), col(-1) {}
};

// The two edge points of one dip or gap on one grid row or column.
struct SSegmentPair {
    SQorvPointXYZ ptA;
    SQorvPointXYZ ptB;
    int32_t rowA;
    int32_t colA;
    int32_t rowB;
    int32_t colB;
    float depth; // mm

    SSegmentPair()
        : ptA{{0.0f, 0.0f, 0.0f, 0.0f}}, ptB{{0.0f, 0.0f, 0.0f, 0.0f}}, rowA(0), colA(0), rowB(0), colB(0),
          depth(0.0f) {}
};

// Summary of one plane, delivered to onPlanes.
struct SPlaneInfo {
    float a;
    float b;
    float c;
    int32_t pointCount;
    const int32_t* indices;
    float normalAngle; // degrees to the reference normal
};

// One cluster, delivered to onClusters.
struct SClusterInfo {
    const SBoundaryPoint* points;
    int32_t pointCount;
};

// Optional diagnostic callbacks; a null slot is not called. Arrays are valid only while the callback runs.
struct STalvorDebugCallbacks {
    void (*onBoundaryPoints)(const SBoundaryPoint* points, int count, void* userData);
    void (*onClusters)(const SClusterInfo* clusters, int count, void* userData);
    void (*onExpandedPoints)(const SBoundaryPoint* clusterPoints, int clusterCount,
                             const SQorvPointXYZ* ringPoints, int ringCount, void* userData);
    void (*onHole)(const SHoleResult* hole, int holeIndex, void* userData);
    void (*onSegmentPairs)(const SSegmentPair* pairs, int count, void* userData);
    void (*reservedCallback)(void* userData); // never called
    void (*onPlanes)(const SPlaneInfo* planes, int count, int totalPoints, void* userData);
    void (*onMaskedCloud)(const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* userData);
    void* userData;
};

// Detects every round hole in the grid. Returns 0 when at least one hole was accepted, -13 when none was,
// -1 for rejected arguments (result left untouched), -20 when the detection could not complete (memory ran
// out, or an exception was thrown inside it, by a callback for example; result left as it was before the
// call).
TALVOR_API int DetectMultipleHoles(const SQorvPointXYZ* points, int rows, int cols, const STalvorParams& params,
                                   const SHoleFilterParams& filterParams, SMultiHoleResult* result,
                                   const STalvorDebugCallbacks* callbacks);

// Writes a result record to standard output as a text report.
TALVOR_API void PrintDetectionResults(const SMultiHoleResult& result, bool showDetails);

#endif // TALVORLIB_H
