// Decodes fuzz input bytes into one DetectMultipleHoles call and checks what the library guarantees.
//
// Shared by the libFuzzer target (which aborts on a violation) and the regression test (which replays
// every stored input). CheckDetectInput returns an empty string when every guarantee holds, otherwise the
// first violation found.
//
// Input layout (bytes past the end read as 0, so every input is valid):
//   byte 0, 1   rows and cols: 1 + (b + 47) % 64, or for b >= 0xF8 (rows byte) an invalid size pair; with
//               long lines (byte 2) one side is 64 + 16 b (up to 4144 points) and the other 1 + b % 8
//   byte 2      bits 0-1 grid pattern: plate, scaled plate or raw points; bits 2-3 line shape: square, long
//               rows or long columns; bits 4-7 the callbacks of the second call: all (0), a subset (1-13),
//               a record without any (14) or none at all (15)
//   params      every field of STalvorParams and SHoleFilterParams: a selector byte keeps a sensible value
//               (< 128), picks a hostile one (zero, negative, NaN, infinite, huge, tiny) or reads 4 raw bytes
//   pattern     hole centres, radii, depths, tilt, noise, scale (plate) or 16 bytes per point (raw)
//   mutations   the rest: (cell, word, value) triples that overwrite one word of one point
//
// Checks: rc is 0 or -13 for valid arguments and -1 (result untouched, no callback) for invalid ones;
// holes is null exactly when holeCount is 0; holeCount is 0 on -13; totalCandidates equals filteredOut +
// holeCount; the caller's grid is unchanged; every accepted hole has finite fields, a unit normal, a radius
// within [minRadius, maxRadius], an eccentricity in [0, 1) whose aspect ratio is at least 0.5 and not above
// maxEccentricity, an angular span in [0, 360], a quality score in [0, 1] not below minQualityScore and no
// negative spread or depth; the callbacks fire in their documented order with consistent counts and
// in-range grid positions, and every array they get is read in full (so the sanitizers see a bad pointer);
// onHole sees exactly the records of the hole array; PrintDetectionResults reports the counters of the
// result and one block per hole. A second call through the export with the drawn callbacks (or none) gives
// the same result and console text, and the callbacks it has see what the first call's did; where the
// processor has AVX2, the portable kernels give the same result, callback data and console text byte for
// byte. The caller frees the hole array after each call, so a leak shows as a leak.
#ifndef TALVOR_DETECT_FUZZ_CHECK_H
#define TALVOR_DETECT_FUZZ_CHECK_H

#include "TalvorLib.h"
#include "core/cpu.h"
#include "pipeline/pipeline.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace talvor_fuzz {

// Reads the input front to back; past the end every read gives 0.
class CFuzzBytes {
public:
    CFuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }
    float RawFloat()
    {
        const uint32_t bits = Word();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline float HostileFloat(uint8_t index)
{
    const float kInf = std::numeric_limits<float>::infinity();
    const float kValues[] = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             kInf,
                             -kInf,
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             1e19f,
                             -1e19f,
                             1e30f,
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::denorm_min(),
                             1e-6f,
                             5e-7f,
                             -1.0f,
                             1.0f,
                             0.5f,
                             1e6f,
                             -1e6f,
                             360.0f,
                             90.0f,
                             -90.0f,
                             1e-30f,
                             2.0f};
    return kValues[index % (sizeof(kValues) / sizeof(kValues[0]))];
}

inline int32_t HostileInt(uint8_t index)
{
    const int32_t kValues[] = {0,       -1,      1,         2,  3,        64,        100,
                               1000000, -1000000, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(), -64, 1 << 30, 1 << 20, 4096};
    return kValues[index % (sizeof(kValues) / sizeof(kValues[0]))];
}

// A selector byte below 128 keeps the sensible value, up to 223 picks a hostile one, above reads raw bytes.
inline float PickFloat(CFuzzBytes& in, float sensible)
{
    const uint8_t selector = in.Byte();
    if (selector < 128) return sensible;
    if (selector < 224) return HostileFloat(static_cast<uint8_t>(selector - 128));
    return in.RawFloat();
}

