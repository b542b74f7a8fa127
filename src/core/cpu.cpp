// The processor query behind every kernel choice.
#include "core/cpu.h"

EKernel SelectKernel()
{
#if defined(TALVOR_HAVE_AVX2_KERNELS) && !defined(TALVOR_PORTABLE_KERNELS)
    return __builtin_cpu_supports("avx2") ? EKernel::kAvx2 : EKernel::kPortable;
#else
    return EKernel::kPortable;
#endif
}
