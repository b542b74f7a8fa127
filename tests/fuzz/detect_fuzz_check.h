// Decodes fuzz input bytes into one DetectMultipleHoles call and checks what the library guarantees.
//
// Shared by the libFuzzer target (which aborts on a violation) and the regression test (which replays
// every stored input). CheckDetectInput returns an empty string when every guarantee holds, otherwise the
// first violation found.
//
// Input layout (bytes past the end read as 0, so every input is valid):
//   byte 0, 1   rows and cols: 1 + (b + 47) % 64, or for b >= 0xF8 (rows byte) an invalid size pair
//   byte 2      grid pattern: plate, scaled plate or raw points
//   params      every field of STalvorParams and SHoleFilterParams: a selector byte keeps a sensible value
//               (< 128), picks a hostile one (zero, negative, NaN, infinite, huge, tiny) or reads 4 raw bytes
//   pattern     hole centres, radii, depths, tilt, noise, scale (plate) or 16 bytes per point (raw)
//   mutations   the rest: (cell, word, value) triples that overwrite one word of one point
//
// Checks: rc is 0 or -13 for valid arguments and -1 (result untouched, no callback) for invalid ones;
// holes is null exactly when holeCount is 0; holeCount is 0 on -13; totalCandidates equals filteredOut +
// holeCount; the callbacks fire in their documented order with consistent counts and in-range grid
// positions, and every array they get is read in full (so the sanitizers see a bad pointer); onHole sees
// exactly the records of the hole array; a second identical call gives the same result, callback data
// and console text. The caller frees the hole array after each call, so a leak shows as a leak.
#ifndef TALVOR_DETECT_FUZZ_CHECK_H
#define TALVOR_DETECT_FUZZ_CHECK_H

#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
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
                               std::numeric_limits<int32_t>::min(), -64};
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

struct SDetectCase {
    int rows = 0;
    int cols = 0;
    bool validSize = true;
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
    } else {
        c.rows = 1 + (rowsByte + 47) % 64;
        c.cols = 1 + (colsByte + 47) % 64;
    }
    const uint8_t pattern = in.Byte();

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
    void CheckBoundaryPoints(const SBoundaryPoint* points, int count, const char* where)
    {
        if (count < 0) return Fail(std::string(where) + ": negative count");
        if (count > 0 && !points) return Fail(std::string(where) + ": null array with a positive count");
        for (int i = 0; i < count; ++i) {
            MixPoint(points[i].point);
            MixValue(points[i].row);
            MixValue(points[i].col);
            if (!InGrid(points[i].row, points[i].col)) Fail(std::string(where) + ": boundary point outside the grid");
        }
    }
};

inline SDetectTrace* Trace(void* userData) { return static_cast<SDetectTrace*>(userData); }

inline STalvorDebugCallbacks MakeCheckingCallbacks(SDetectTrace* trace)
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
                if (plane.indices[k] < 0 || plane.indices[k] >= t->cellCount) t->Fail("onPlanes: index outside the grid");
            }
        }
    };
    cb.onMaskedCloud = [](const SQorvPointXYZ* points, int rows, int cols, int planeIndex, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("masked");
        if (rows != t->rows || cols != t->cols) return t->Fail("onMaskedCloud: size differs from the grid");
        if (planeIndex != t->maskedCalls) t->Fail("onMaskedCloud: plane index out of order");
        if (planeIndex >= t->planeCount) t->Fail("onMaskedCloud: plane index beyond the plane list");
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
        if (count < 0) return t->Fail("onClusters: negative count");
        if (count > 0 && !clusters) return t->Fail("onClusters: null array with a positive count");
        for (int i = 0; i < count; ++i) t->CheckBoundaryPoints(clusters[i].points, clusters[i].pointCount, "onClusters");
    };
    cb.onExpandedPoints = [](const SBoundaryPoint* clusterPoints, int clusterCount, const SQorvPointXYZ* ringPoints,
                             int ringCount, void* userData) {
        SDetectTrace* t = Trace(userData);
        t->events.push_back("expanded");
        if (clusterCount < 5) t->Fail("onExpandedPoints: fewer than five cluster points");
        t->CheckBoundaryPoints(clusterPoints, clusterCount, "onExpandedPoints");
        if (ringCount < 0) return t->Fail("onExpandedPoints: negative ring count");
        if ((ringCount == 0) != (ringPoints == nullptr)) t->Fail("onExpandedPoints: ring pointer null iff empty broken");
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
    return cb;
}

struct SDetectOutcome {
    int rc = 0;
    SMultiHoleResult result{}; // as the call left it; `holes` no longer points to live memory
    std::vector<SHoleResult> holes; // copy of the hole array, which is freed right after the call
    SDetectTrace trace;
    std::string console;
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

// Runs the detection with every callback set, copies the holes and frees the array the library handed
// over. Console output is captured unless captureConsole is false (std::cout's buffer is then left alone, as
// threads running at once must do).
inline void RunDetectCase(const SDetectCase& c, SDetectOutcome& out, bool captureConsole = true)
{
    out.trace.rows = c.rows;
    out.trace.cols = c.cols;
    out.trace.cellCount = static_cast<int64_t>(c.rows) * c.cols;
    out.trace.grid = c.points.data();
    const STalvorDebugCallbacks callbacks = MakeCheckingCallbacks(&out.trace);
    out.result = SentinelResult();
    std::ostringstream console;
    std::streambuf* previous = captureConsole ? std::cout.rdbuf(console.rdbuf()) : nullptr;
    out.rc = DetectMultipleHoles(c.points.data(), c.rows, c.cols, c.params, c.filter, &out.result, &callbacks);
    if (captureConsole) std::cout.rdbuf(previous);
    out.console = console.str();
    if (out.result.holes && out.result.holes != SentinelResult().holes) {
        if (out.result.holeCount > 0) out.holes.assign(out.result.holes, out.result.holes + out.result.holeCount);
        delete[] out.result.holes;
    }
}

inline std::string CheckOutcome(const SDetectCase& c, const SDetectOutcome& out)
{
    const SMultiHoleResult& r = out.result;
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

inline bool SameOutcome(const SDetectOutcome& a, const SDetectOutcome& b)
{
    if (a.rc != b.rc || a.result.holeCount != b.result.holeCount ||
        a.result.totalCandidates != b.result.totalCandidates || a.result.filteredOut != b.result.filteredOut)
        return false;
    if (a.holes.size() != b.holes.size()) return false;
    if (!a.holes.empty() && std::memcmp(a.holes.data(), b.holes.data(), a.holes.size() * sizeof(SHoleResult)) != 0)
        return false;
    return a.trace.digest.value == b.trace.digest.value && a.trace.events == b.trace.events && a.console == b.console;
}

// Decodes the input, runs it twice and returns the first broken guarantee (empty when all hold).
inline std::string CheckDetectInput(const uint8_t* data, size_t size)
{
    const SDetectCase c = DecodeDetectCase(data, size);
    SDetectOutcome first;
    RunDetectCase(c, first);
    const std::string violation = CheckOutcome(c, first);
    if (!violation.empty()) return violation;
    SDetectOutcome second;
    RunDetectCase(c, second);
    if (!SameOutcome(first, second)) return "a second identical call gave a different result";
    return "";
}

} // namespace talvor_fuzz

#endif // TALVOR_DETECT_FUZZ_CHECK_H
