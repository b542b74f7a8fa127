// The library's one vector style for its kernels: the compiler's portable vector extension: four lanes (SSE2 on
// x86-64, plain code elsewhere) and eight lanes (for kernels compiled for AVX2). Every lane operation is the
// same IEEE single-precision operation as its scalar form, so a kernel written in lanes gives bit-identical
// results whatever its width.
#ifndef TALVOR_CORE_SIMD_H
#define TALVOR_CORE_SIMD_H

// TALVOR_NO_LANES selects the plain one-point code everywhere (it gives the same results).
#if defined(__GNUC__) && !defined(TALVOR_NO_LANES)
#define TALVOR_HAVE_LANES 1

#include <cstdint>
#include <cstring>

typedef float VFloat __attribute__((vector_size(16)));
typedef int32_t VMask __attribute__((vector_size(16))); // per lane all bits set for true, 0 for false
typedef float VFloat8 __attribute__((vector_size(32)));
typedef int32_t VMask8 __attribute__((vector_size(32)));

constexpr int kLanes = 4;

// Lane helpers are always inlined, so that a kernel compiled for a wider instruction set inlines them too:
// eight-lane vectors then never cross a call.
#define TALVOR_LANE_INLINE inline __attribute__((always_inline))

template <typename V> constexpr int LaneCount() { return static_cast<int>(sizeof(V) / sizeof(float)); }

// The mask type of a float vector: the type of a lane comparison.
template <typename VF> using MaskOf = decltype(VF{} < VF{});

template <typename VF> TALVOR_LANE_INLINE VF LoadLanes(const float* p)
{
    VF v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename VF> TALVOR_LANE_INLINE VF Broadcast(float x)
{
    VF v;
    for (int i = 0; i < LaneCount<VF>(); ++i) v[i] = x;
    return v;
}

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

#endif

#endif // TALVOR_CORE_SIMD_H