inline int32_t PickInt(CFuzzBytes& in, int32_t sensible)
{
    const uint8_t selector = in.Byte();
    if (selector < 128) return sensible;
    if (selector < 224) return HostileInt(static_cast<uint8_t>(selector - 128));
    return static_cast<int32_t>(in.Word());
}

// Which callback slots a call sets: one bit per slot, in the order of STalvorDebugCallbacks.
enum : uint8_t {
    kOnBoundaryPoints = 1,
    kOnClusters = 2,
    kOnExpandedPoints = 4,
    kOnHole = 8,
    kOnSegmentPairs = 16,
    kOnPlanes = 32,
    kOnMaskedCloud = 64,
    kAllCallbacks = 127
};

// The callbacks of the second call, from the four high bits of the pattern byte: every slot (0), a subset
// (1 to 13: slot k is set when bit k % 4 is), a record with every slot null (14) or a null record (15).
struct SCallbackChoice {
    bool record = true;
    uint8_t slots = kAllCallbacks;
};

inline SCallbackChoice DecodeCallbackChoice(uint8_t choice)
{
    SCallbackChoice c;
    if (choice == 0) return c;
    c.slots = 0;
    if (choice == 15) c.record = false;
    if (choice >= 14) return c;
    for (int slot = 0; slot < 7; ++slot)
        if (choice & (1 << (slot % 4))) c.slots = static_cast<uint8_t>(c.slots | (1 << slot));
    return c;
}

struct SDetectCase {
    int rows = 0;
    int cols = 0;
    bool validSize = true;
    SCallbackChoice secondCall;
    std::vector<SQorvPointXYZ> points;
    STalvorParams params{};
    SHoleFilterParams filter{};
};

