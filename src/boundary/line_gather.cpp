// Line gathers: the points of one grid row or column, or of a block of adjacent columns, copied into line
// profiles: a segment type per position (invalid or flat), and the valid points compacted with their line
// positions, positions along the line and heights. The plane gathers read a plane's cells of the grid as its
// masked grid: a cell outside the plane counts as the zero point, an invalid point.
#include "boundary/line_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Column gathers take the rows of a block in chunks of this many: a chunk (4 KiB for 16 columns) stays in the
// first-level cache and the pages of its rows in the address translation cache. The next chunk is prefetched
// one cache line at a time.
constexpr int kColumnChunkRows = 16;
constexpr size_t kCacheLineBytes = 64;

// IsValidPoint without the call, for the line gathers that test every grid point twice: not the zero point
// (all three coordinates below kZeroPointEpsilon in magnitude) and every coordinate finite. On the magnitude
// bits, which order non-negative floats like their values (NaN and infinity above every finite float), both
// tests read the largest of the three: it is at least the bits of kZeroPointEpsilon unless the point is the
// zero point, and below the bits of infinity when all three coordinates are finite. A test keeps it equal to
// IsValidPoint.
inline bool IsMeasuredPoint(const SQorvPointXYZ& p)
{
    uint32_t bits[3];
    std::memcpy(bits, p.data, sizeof(bits));
    const uint32_t kMagnitude = 0x7fffffffu;
    const uint32_t kInfinityBits = 0x7f800000u;
    uint32_t epsilonBits;
    std::memcpy(&epsilonBits, &kZeroPointEpsilon, sizeof(epsilonBits));
    const uint32_t largest = std::max(std::max(bits[0] & kMagnitude, bits[1] & kMagnitude), bits[2] & kMagnitude);
    return largest >= epsilonBits && largest < kInfinityBits;
}

// Sizes the per-position and compacted arrays of a line of count points and records where it lies.
void PrepareLine(const SQorvPointXYZ* points, int startIndex, int stride, int count, SLineProfile& line)
{
    const size_t n = static_cast<size_t>(std::max(count, 0));
    line.points = points;
    line.startIndex = startIndex;
    line.stride = stride;
    line.count = count;
    line.anyValid = false;
    line.validCount = 0;
    line.type.resize(n);
    line.validPos.resize(n);
    line.validCoord.resize(n);
    line.validHeight.resize(n);
}

// Writes the gathered points of one line through plain pointers: the byte-sized type stores could
// otherwise alias the profile's own fields and force them to be reloaded for every point.
struct SLineWriter {
    int8_t* type;
    int32_t* validPos;
    float* validCoord;
    float* validHeight;
    int validCount;

    explicit SLineWriter(SLineProfile& line)
        : type(line.type.data()), validPos(line.validPos.data()), validCoord(line.validCoord.data()),
          validHeight(line.validHeight.data()), validCount(0)
    {
    }

    // Records the point at line position i; a cell outside the plane (inPlane false) is recorded as invalid,
    // as its zero point would be.
    void Store(int i, const SQorvPointXYZ& p, float coord, bool inPlane)
    {
        const bool isValid = inPlane && IsMeasuredPoint(p);
        type[i] = static_cast<int8_t>(isValid ? kSegmentFlat : kSegmentInvalid);
        // The compacted arrays are written every time and kept only for a valid point, without a branch.
        validPos[validCount] = i;
        validCoord[validCount] = coord;
        validHeight[validCount] = p.z;
        validCount += isValid ? 1 : 0;
    }

    void Finish(SLineProfile& line) const
    {
        line.validCount = validCount;
        line.anyValid = validCount > 0;
    }
};

// Asks the cache for the block's part of a later grid row (none at or after rowEnd): rows lie a whole grid row
// apart, farther than the hardware prefetcher looks ahead.
inline void PrefetchBlockRow(const SQorvPointXYZ* points, int rowEnd, int cols, int firstCol, int blockCols, int r)
{
#if defined(__GNUC__)
    if (r >= rowEnd) return;
    const char* start = reinterpret_cast<const char*>(points + static_cast<int64_t>(r) * cols + firstCol);
    const size_t bytes = static_cast<size_t>(blockCols) * sizeof(SQorvPointXYZ);
    for (size_t offset = 0; offset < bytes; offset += kCacheLineBytes) __builtin_prefetch(start + offset);
#else
    (void)points, (void)rowEnd, (void)cols, (void)firstCol, (void)blockCols, (void)r;
#endif
}

