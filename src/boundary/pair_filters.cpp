// Segment pair filters: neighbour-line support and crossing of row and column pairs.
#include "boundary/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Lines from lineIdx - 3 to lineIdx + 3 (own line skipped) are searched for support.
constexpr int kNeighborLineRange = 3;
// Extents overlap when each one's end reaches to within this many cells of the other's start.
constexpr int kRangeOverlapMargin = 2;
// Absolute span tolerance: minSpan times this.
constexpr float kSpanAbsToleranceFactor = 2.0f;
// Relative span tolerance: this times the larger of the two spans.
constexpr float kSpanRelTolerance = 0.5f;

// Whether a neighbour's XY span is close enough to the pair's: within minSpan times kSpanAbsToleranceFactor,
// or within kSpanRelTolerance of the larger span.
bool SpansAreSimilar(float curSpanXY, float neighborSpanXY, const STalvorParams& params)
{
    const float diff = std::fabs(curSpanXY - neighborSpanXY);
    const float tol = std::max(params.minSpan * kSpanAbsToleranceFactor,
                               kSpanRelTolerance * std::max(curSpanXY, neighborSpanXY));
    return tol >= diff;
}

} // namespace

float ComputePairSpanXY(const SSegmentPair& pair)
{
    const float dx = pair.ptA.x - pair.ptB.x;
    const float dy = pair.ptA.y - pair.ptB.y;
    return std::sqrt(dx * dx + dy * dy);
}

void GetPairIndexRange(const SSegmentPair& pair, bool isRow, int& start, int& end)
{
    if (isRow) {
        start = std::min(pair.colA, pair.colB);
        end = std::max(pair.colA, pair.colB);
    } else {
        start = std::min(pair.rowA, pair.rowB);
        end = std::max(pair.rowA, pair.rowB);
    }
}

bool HasNeighborLineSupport(const SSegmentPair& pair, const LinePairLists& lines, int lineIdx, bool isRow,
                            const STalvorParams& params)
{
    int curRangeStart = 0, curRangeEnd = 0;
    GetPairIndexRange(pair, isRow, curRangeStart, curRangeEnd);
    const float curSpanXY = ComputePairSpanXY(pair);
    const int64_t lineCount = static_cast<int64_t>(lines.size());

    for (int d = -kNeighborLineRange; d <= kNeighborLineRange; ++d) {
        if (d == 0) continue;
        const int64_t n = static_cast<int64_t>(lineIdx) + d;
        if (n < 0 || n >= lineCount) continue;
        for (const SSegmentPair& q : lines[static_cast<size_t>(n)]) {
            int nRangeStart = 0, nRangeEnd = 0;
            GetPairIndexRange(q, isRow, nRangeStart, nRangeEnd);
            // In 64 bits so that extents at the top of the int range cannot overflow.
            if (static_cast<int64_t>(curRangeEnd) + kRangeOverlapMargin < nRangeStart ||
                static_cast<int64_t>(nRangeEnd) + kRangeOverlapMargin < curRangeStart) {
                continue;
            }
            if (SpansAreSimilar(curSpanXY, ComputePairSpanXY(q), params)) return true;
        }
    }
    return false;
}