inline SDetectCase DecodeDetectCase(const uint8_t* data, size_t size)
{
    CFuzzBytes in(data, size);
    SDetectCase c;
    const uint8_t rowsByte = in.Byte();
    const uint8_t colsByte = in.Byte();
    if (rowsByte >= 0xF8) {
        // Sizes that the driver must reject before it reads a single point.
        const int32_t kMax = std::numeric_limits<int32_t>::max();
        const int32_t kMin = std::numeric_limits<int32_t>::min();
        const int32_t kPairs[][2] = {{0, 5},     {-1, 5},        {5, 0},       {5, -7},
                                     {kMin, 1},  {65536, 32768}, {46341, 46341}, {kMax, 2},
                                     {2, kMax},  {kMax, kMax},   {-3, -3},     {1, kMin}};
        const auto& pair = kPairs[colsByte % (sizeof(kPairs) / sizeof(kPairs[0]))];
        c.rows = pair[0];
        c.cols = pair[1];
        c.validSize = false;
    }
    const uint8_t pattern = in.Byte();
    const int lineShape = (pattern >> 2) % 4;
    c.secondCall = DecodeCallbackChoice(static_cast<uint8_t>(pattern >> 4));
    if (c.validSize && lineShape == 1) {
        // Long rows: a few laser lines of up to 4144 points.
        c.rows = 1 + rowsByte % 8;
        c.cols = 64 + 16 * colsByte;
    } else if (c.validSize && lineShape == 2) {
        c.rows = 64 + 16 * rowsByte;
        c.cols = 1 + colsByte % 8;
    } else if (c.validSize) {
        c.rows = 1 + (rowsByte + 47) % 64;
        c.cols = 1 + (colsByte + 47) % 64;
    }

    STalvorParams& p = c.params;
    p.upperAngleThreshold = PickFloat(in, 30.0f);
    p.lowerAngleThreshold = PickFloat(in, -30.0f);
    p.angleNeighborDistance = PickFloat(in, 0.3f);
    p.minDipDepth = PickFloat(in, 0.05f);
    p.minRadius = PickFloat(in, 0.3f);
    p.maxRadius = PickFloat(in, 3.0f);
    p.exclusionMargin = PickInt(in, 3);
    p.outerMargin = PickInt(in, 10);
    p.reserved1 = PickInt(in, 0);
    p.reserved2 = PickInt(in, 0);
    p.reserved3 = PickInt(in, 0);
    p.reserved4 = PickInt(in, 0);
    p.minSpan = PickFloat(in, 0.3f);
    p.angleSmoothWindow = PickInt(in, 1);

    SHoleFilterParams& f = c.filter;
    f.maxEccentricity = PickFloat(in, 0.6f);
    f.minAngularCoverage = PickFloat(in, 270.0f);
    f.reserved = PickFloat(in, 0.0f);
    f.minQualityScore = PickFloat(in, 0.3f);
    f.maxPlaneResidual = PickFloat(in, 0.5f);
    f.maxAngularGap = PickFloat(in, 90.0f);
    f.minInlierRatio = PickFloat(in, 0.5f);
    f.minHoleDepth = PickFloat(in, 0.0f);

    if (!c.validSize) {
        c.points.assign(1, SQorvPointXYZ{}); // a one-point buffer that the driver must not read
        return c;
    }

    const size_t cellCount = static_cast<size_t>(c.rows) * static_cast<size_t>(c.cols);
    if (pattern % 4 == 3) {
        // Raw points, 16 bytes each; cells past the end of the input stay empty.
        c.points.assign(cellCount, SQorvPointXYZ{});
        for (size_t i = 0; i < cellCount && !in.AtEnd(); ++i)
            for (int w = 0; w < 4; ++w) c.points[i].data[w] = in.RawFloat();
    } else {
        SPlateLayout layout;
        layout.rows = c.rows;
        layout.cols = c.cols;
        const float width = c.rows * layout.spacing; // extent in x (rows advance in x)
        const float height = c.cols * layout.spacing; // extent in y
        const int holeCount = in.Byte() % 4;
        for (int h = 0; h < holeCount; ++h) {
            SPlateHole hole{};
            hole.cx = width * (in.Byte() / 255.0f);
            hole.cy = height * (in.Byte() / 255.0f);
            hole.radius = 0.1f + 2.5f * (in.Byte() / 255.0f);
            const uint8_t kind = in.Byte();
            if (kind >= 192) hole.depth = 0.05f + 2.0f * ((kind - 192) / 63.0f);
            else if (kind >= 160) hole.slotLength = 0.5f + 3.0f * ((kind - 160) / 31.0f);
            layout.holes.push_back(hole);
        }
        layout.tiltDeg = (in.Byte() % 64) - 32.0f;
        layout.tiltAxisDeg = in.Byte() * (360.0f / 256.0f);
        layout.noise = (in.Byte() % 16) * 0.01f;
        layout.noiseSeed = 1u + in.Byte();
        c.points = MakeSyntheticPlate(layout);
        if (pattern % 4 == 2) {
            // The same plate at another scale: huge, tiny or hostile coordinates that stay consistent.
            const float scale = HostileFloat(in.Byte());
            for (SQorvPointXYZ& pt : c.points)
                for (int w = 0; w < 3; ++w) pt.data[w] *= scale;
        }
    }

    // Mutations: overwrite one word of one cell, with a hostile or raw value, or empty the whole cell.
    while (!in.AtEnd()) {
        const uint32_t cell = (static_cast<uint32_t>(in.Byte()) | (static_cast<uint32_t>(in.Byte()) << 8)) %
                              static_cast<uint32_t>(cellCount);
        const uint8_t kind = in.Byte();
        SQorvPointXYZ& pt = c.points[cell];
        if (kind >= 0xF0) pt = SQorvPointXYZ{};
        else if (kind >= 0xC0) pt.data[kind % 4] = in.RawFloat();
        else pt.data[kind % 4] = HostileFloat(static_cast<uint8_t>(kind / 4));
    }
    return c;
}

