// The library's one vector style for its kernels: the compiler's portable vector extension: four lanes (SSE2 on
// x86-64, plain code elsewhere) and eight lanes (for kernels compiled for AVX2). Every lane operation is the
// same IEEE single-precision operation as its scalar form, so a kernel written in lanes gives bit-identical
// results whatever its width.
#ifndef TALVOR_CORE_SIMD_H
#define TALVOR_CORE_SIMD_H

#include <cmath>
#include <cstdint>
#include <cstring>

// Lane helpers, and the small steps of every kernel, are always inlined, so that a kernel compiled for a wider
// instruction set inlines them too: eight-lane vectors then never cross a call.
#if defined(__GNUC__)
#define TALVOR_LANE_INLINE inline __attribute__((always_inline))
#else
#define TALVOR_LANE_INLINE inline
#endif

// Lanes in V: 1 for a plain float.
template <typename V> constexpr int LaneCount() { return static_cast<int>(sizeof(V) / sizeof(float)); }

// Plain-float forms of the lane helpers below, so that one piece of arithmetic serves lanes and single values
// (and the builds without lanes).
// The smaller (larger) of a and b, b where they do not compare (the x86 min/max rule); per lane for vectors.
template <typename T> TALVOR_LANE_INLINE T MinOf(T a, T b) { return a < b ? a : b; }
template <typename T> TALVOR_LANE_INLINE T MaxOf(T a, T b) { return a > b ? a : b; }
TALVOR_LANE_INLINE double SumLanesInDouble(float v) { return v; }
TALVOR_LANE_INLINE float MinOfLanes(float v) { return v; }
TALVOR_LANE_INLINE float MaxOfLanes(float v) { return v; }
// x, y and z of one record of four floats.
TALVOR_LANE_INLINE void LoadXyzLanes(const float* records, float& x, float& y, float& z)
{
    x = records[0];
    y = records[1];
    z = records[2];
}
// The lanes (or the float) stored from p on.
template <typename VF> TALVOR_LANE_INLINE VF LoadLanes(const float* p)
{
    VF v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
template <typename VF> TALVOR_LANE_INLINE void StoreLanes(float* p, VF v) { std::memcpy(p, &v, sizeof(v)); }
// One float in every lane (for a plain float, the float itself).
template <typename VF> TALVOR_LANE_INLINE VF Broadcast(float x)
{
    VF v;
    for (int i = 0; i < LaneCount<VF>(); ++i) v[i] = x;
    return v;
}
template <> TALVOR_LANE_INLINE float Broadcast<float>(float x) { return x; }
// |v|, per lane for vectors.
TALVOR_LANE_INLINE float AbsLanes(float v) { return std::fabs(v); }

// TALVOR_NO_LANES selects the plain one-point code everywhere (it gives the same results).
#if defined(__GNUC__) && !defined(TALVOR_NO_LANES)
#define TALVOR_HAVE_LANES 1

typedef float VFloat __attribute__((vector_size(16)));
typedef int32_t VMask __attribute__((vector_size(16))); // per lane all bits set for true, 0 for false
typedef float VFloat8 __attribute__((vector_size(32)));
typedef int32_t VMask8 __attribute__((vector_size(32)));

constexpr int kLanes = 4;

// The mask type of a float vector: the type of a lane comparison.
template <typename VF> using MaskOf = decltype(VF{} < VF{});

template <typename VF> TALVOR_LANE_INLINE MaskOf<VF> AsMask(VF v) { return reinterpret_cast<MaskOf<VF>>(v); }
template <typename VF, typename VM> TALVOR_LANE_INLINE VF AsFloat(VM m) { return reinterpret_cast<VF>(m); }

// Per lane: v where the mask is set, +0 elsewhere (the bits are moved, not computed).
template <typename VF, typename VM> TALVOR_LANE_INLINE VF Keep(VM mask, VF v)
{
    return AsFloat<VF>(AsMask(v) & mask);
}

// Per lane: a where the mask is set, b elsewhere.
template <typename VF, typename VM> TALVOR_LANE_INLINE VF Select(VM mask, VF a, VF b)
{
    return AsFloat<VF>((AsMask(a) & mask) | (AsMask(b) & ~mask));
}

template <typename VF> TALVOR_LANE_INLINE VF AbsLanes(VF v)
{
    MaskOf<VF> magnitude;
    for (int i = 0; i < LaneCount<VF>(); ++i) magnitude[i] = 0x7fffffff;
    return AsFloat<VF>(AsMask(v) & magnitude);
}

// True when every lane of the mask is set.
template <typename VM> TALVOR_LANE_INLINE bool AllLanes(VM mask)
{
    uint64_t words[sizeof(VM) / sizeof(uint64_t)];
    std::memcpy(words, &mask, sizeof(words));
    uint64_t all = ~uint64_t(0);
    for (uint64_t w : words) all &= w;
    return all == ~uint64_t(0);
}


// Horizontal reductions. The integer sums fold halves with shuffles, which compile to a few instructions.
TALVOR_LANE_INLINE int SumLanes(VMask v)
{
    const VMask halves = v + __builtin_shufflevector(v, v, 2, 3, 0, 1);
    const VMask all = halves + __builtin_shufflevector(halves, halves, 1, 0, 3, 2);
    return all[0];
}
TALVOR_LANE_INLINE int SumLanes(VMask8 v)
{
    const VMask lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const VMask hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return SumLanes(lo + hi);
}
// Sum of the lanes in double: the two halves added lane by lane, then folded again.
typedef double VDouble2 __attribute__((vector_size(16)));
typedef double VDouble4 __attribute__((vector_size(32)));
TALVOR_LANE_INLINE double SumLanesInDouble(VDouble4 v)
{
    const VDouble2 halves = __builtin_shufflevector(v, v, 0, 1) + __builtin_shufflevector(v, v, 2, 3);
    return halves[0] + halves[1];
}
TALVOR_LANE_INLINE double SumLanesInDouble(VFloat v) { return SumLanesInDouble(__builtin_convertvector(v, VDouble4)); }
TALVOR_LANE_INLINE double SumLanesInDouble(VFloat8 v)
{
    const VFloat lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
    const VFloat hi = __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return SumLanesInDouble(__builtin_convertvector(lo, VDouble4) + __builtin_convertvector(hi, VDouble4));
}

// The least (greatest) lane, by folding halves.
TALVOR_LANE_INLINE float MinOfLanes(VFloat v)
{
    const VFloat pairs = MinOf(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
    return MinOf(pairs, __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2))[0];
}
TALVOR_LANE_INLINE float MaxOfLanes(VFloat v)
{
    const VFloat pairs = MaxOf(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
    return MaxOf(pairs, __builtin_shufflevector(pairs, pairs, 1, 0, 3, 2))[0];
}
TALVOR_LANE_INLINE float MinOfLanes(VFloat8 v)
{
    return MinOfLanes(MinOf(__builtin_shufflevector(v, v, 0, 1, 2, 3), __builtin_shufflevector(v, v, 4, 5, 6, 7)));
}
TALVOR_LANE_INLINE float MaxOfLanes(VFloat8 v)
{
    return MaxOfLanes(MaxOf(__builtin_shufflevector(v, v, 0, 1, 2, 3), __builtin_shufflevector(v, v, 4, 5, 6, 7)));
}

// Records of four floats (x, y, z and one more), one per lane: the first three fields of each, gathered into
// x, y and z. The eight-lane form gives the lanes in the order 0 2 4 6 1 3 5 7 (two in-lane unpack steps
// instead of a cross-lane permute); x, y and z share that order, so lane k of each belongs to one record.
TALVOR_LANE_INLINE void LoadXyzLanes(const float* records, VFloat& x, VFloat& y, VFloat& z)
{
    const VFloat p0 = LoadLanes<VFloat>(records);
    const VFloat p1 = LoadLanes<VFloat>(records + 4);
    const VFloat p2 = LoadLanes<VFloat>(records + 8);
    const VFloat p3 = LoadLanes<VFloat>(records + 12);
    const VFloat xy01 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5); // x0 x1 y0 y1
    const VFloat xy23 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5);
    const VFloat zw01 = __builtin_shufflevector(p0, p1, 2, 6, 3, 7); // z0 z1 w0 w1
    const VFloat zw23 = __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
    x = __builtin_shufflevector(xy01, xy23, 0, 1, 4, 5);
    y = __builtin_shufflevector(xy01, xy23, 2, 3, 6, 7);
    z = __builtin_shufflevector(zw01, zw23, 0, 1, 4, 5);
}
TALVOR_LANE_INLINE void LoadXyzLanes(const float* records, VFloat8& x, VFloat8& y, VFloat8& z)
{
    // Two records per load.
    const VFloat8 p01 = LoadLanes<VFloat8>(records);
    const VFloat8 p23 = LoadLanes<VFloat8>(records + 8);
    const VFloat8 p45 = LoadLanes<VFloat8>(records + 16);
    const VFloat8 p67 = LoadLanes<VFloat8>(records + 24);
    const VFloat8 xy0 = __builtin_shufflevector(p01, p23, 0, 8, 1, 9, 4, 12, 5, 13); // x0 x2 y0 y2 | x1 x3 y1 y3
    const VFloat8 zw0 = __builtin_shufflevector(p01, p23, 2, 10, 3, 11, 6, 14, 7, 15); // z0 z2 w0 w2 | z1 z3 w1 w3
    const VFloat8 xy1 = __builtin_shufflevector(p45, p67, 0, 8, 1, 9, 4, 12, 5, 13);
    const VFloat8 zw1 = __builtin_shufflevector(p45, p67, 2, 10, 3, 11, 6, 14, 7, 15);
    x = __builtin_shufflevector(xy0, xy1, 0, 1, 8, 9, 4, 5, 12, 13);
    y = __builtin_shufflevector(xy0, xy1, 2, 3, 10, 11, 6, 7, 14, 15);
    z = __builtin_shufflevector(zw0, zw1, 0, 1, 8, 9, 4, 5, 12, 13);
}
#endif

#endif // TALVOR_CORE_SIMD_H
