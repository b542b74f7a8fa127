// Four-lane float vectors for the line scan kernels, as the compiler's portable vector extension (SSE2 on
// x86-64, plain code elsewhere). Every lane operation is the same IEEE single-precision operation as its
// scalar form, so a kernel written in lanes gives bit-identical results.
#ifndef TALVOR_BOUNDARY_LANES_H
#define TALVOR_BOUNDARY_LANES_H

// TALVOR_NO_LANES selects the plain one-point code everywhere (it gives the same results).
#if defined(__GNUC__) && !defined(TALVOR_NO_LANES)
#define TALVOR_HAVE_LANES 1

#include <cstdint>
#include <cstring>

typedef float VFloat __attribute__((vector_size(16)));
typedef int32_t VMask __attribute__((vector_size(16))); // per lane all bits set for true, 0 for false

constexpr int kLanes = 4;

inline VFloat LoadLanes(const float* p)
{
    VFloat v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void StoreLanes(float* p, VFloat v) { std::memcpy(p, &v, sizeof(v)); }

inline VFloat Broadcast(float x) { return VFloat{x, x, x, x}; }

inline VMask AsMask(VFloat v) { return reinterpret_cast<VMask>(v); }
inline VFloat AsFloat(VMask m) { return reinterpret_cast<VFloat>(m); }

// Per lane: v where the mask is set, +0 elsewhere (the bits are moved, not computed).
inline VFloat Keep(VMask mask, VFloat v) { return AsFloat(AsMask(v) & mask); }

// Per lane: a where the mask is set, b elsewhere.
inline VFloat Select(VMask mask, VFloat a, VFloat b) { return AsFloat((AsMask(a) & mask) | (AsMask(b) & ~mask)); }

inline VFloat AbsLanes(VFloat v) { return AsFloat(AsMask(v) & VMask{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}); }

// True when every lane of the mask is set.
inline bool AllLanes(VMask mask)
{
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof(halves));
    return (halves[0] & halves[1]) == ~uint64_t(0);
}

#endif

#endif // TALVOR_BOUNDARY_LANES_H