// Everything the callbacks saw in one call.
struct SDetectTrace {
    int rows = 0;
    int cols = 0;
    int64_t cellCount = 0;
    const SQorvPointXYZ* grid = nullptr;
    std::string violation;
    std::vector<std::string> events;
    int planeCount = -1;
    int maskedCalls = 0;
    int boundaryCalls = 0;
    std::vector<SHoleResult> holes;
    SByteHasher digest;

    void Fail(const std::string& what)
    {
        if (violation.empty()) violation = what;
    }
    void Mix(const void* bytes, size_t size) { digest.Bytes(bytes, size); }
    template <typename T> void MixValue(const T& value) { Mix(&value, sizeof(value)); }
    // x, y and z only: the zero point of a masked cell leaves its fourth word unset.
    void MixPoint(const SQorvPointXYZ& p) { Mix(p.data, 3 * sizeof(float)); }
    bool InGrid(int row, int col) const { return row >= 0 && row < rows && col >= 0 && col < cols; }
    // False (with the violation noted) for a negative count or a null array that should hold entries.
    bool CheckArray(const void* array, int count, const char* where)
    {
        if (count < 0) Fail(std::string(where) + ": negative count");
        else if (count > 0 && !array) Fail(std::string(where) + ": null array with a positive count");
        else return true;
        return false;
    }
    void CheckBoundaryPoints(const SBoundaryPoint* points, int count, const char* where)
    {
        if (!CheckArray(points, count, where)) return;
        for (int i = 0; i < count; ++i) {
            MixPoint(points[i].point);
            MixValue(points[i].row);
            MixValue(points[i].col);
            if (!InGrid(points[i].row, points[i].col)) Fail(std::string(where) + ": boundary point outside the grid");
        }
    }
};

inline SDetectTrace* Trace(void* userData) { return static_cast<SDetectTrace*>(userData); }

