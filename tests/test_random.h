// Deterministic pseudo-random numbers for the randomised test cases: a linear congruential generator whose
// top 24 bits serve as the draw, so that a seed gives the same sequence on every platform.
#pragma once

#include <cstdint>

struct SRandom {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // An integer in [lo, hi].
    int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
    // A float in [lo, hi).
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next()) / 16777216.0f; }
};