namespace {

// Per line: whether its pairs' extents start in non-decreasing order, and the longest extent (end - start).
struct SLineExtents {
    std::vector<uint8_t> sorted;
    std::vector<int64_t> maxLength;
};

SLineExtents IndexLineExtents(const LinePairLists& lines, bool isRow)
{
    SLineExtents extents;
    extents.sorted.assign(lines.size(), 1);
    extents.maxLength.assign(lines.size(), 0);
    for (size_t l = 0; l < lines.size(); ++l) {
        int64_t previousStart = std::numeric_limits<int64_t>::min();
        for (const SSegmentPair& q : lines[l]) {
            int start = 0, end = 0;
            GetPairIndexRange(q, isRow, start, end);
            extents.maxLength[l] = std::max(extents.maxLength[l], static_cast<int64_t>(end) - start);
            if (start < previousStart) extents.sorted[l] = 0;
            previousStart = start;
        }
    }
    return extents;
}

// HasNeighborLineSupport for the pairs of one line asked for in list order. On a neighbour line whose extents
// start in order, a pair can overlap only from the first pair whose start lies within the longest extent (plus
// the margin) of the pair's start, up to the last whose start lies within the margin of its end; every pair
// between is tested as before, and the answer is the same since any one supporting pair decides it. When the
// pairs of the line itself start in order too, the first of those positions only moves forward, so each
// neighbour line keeps it in from[d].
class SNeighborSupport {
public:
    SNeighborSupport(const LinePairLists& lines, bool isRow, const STalvorParams& params)
        : lines_(lines), isRow_(isRow), params_(params), extents_(IndexLineExtents(lines, isRow))
    {
    }

    void StartLine(int lineIdx)
    {
        lineIdx_ = lineIdx;
        monotone_ = extents_.sorted[static_cast<size_t>(lineIdx)] != 0;
        std::fill(std::begin(from_), std::end(from_), 0);
    }

    bool Supports(const SSegmentPair& pair)
    {
        int curStart = 0, curEnd = 0;
        GetPairIndexRange(pair, isRow_, curStart, curEnd);
        const float curSpanXY = ComputePairSpanXY(pair);
        const int64_t lineCount = static_cast<int64_t>(lines_.size());
        for (int d = -kNeighborLineRange; d <= kNeighborLineRange; ++d) {
            if (d == 0) continue;
            const int64_t n = static_cast<int64_t>(lineIdx_) + d;
            if (n < 0 || n >= lineCount) continue;
            const std::vector<SSegmentPair>& line = lines_[static_cast<size_t>(n)];
            size_t first = 0;
            const bool ordered = extents_.sorted[static_cast<size_t>(n)] != 0;
            if (ordered) {
                const int64_t lowestStart =
                    static_cast<int64_t>(curStart) - kRangeOverlapMargin - extents_.maxLength[static_cast<size_t>(n)];
                const auto before = [&](const SSegmentPair& q) { return StartOf(q) < lowestStart; };
                size_t& from = from_[d + kNeighborLineRange];
                if (monotone_) {
                    while (from < line.size() && before(line[from])) ++from;
                    first = from;
                } else {
                    first = static_cast<size_t>(std::partition_point(line.begin(), line.end(), before) - line.begin());
                }
            }
            const int64_t highestStart = static_cast<int64_t>(curEnd) + kRangeOverlapMargin;
            for (size_t j = first; j < line.size(); ++j) {
                const SSegmentPair& q = line[j];
                int nRangeStart = 0, nRangeEnd = 0;
                GetPairIndexRange(q, isRow_, nRangeStart, nRangeEnd);
                if (ordered && nRangeStart > highestStart) break;
                if (highestStart < nRangeStart ||
                    static_cast<int64_t>(nRangeEnd) + kRangeOverlapMargin < curStart) {
                    continue;
                }
                if (SpansAreSimilar(curSpanXY, ComputePairSpanXY(q), params_)) return true;
            }
        }
        return false;
    }

private:
    int64_t StartOf(const SSegmentPair& q) const
    {
        int start = 0, end = 0;
        GetPairIndexRange(q, isRow_, start, end);
        return start;
    }

    const LinePairLists& lines_;
    bool isRow_;
    const STalvorParams& params_;
    SLineExtents extents_;
    int lineIdx_ = 0;
    bool monotone_ = false;
    size_t from_[2 * kNeighborLineRange + 1] = {};
};

} // namespace