// Every slot checks and records what it sees; slots outside the given set are left null.
inline STalvorDebugCallbacks MakeCheckingCallbacks(SDetectTrace* trace, uint8_t slots = kAllCallbacks)
{
    STalvorDebugCallbacks cb{};
    cb.onPlanes = [](const SPlaneInfo* planes, int count, int totalPoints, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("planes");
        if (t->events.size() != 1) t->Fail("onPlanes is not the first callback");
        if (count < 1 || !planes) return t->Fail("onPlanes without a plane");
        if (totalPoints != t->cellCount) t->Fail("onPlanes totalPoints differs from rows x cols");
        t->planeCount = count;
        t->MixValue(count);
        for (int i = 0; i < count; ++i) {
            const SPlaneInfo& plane = planes[i];
            t->MixValue(plane.a);
            t->MixValue(plane.b);
            t->MixValue(plane.c);
            t->MixValue(plane.pointCount);
            t->MixValue(plane.normalAngle);
            if (plane.pointCount < 0) t->Fail("onPlanes: negative point count");
            if (plane.pointCount > 0 && !plane.indices) t->Fail("onPlanes: null indices with points");
            for (int k = 0; k < plane.pointCount && plane.indices; ++k) {
                t->MixValue(plane.indices[k]);
                if (plane.indices[k] < 0 || plane.indices[k] >= t->cellCount)
                    t->Fail("onPlanes: index outside the grid");
            }
        }
    };
    cb.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("masked");
        if (rows != t->rows || cols != t->cols) return t->Fail("onMaskedCloud: size differs from the grid");
        if (planeIndex != t->maskedCalls) t->Fail("onMaskedCloud: plane index out of order");
        if (t->planeCount >= 0 && planeIndex >= t->planeCount)
            t->Fail("onMaskedCloud: plane index beyond the plane list");
        ++t->maskedCalls;
        if (!points) return t->Fail("onMaskedCloud: null grid");
        for (int64_t i = 0; i < t->cellCount; ++i) {
            const SQorvPointXYZ& p = points[i];
            t->MixPoint(p);
            const bool zero = p.x == 0.0f && p.y == 0.0f && p.z == 0.0f && !std::signbit(p.x) &&
                              !std::signbit(p.y) && !std::signbit(p.z);
            if (!zero && std::memcmp(&p, &t->grid[i], sizeof(p)) != 0)
                t->Fail("onMaskedCloud: a cell is neither the zero point nor the caller's point");
        }
    };
    cb.onSegmentPairs = [](const SSegmentPair* pairs, int count, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("pairs");
        if (count < 1 || !pairs) return t->Fail("onSegmentPairs without a pair");
        for (int i = 0; i < count; ++i) {
            const SSegmentPair& pair = pairs[i];
            t->MixPoint(pair.ptA);
            t->MixPoint(pair.ptB);
            t->MixValue(pair.rowA);
            t->MixValue(pair.colA);
            t->MixValue(pair.rowB);
            t->MixValue(pair.colB);
            t->MixValue(pair.depth);
            if (!t->InGrid(pair.rowA, pair.colA) || !t->InGrid(pair.rowB, pair.colB))
                t->Fail("onSegmentPairs: edge outside the grid");
            if (pair.rowA != pair.rowB && pair.colA != pair.colB) t->Fail("onSegmentPairs: pair on no grid line");
        }
    };
    cb.onClusters = [](const SClusterInfo* clusters, int count, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("clusters");
        if (!t->CheckArray(clusters, count, "onClusters")) return;
        for (int i = 0; i < count; ++i)
            t->CheckBoundaryPoints(clusters[i].points, clusters[i].pointCount, "onClusters");
    };
    cb.onExpandedPoints = [](const SBoundaryPoint* clusterPoints, int clusterCount, const SQorvPointXYZ* ringPoints,
                             int ringCount, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("expanded");
        if (clusterCount < 5) t->Fail("onExpandedPoints: fewer than five cluster points");
        t->CheckBoundaryPoints(clusterPoints, clusterCount, "onExpandedPoints");
        if (ringCount < 0) return t->Fail("onExpandedPoints: negative ring count");
        if ((ringCount == 0) != (ringPoints == nullptr))
            t->Fail("onExpandedPoints: ring pointer null iff empty broken");
        for (int i = 0; i < ringCount && ringPoints; ++i) t->MixPoint(ringPoints[i]);
    };
    cb.onHole = [](const SHoleResult* hole, int holeIndex, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("hole");
        if (!hole) return t->Fail("onHole: null hole");
        if (holeIndex != static_cast<int>(t->holes.size())) t->Fail("onHole: index out of order");
        t->holes.push_back(*hole);
        t->MixValue(*hole);
    };
    cb.onBoundaryPoints = [](const SBoundaryPoint* points, int count, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("boundary");
        ++t->boundaryCalls;
        if ((count == 0) != (points == nullptr)) t->Fail("onBoundaryPoints: pointer null iff empty broken");
        t->CheckBoundaryPoints(points, count, "onBoundaryPoints");
    };
    cb.reservedCallback = [](void* userData) { Trace(userData)->Fail("reservedCallback was called"); };
    cb.userData = trace;
    auto keep = [slots](uint8_t slot) { return (slots & slot) != 0; };
    if (!keep(kOnBoundaryPoints)) cb.onBoundaryPoints = nullptr;
    if (!keep(kOnClusters)) cb.onClusters = nullptr;
    if (!keep(kOnExpandedPoints)) cb.onExpandedPoints = nullptr;
    if (!keep(kOnHole)) cb.onHole = nullptr;
    if (!keep(kOnSegmentPairs)) cb.onSegmentPairs = nullptr;
    if (!keep(kOnPlanes)) cb.onPlanes = nullptr;
    if (!keep(kOnMaskedCloud)) cb.onMaskedCloud = nullptr;
    return cb;
}

struct SDetectOutcome {
    int rc = 0;
    SMultiHoleResult result{}; // as the call left it; `holes` no longer points to live memory
    std::vector<SHoleResult> holes; // copy of the hole array, which is freed right after the call
    SDetectTrace trace;
    std::string console;
    bool gridIntact = true; // the caller's grid held the same bytes after the call
    std::string report;         // PrintDetectionResults(result, false), on a valid call's result
    std::string detailedReport; // PrintDetectionResults(result, true)
};

