// Synthetic laser-profiler grids: a flat plate with round holes, for tests and benchmarks.
//
// The grid has rows x cols cells in row-major order; cell (row, col) lies at x = row * spacing and
// y = col * spacing (one grid row is one laser line along y; the profiler travels along x), and holds
// z = baseZ on the untilted plate.
//
//   SPlateLayout layout;                    // 256 x 256 cells, 0.1 mm apart, z = 10 mm
//   layout.holes.push_back({12.8f, 12.8f, 2.0f});
//   std::vector<SQorvPointXYZ> grid = MakeSyntheticPlate(layout);
//
// Holes:
// - A through-hole (depth 0) leaves its cells empty: the zero point, which holds no measurement.
// - A blind hole (depth > 0) has a visible bottom depth mm deeper in +z than the surrounding plate.
// - A slot (slotLength > 0) is elongated along x: every cell within radius of the segment from
//   (cx - slotLength / 2, cy) to (cx + slotLength / 2, cy) belongs to it.
// - Centres are grid x / y in mm; radii and slot lengths are measured in the plate's own plane, so a hole
//   stays round on a tilted plate (its outline in x / y is then foreshortened across the tilt axis).
//
// Tilt: the plate is turned by tiltDeg about a horizontal axis through the grid's middle whose direction
// makes tiltAxisDeg with the x axis (0: the axis runs along x, so z changes along y). Heights follow
// z = baseZ + tan(tiltDeg) * (signed distance from the axis in x / y).
//
// Noise: every measured cell gets a height offset drawn uniformly from [-noise, +noise] by a linear
// congruential generator started from noiseSeed, cell by cell in row-major order, so a layout always gives
// the same grid. Empty cells draw nothing.
//
// The fourth word of every point is 0.
#ifndef TALVOR_SYNTHETIC_PLATE_H
#define TALVOR_SYNTHETIC_PLATE_H

#include "TalvorLib.h"

#include <cmath>
#include <cstdint>
#include <vector>

struct SPlateHole {
    float cx;                // mm, grid x of the centre
    float cy;                // mm, grid y of the centre
    float radius;            // mm, in the plate's plane
    float depth = 0.0f;      // mm: 0 for a through-hole, > 0 for a blind hole with its bottom this much deeper
    float slotLength = 0.0f; // mm: > 0 makes the hole a slot elongated along x
};

struct SPlateLayout {
    int rows = 256;
    int cols = 256;
    float spacing = 0.1f;     // mm between neighbouring cells
    float baseZ = 10.0f;      // mm, plate height on the tilt axis
    float tiltDeg = 0.0f;     // degrees of tilt about the axis
    float tiltAxisDeg = 0.0f; // degrees between the tilt axis and the x axis
    float noise = 0.0f;       // mm, half-width of the uniform height noise
    uint32_t noiseSeed = 1u;
    std::vector<SPlateHole> holes;
};

// Fills the plate description with a regular pattern of round through-holes of the given radius, pitch mm apart, kept
// at least one pitch from the grid's edge (a grid smaller than three pitches gets none).
inline void AddHolePattern(SPlateLayout& layout, float radius, float pitch)
{
    const float width = (layout.rows - 1) * layout.spacing;  // extent in x
    const float height = (layout.cols - 1) * layout.spacing; // extent in y
    for (float cy = pitch; cy <= height - pitch; cy += pitch)
        for (float cx = pitch; cx <= width - pitch; cx += pitch) layout.holes.push_back({cx, cy, radius});
}

inline std::vector<SQorvPointXYZ> MakeSyntheticPlate(const SPlateLayout& layout)
{
    const double kPi = 3.14159265358979323846;
    const double tilt = layout.tiltDeg * kPi / 180.0;
    const double axisAngle = layout.tiltAxisDeg * kPi / 180.0;
    // Unit vectors along the tilt axis and across it (the direction in which the plate rises).
    const double axisX = std::cos(axisAngle), axisY = std::sin(axisAngle);
    const double acrossX = -axisY, acrossY = axisX;
    const double slope = std::tan(tilt);
    const double stretch = 1.0 / std::cos(tilt); // grid distance across the axis -> distance in the plate
    const double midX = 0.5 * (layout.rows - 1) * layout.spacing;
    const double midY = 0.5 * (layout.cols - 1) * layout.spacing;

    uint32_t seed = layout.noiseSeed;
    auto nextNoise = [&seed, &layout]() {
        seed = seed * 1664525u + 1013904223u;
        return layout.noise * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f); // [-noise, +noise)
    };
    // Distance in the plate's plane from grid (x, y) to the hole's centre line.
    auto holeDistance = [&](const SPlateHole& hole, double x, double y) {
        double dx = x - hole.cx, dy = y - hole.cy;
        double along = dx * axisX + dy * axisY;
        double across = (dx * acrossX + dy * acrossY) * stretch;
        // Back to plate-plane x / y, where the slot runs along x.
        double px = along * axisX + across * acrossX;
        double py = along * axisY + across * acrossY;
        const double halfLength = 0.5 * hole.slotLength;
        if (px > halfLength) px -= halfLength;
        else if (px < -halfLength) px += halfLength;
        else px = 0.0;
        return std::sqrt(px * px + py * py);
    };

    std::vector<SQorvPointXYZ> grid(static_cast<size_t>(layout.rows) * static_cast<size_t>(layout.cols));
    for (int row = 0; row < layout.rows; ++row) {
        for (int col = 0; col < layout.cols; ++col) {
            SQorvPointXYZ& p = grid[static_cast<size_t>(row) * layout.cols + col];
            p = SQorvPointXYZ{};
            const double x = row * static_cast<double>(layout.spacing);
            const double y = col * static_cast<double>(layout.spacing);
            double z = layout.baseZ + slope * ((x - midX) * acrossX + (y - midY) * acrossY);
            bool empty = false;
            for (const SPlateHole& hole : layout.holes) {
                if (holeDistance(hole, x, y) >= hole.radius) continue;
                if (hole.depth > 0.0f) z += hole.depth;
                else empty = true;
                break;
            }
            if (empty) continue;
            p.x = static_cast<float>(x);
            p.y = static_cast<float>(y);
            p.z = static_cast<float>(z) + (layout.noise > 0.0f ? nextNoise() : 0.0f);
        }
    }
    return grid;
}

#endif // TALVOR_SYNTHETIC_PLATE_H