void FilterPairsByNeighborLines(LinePairLists& lines, bool isRow, const STalvorParams& params)
{
    if (lines.empty()) return;
    LinePairLists filteredLinePairs(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) filteredLinePairs[i].reserve(lines[i].size());
    // Support is judged against the lines as given; they are replaced only at the end.
    SNeighborSupport support(lines, isRow, params);
    for (size_t i = 0; i < lines.size(); ++i) {
        support.StartLine(static_cast<int>(i));
        for (const SSegmentPair& pair : lines[i]) {
            if (support.Supports(pair)) filteredLinePairs[i].push_back(pair);
        }
    }
    lines = std::move(filteredLinePairs);
}

bool DoPairsCross(const SSegmentPair& rowPair, const SSegmentPair& colPair, int tolerance)
{
    // In 64 bits so that a large tolerance cannot overflow the widened extents.
    const int64_t row = rowPair.rowA;
    int64_t lo = static_cast<int64_t>(std::min(colPair.rowA, colPair.rowB)) - tolerance;
    int64_t hi = static_cast<int64_t>(std::max(colPair.rowA, colPair.rowB)) + tolerance;
    if (row < lo || row > hi) return false;
    const int64_t col = colPair.colA;
    lo = static_cast<int64_t>(std::min(rowPair.colA, rowPair.colB)) - tolerance;
    hi = static_cast<int64_t>(std::max(rowPair.colA, rowPair.colB)) + tolerance;
    return lo <= col && col <= hi;
}

namespace {

// Start and end of a column pair's row extent, in 64 bits so that widening them cannot overflow.
int64_t RowStart(const SSegmentPair& p) { return std::min(p.rowA, p.rowB); }
int64_t RowEnd(const SSegmentPair& p) { return std::max(p.rowA, p.rowB); }

// Per-line facts of the index: sortedness of the row extents and the longest extent.
void IndexColumnLine(const std::vector<SSegmentPair>& line, uint8_t& sorted, int64_t& maxLength)
{
    sorted = 1;
    maxLength = 0;
    for (size_t j = 0; j < line.size(); ++j) {
        maxLength = std::max(maxLength, RowEnd(line[j]) - RowStart(line[j]));
        if (j > 0 && RowStart(line[j]) < RowStart(line[j - 1])) sorted = 0;
    }
}

// The pairs of column line c that rowPair crosses, appended in list order. On a line sorted by extent start,
// only the pairs whose start lies within reach of the row are tested. Both ends of that stretch only move
// forward as the row grows: with a cursor they are stepped on from where the last row left them.
void FindCrossingsOnLine(const SColumnPairIndex& index, int c, const SSegmentPair& rowPair,
                         std::vector<std::pair<int, int>>& crossings, SColumnCursor* cursor)
{
    const std::vector<SSegmentPair>& line = (*index.colLines)[static_cast<size_t>(c)];
    size_t first = 0;
    size_t last = line.size();
    if (index.sorted[c]) {
        const int64_t row = rowPair.rowA;
        const int64_t lowestStart = row - index.tolerance - index.maxLength[c];
        const int64_t highestStart = row + index.tolerance;
        const auto beforeReach = [lowestStart](const SSegmentPair& p) { return RowStart(p) < lowestStart; };
        const auto inReach = [highestStart](const SSegmentPair& p) { return RowStart(p) <= highestStart; };
        if (cursor) {
            size_t& from = cursor->first[static_cast<size_t>(c)];
            size_t& to = cursor->last[static_cast<size_t>(c)];
            while (from < line.size() && beforeReach(line[from])) ++from;
            to = std::max(to, from);
            while (to < line.size() && inReach(line[to])) ++to;
            first = from;
            last = to;
        } else {
            first = static_cast<size_t>(std::partition_point(line.begin(), line.end(), beforeReach) - line.begin());
            last = static_cast<size_t>(std::partition_point(line.begin() + first, line.end(), inReach) -
                                       line.begin());
        }
    }
    for (size_t j = first; j < last; ++j) {
        if (DoPairsCross(rowPair, line[j], index.tolerance)) crossings.push_back({c, static_cast<int>(j)});
    }
}

} // namespace