// The gathers keep the cells that inPlane(grid index) accepts (SEveryCellTest or SCellBitTest).
template <typename InPlane>
void GatherLine(const SQorvPointXYZ* points, int startIndex, int stride, int count, int isColumn, InPlane inPlane,
                SLineProfile& line)
{
    PrepareLine(points, startIndex, stride, count, line);
    SLineWriter writer(line);
    for (int i = 0; i < count; ++i) {
        const int idx = startIndex + i * stride;
        const SQorvPointXYZ& p = points[idx];
        writer.Store(i, p, GetProfileCoord(p, isColumn), inPlane(idx));
    }
    writer.Finish(line);
}

template <typename InPlane>
void GatherColumnBlock(const SQorvPointXYZ* points, int cols, int firstRow, int rowCount, int firstCol,
                       int blockCols, InPlane inPlane, SLineProfile* lines)
{
    std::vector<SLineWriter> writers;
    writers.reserve(static_cast<size_t>(blockCols));
    for (int b = 0; b < blockCols; ++b) {
        PrepareLine(points, firstRow * cols + firstCol + b, cols, rowCount, lines[b]);
        writers.emplace_back(lines[b]);
    }
    const int rowEnd = firstRow + rowCount;
    // Each chunk of rows is fetched once (and the next one requested), then each column of the chunk is
    // gathered with its writer held in registers.
    for (int r0 = firstRow; r0 < rowEnd; r0 += kColumnChunkRows) {
        const int r1 = std::min(rowEnd, r0 + kColumnChunkRows);
        for (int r = r0; r < r1; ++r) {
            PrefetchBlockRow(points, rowEnd, cols, firstCol, blockCols, r + kColumnChunkRows);
        }
        for (int b = 0; b < blockCols; ++b) {
            SLineWriter writer = writers[b];
            const int64_t column = firstCol + b;
            for (int r = r0; r < r1; ++r) {
                const int64_t idx = static_cast<int64_t>(r) * cols + column;
                const SQorvPointXYZ& p = points[idx];
                writer.Store(r - firstRow, p, p.x, inPlane(idx));
            }
            writers[b] = writer;
        }
    }
    for (int b = 0; b < blockCols; ++b) writers[b].Finish(lines[b]);
}

} // namespace

void LoadLineProfile(const SQorvPointXYZ* points, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line)
{
    GatherLine(points, startIndex, stride, count, isColumn, SEveryCellTest{}, line);
}

void LoadLineProfile(const SPlaneCells& cells, int startIndex, int stride, int count, int isColumn,
                     SLineProfile& line)
{
    if (!cells.planeBits) {
        GatherLine(cells.points, startIndex, stride, count, isColumn, SEveryCellTest{}, line);
        return;
    }
    GatherLine(cells.points, startIndex, stride, count, isColumn, SCellBitTest{cells.planeBits}, line);
}

void LoadColumnBlock(const SQorvPointXYZ* points, int cols, int firstRow, int rowCount, int firstCol, int blockCols,
                     SLineProfile* lines)
{
    GatherColumnBlock(points, cols, firstRow, rowCount, firstCol, blockCols, SEveryCellTest{}, lines);
}

void LoadColumnBlock(const SPlaneCells& cells, int cols, int firstRow, int rowCount, int firstCol, int blockCols,
                     SLineProfile* lines)
{
    if (!cells.planeBits) {
        GatherColumnBlock(cells.points, cols, firstRow, rowCount, firstCol, blockCols, SEveryCellTest{}, lines);
        return;
    }
    GatherColumnBlock(cells.points, cols, firstRow, rowCount, firstCol, blockCols, SCellBitTest{cells.planeBits},
                      lines);
}
