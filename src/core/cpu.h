// The one processor query of the library: which kernels a stage may run.
#ifndef TALVOR_CORE_CPU_H
#define TALVOR_CORE_CPU_H

// Where the compiler can build AVX2 kernels next to the portable ones (chosen at run time).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TALVOR_HAVE_AVX2_KERNELS 1
#endif

// The kernel family a stage runs: the portable code, or the AVX2 code where the processor has it. Every family
// gives bit-identical results.
enum class EKernel { kPortable, kAvx2 };

// The fastest kernel family this processor runs. Building with TALVOR_PORTABLE_KERNELS defined forces the
// portable family everywhere, so that a test run covers what a processor without AVX2 executes. A stage
// queries once per call and hands the answer down.
EKernel SelectKernel();

#endif // TALVOR_CORE_CPU_H
