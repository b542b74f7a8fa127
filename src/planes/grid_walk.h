// Grid index helpers of the plane stage: the row and column of an index, the index check and the walk over
// the four neighbours of a cell.
#ifndef TALVOR_PLANES_GRID_WALK_H
#define TALVOR_PLANES_GRID_WALK_H

#include <cstdint>

// Row and column of grid indices without a division instruction: the double estimate of the quotient is off
// by at most one for any int index, and the remainder corrects it.
struct SGridDivider {
    int cols;
    double inverse;
    explicit SGridDivider(int gridCols) : cols(gridCols), inverse(1.0 / gridCols) {}
    // For 0 <= idx: row = idx / cols, col = idx % cols.
    void Split(int idx, int& row, int& col) const
    {
        int q = static_cast<int>(idx * inverse);
        int64_t r = static_cast<int64_t>(idx) - static_cast<int64_t>(q) * cols;
        if (r < 0) {
            --q;
            r += cols;
        } else if (r >= cols) {
            ++q;
            r -= cols;
        }
        row = q;
        col = static_cast<int>(r);
    }
};

// Neighbour order of the grid searches: row above, row below, column to the left, column to the right.
constexpr int kNeighborDr[4] = {-1, 1, 0, 0};
constexpr int kNeighborDc[4] = {0, 0, -1, 1};

inline bool IsGridIndex(int32_t idx, int cellCount) { return idx >= 0 && idx < cellCount; }

// Calls visit(neighbourIndex) for each of the four neighbours of cell idx that lie inside a grid of the given
// rows (and the divider's columns), in the neighbour order above.
template <typename Visit>
inline void ForEachGridNeighbour(const SGridDivider& divider, int rows, int idx, Visit&& visit)
{
    int row = 0;
    int col = 0;
    divider.Split(idx, row, col);
    for (int k = 0; k < 4; ++k) {
        const int nr = row + kNeighborDr[k];
        const int nc = col + kNeighborDc[k];
        if (nr < 0 || nr >= rows || nc < 0 || nc >= divider.cols) continue;
        visit(nr * divider.cols + nc);
    }
}

#endif // TALVOR_PLANES_GRID_WALK_H