// Fills a result record with a pattern that a rejected call must leave in place.
inline SMultiHoleResult SentinelResult()
{
    SMultiHoleResult result;
    result.holeCount = 0x5A5A5A5A;
    result.holes = reinterpret_cast<SHoleResult*>(static_cast<uintptr_t>(0x5A5A5A50u));
    result.totalCandidates = -0x1234567;
    result.filteredOut = 0x7654321;
    return result;
}

inline bool SameResult(const SMultiHoleResult& a, const SMultiHoleResult& b)
{
    return a.holeCount == b.holeCount && a.holes == b.holes && a.totalCandidates == b.totalCandidates &&
           a.filteredOut == b.filteredOut;
}

// How one call reaches the library: through the export or the driver with a chosen kernel family, with which
// callbacks, and whether std::cout is captured (threads running at once must leave its buffer alone).
struct SRunChoice {
    bool chooseKernel = false;
    EKernel kernel = EKernel::kPortable;
    SCallbackChoice callbacks;
    bool captureConsole = true;
};

inline uint64_t GridDigest(const SDetectCase& c)
{
    SByteHasher hasher;
    hasher.Bytes(c.points.data(), c.points.size() * sizeof(SQorvPointXYZ));
    return hasher.value;
}

// Runs the detection as chosen, copies the holes, prints the report of a valid call's result and frees the
// array the library handed over.
inline void RunDetectCaseWith(const SDetectCase& c, SDetectOutcome& out, const SRunChoice& choice)
{
    out.trace.rows = c.rows;
    out.trace.cols = c.cols;
    out.trace.cellCount = static_cast<int64_t>(c.rows) * c.cols;
    out.trace.grid = c.points.data();
    const STalvorDebugCallbacks callbacks = MakeCheckingCallbacks(&out.trace, choice.callbacks.slots);
    const STalvorDebugCallbacks* callbackRecord = choice.callbacks.record ? &callbacks : nullptr;
    out.result = SentinelResult();
    const uint64_t gridBefore = GridDigest(c);
    {
        std::optional<CoutCapture> console;
        if (choice.captureConsole) console.emplace();
        out.rc = choice.chooseKernel ? DetectHolesWithKernel(c.points.data(), c.rows, c.cols, c.params, c.filter,
                                                             &out.result, callbackRecord, choice.kernel)
                                     : DetectMultipleHoles(c.points.data(), c.rows, c.cols, c.params, c.filter,
                                                           &out.result, callbackRecord);
        if (console) out.console = console->str();
    }
    out.gridIntact = GridDigest(c) == gridBefore;
    // A record the call left as it was (a rejected call) holds no array to print or free.
    if (out.result.holes == SentinelResult().holes) return;
    auto printReport = [&out](bool showDetails) {
        CoutCapture report;
        PrintDetectionResults(out.result, showDetails);
        return report.str();
    };
    if (choice.captureConsole) {
        out.report = printReport(false);
        out.detailedReport = printReport(true);
    }
    if (out.result.holes) {
        if (out.result.holeCount > 0) out.holes.assign(out.result.holes, out.result.holes + out.result.holeCount);
        delete[] out.result.holes;
    }
}

// Through the export with every callback set.
inline void RunDetectCase(const SDetectCase& c, SDetectOutcome& out, bool captureConsole = true)
{
    SRunChoice choice;
    choice.captureConsole = captureConsole;
    RunDetectCaseWith(c, out, choice);
}