SColumnPairIndex BuildColumnPairIndex(const LinePairLists& colLines, int tolerance)
{
    SColumnPairIndex index;
    index.colLines = &colLines;
    index.tolerance = tolerance;
    const int lineCount = static_cast<int>(colLines.size());
    index.sorted.assign(colLines.size(), 0);
    index.maxLength.assign(colLines.size(), 0);
    index.nextNonEmpty.assign(colLines.size() + 1, lineCount);
    for (int c = lineCount - 1; c >= 0; --c) {
        const std::vector<SSegmentPair>& line = colLines[static_cast<size_t>(c)];
        index.nextNonEmpty[c] = line.empty() ? index.nextNonEmpty[c + 1] : c;
        IndexColumnLine(line, index.sorted[c], index.maxLength[c]);
        // The crossing test reads a column pair's column from colA: lines are indexed by it.
        for (const SSegmentPair& p : line) {
            if (p.colA != c) index.plain = true;
        }
    }
    return index;
}

void FindCrossingColumnPairs(const SColumnPairIndex& index, const SSegmentPair& rowPair,
                             std::vector<std::pair<int, int>>& crossings, SColumnCursor* cursor)
{
    crossings.clear();
    // A cursor holds for rows from its last one on.
    if (cursor && rowPair.rowA < cursor->row) cursor = nullptr;
    if (cursor) cursor->row = rowPair.rowA;
    const int lineCount = static_cast<int>(index.colLines->size());
    int64_t firstLine = 0;
    int64_t lastLine = static_cast<int64_t>(lineCount) - 1;
    if (!index.plain) {
        // Only the column lines within the row pair's widened column extent can cross it.
        firstLine = std::max<int64_t>(firstLine, static_cast<int64_t>(std::min(rowPair.colA, rowPair.colB)) -
                                                     index.tolerance);
        lastLine = std::min<int64_t>(lastLine, static_cast<int64_t>(std::max(rowPair.colA, rowPair.colB)) +
                                                   index.tolerance);
    }
    if (firstLine > lastLine) return;
    for (int c = index.nextNonEmpty[static_cast<size_t>(firstLine)]; c <= lastLine;
         c = index.nextNonEmpty[static_cast<size_t>(c) + 1]) {
        FindCrossingsOnLine(index, c, rowPair, crossings, cursor);
    }
}

void FilterPairsByCrossing(LinePairLists& rowLines, LinePairLists& colLines)
{
    std::vector<std::vector<bool>> keepRow(rowLines.size());
    for (size_t r = 0; r < rowLines.size(); ++r) keepRow[r].assign(rowLines[r].size(), false);
    std::vector<std::vector<bool>> keepCol(colLines.size());
    for (size_t c = 0; c < colLines.size(); ++c) keepCol[c].assign(colLines[c].size(), false);

    // Every crossing is found, so every column pair that a row pair crosses is flagged too.
    const SColumnPairIndex index = BuildColumnPairIndex(colLines, kCrossTolerance);
    SColumnCursor cursor(index);
    std::vector<std::pair<int, int>> crossings;
    for (size_t r = 0; r < rowLines.size(); ++r) {
        for (size_t i = 0; i < rowLines[r].size(); ++i) {
            FindCrossingColumnPairs(index, rowLines[r][i], crossings, &cursor);
            if (!crossings.empty()) keepRow[r][i] = true;
            for (const std::pair<int, int>& cj : crossings) keepCol[cj.first][cj.second] = true;
        }
    }

    const auto rebuild = [](LinePairLists& lines, const std::vector<std::vector<bool>>& keep) {
        for (size_t l = 0; l < lines.size(); ++l) {
            std::vector<SSegmentPair> filtered;
            for (size_t i = 0; i < lines[l].size(); ++i) {
                if (keep[l][i]) filtered.push_back(lines[l][i]);
            }
            lines[l] = std::move(filtered);
        }
    };
    rebuild(rowLines, keepRow);
    rebuild(colLines, keepCol);
}