// The first broken property of one accepted hole (empty when it has none).
inline std::string CheckHole(const SDetectCase& c, const SHoleResult& hole)
{
    const float fields[] = {hole.center[0], hole.center[1], hole.center[2], hole.normal[0], hole.normal[1],
                            hole.normal[2], hole.radius,    hole.depth,     hole.eccentricity,
                            hole.radiusVariance, hole.angularSpan, hole.qualityScore};
    for (float value : fields)
        if (!std::isfinite(value)) return "hole with a field that is not finite";
    const double nx = hole.normal[0], ny = hole.normal[1], nz = hole.normal[2];
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (std::fabs(length - 1.0) > 1e-3) return "hole normal of length " + std::to_string(length);
    if (hole.radius < c.params.minRadius || hole.radius > c.params.maxRadius) return "hole radius outside the limits";
    if (!(hole.eccentricity >= 0.0f && hole.eccentricity < 1.0f)) return "hole eccentricity outside [0, 1)";
    if (std::sqrt(1.0f - hole.eccentricity * hole.eccentricity) < 0.5f) return "hole more elongated than 2:1";
    if (hole.eccentricity > c.filter.maxEccentricity) return "hole eccentricity above maxEccentricity";
    if (!(hole.angularSpan >= 0.0f && hole.angularSpan <= 360.0f)) return "hole angular span outside [0, 360]";
    if (!(hole.qualityScore >= 0.0f && hole.qualityScore <= 1.0f)) return "hole quality outside [0, 1]";
    if (hole.qualityScore < c.filter.minQualityScore) return "hole quality below minQualityScore";
    if (hole.radiusVariance < 0.0f || hole.depth < 0.0f) return "hole with a negative spread or depth";
    return "";
}

// The report's counter lines and one detail block per hole (none without details).
inline std::string CheckReport(const SDetectOutcome& out)
{
    const SMultiHoleResult& r = out.result;
    const std::string counters = "\n========== Detection Results ==========\nTotal candidates: " +
                                 std::to_string(r.totalCandidates) + "\nFiltered out: " +
                                 std::to_string(r.filteredOut) + "\nDetected holes: " + std::to_string(r.holeCount) +
                                 "\n";
    auto blocks = [](const std::string& text) {
        int count = 0;
        for (size_t at = text.find("\nHole #"); at != std::string::npos; at = text.find("\nHole #", at + 1)) ++count;
        return count;
    };
    if (out.report.compare(0, counters.size(), counters) != 0 ||
        out.detailedReport.compare(0, counters.size(), counters) != 0)
        return "report without the result's counters";
    if (blocks(out.report) != 0 || blocks(out.detailedReport) != r.holeCount) return "report with a wrong hole count";
    return "";
}

inline std::string CheckOutcome(const SDetectCase& c, const SDetectOutcome& out)
{
    const SMultiHoleResult& r = out.result;
    if (!out.gridIntact) return "the caller's grid changed";
    if (!c.validSize) {
        if (out.rc != -1) return "invalid size not rejected with -1";
        if (!SameResult(r, SentinelResult())) return "result touched on -1";
        if (!out.trace.events.empty()) return "callback fired on -1";
        if (!out.console.empty()) return "console output on -1";
        return "";
    }
    if (out.rc != 0 && out.rc != -13) return "return code " + std::to_string(out.rc) + " is neither 0 nor -13";
    if ((r.holes == nullptr) != (r.holeCount == 0)) return "holes is not null exactly when holeCount is 0";
    if (out.rc == -13 && r.holeCount != 0) return "holeCount not 0 on -13";
    if (out.rc == 0 && r.holeCount < 1) return "return 0 without a hole";
    if (r.totalCandidates < 0 || r.filteredOut < 0) return "negative counter";
    if (r.totalCandidates != r.filteredOut + r.holeCount) return "totalCandidates != filteredOut + holeCount";
    for (const SHoleResult& hole : out.holes) {
        const std::string broken = CheckHole(c, hole);
        if (!broken.empty()) return broken;
    }
    if (!out.report.empty() || !out.detailedReport.empty()) {
        const std::string broken = CheckReport(out);
        if (!broken.empty()) return broken;
    }
    if (!out.trace.violation.empty()) return out.trace.violation;
    const std::vector<std::string>& events = out.trace.events;
    if (events.empty() || events.front() != "planes") return "onPlanes did not fire first";
    if (out.trace.boundaryCalls != 1 || events.back() != "boundary") return "onBoundaryPoints did not fire once, last";
    if (out.trace.maskedCalls != out.trace.planeCount) return "onMaskedCloud did not fire once per plane";
    if (out.trace.holes.size() != out.holes.size()) return "onHole count differs from holeCount";
    for (size_t i = 0; i < out.holes.size(); ++i)
        if (std::memcmp(&out.trace.holes[i], &out.holes[i], sizeof(SHoleResult)) != 0)
            return "hole array differs from the onHole records";
    return "";
}

// Same return code, counters, hole records, console text and report.
inline bool SameResults(const SDetectOutcome& a, const SDetectOutcome& b)
{
    if (a.rc != b.rc || a.result.holeCount != b.result.holeCount ||
        a.result.totalCandidates != b.result.totalCandidates || a.result.filteredOut != b.result.filteredOut)
        return false;
    if (a.holes.size() != b.holes.size()) return false;
    if (!a.holes.empty() && std::memcmp(a.holes.data(), b.holes.data(), a.holes.size() * sizeof(SHoleResult)) != 0)
        return false;
    return a.console == b.console && a.report == b.report && a.detailedReport == b.detailedReport;
}

// The same, and the same callback data in the same order.
inline bool SameOutcome(const SDetectOutcome& a, const SDetectOutcome& b)
{
    return SameResults(a, b) && a.trace.digest.value == b.trace.digest.value && a.trace.events == b.trace.events;
}

// The callbacks of a call with fewer slots set saw the same sequence as those of a call with every slot set.
inline bool SameEventsInSlots(const SDetectOutcome& all, const SDetectOutcome& some, const SCallbackChoice& choice)
{
    const std::pair<const char*, uint8_t> kSlots[] = {
        {"boundary", kOnBoundaryPoints}, {"clusters", kOnClusters}, {"expanded", kOnExpandedPoints},
        {"hole", kOnHole},               {"pairs", kOnSegmentPairs}, {"planes", kOnPlanes},
        {"masked", kOnMaskedCloud}};
    auto isSet = [&](const std::string& event) {
        for (const auto& slot : kSlots)
            if (event == slot.first) return choice.record && (choice.slots & slot.second) != 0;
        return false;
    };
    std::vector<std::string> expected;
    for (const std::string& event : all.trace.events)
        if (isSet(event)) expected.push_back(event);
    return expected == some.trace.events;
}

// Decodes the input and returns the first broken guarantee (empty when all hold): a call with the processor's
// kernels and every callback, checked in full; a second call through the export with the drawn callbacks;
// and, where the processor has AVX2, a call with the portable kernels, compared byte for byte.
inline std::string CheckDetectInput(const uint8_t* data, size_t size)
{
    const SDetectCase c = DecodeDetectCase(data, size);
    SRunChoice selected;
    selected.chooseKernel = true;
    selected.kernel = SelectKernel();
    SDetectOutcome first;
    RunDetectCaseWith(c, first, selected);
    const std::string violation = CheckOutcome(c, first);
    if (!violation.empty()) return violation;

    SRunChoice drawn;
    drawn.callbacks = c.secondCall;
    SDetectOutcome second;
    RunDetectCaseWith(c, second, drawn);
    if (!second.gridIntact) return "the caller's grid changed";
    if (!second.trace.violation.empty()) return second.trace.violation;
    if (!SameResults(first, second)) return "a second call through the export gave a different result";
    if (!SameEventsInSlots(first, second, c.secondCall)) return "a second call gave other callback calls";
    const bool everySlot = c.secondCall.record && c.secondCall.slots == kAllCallbacks;
    if (everySlot && !SameOutcome(first, second)) return "a second identical call gave other callback data";

    if (selected.kernel != EKernel::kAvx2) return "";
    SRunChoice portable = selected;
    portable.kernel = EKernel::kPortable;
    SDetectOutcome third;
    RunDetectCaseWith(c, third, portable);
    if (!SameOutcome(first, third)) return "the portable kernels gave another result, callback data or console text";
    return "";
}

} // namespace talvor_fuzz

#endif // TALVOR_DETECT_FUZZ_CHECK_H
