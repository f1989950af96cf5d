// Internal to the affine engine: the pixel kernels of every pass, one table an
// instruction set, and the choice among them.
//
// Adding a kernel set (NEON, SVE, ...), as README.md beside this file says:
//   1. core/zel_kernels_<set>.cpp, compiled with that set's flags (core/CMakeLists.txt,
//      the ZEL_KERNEL_FILES list), defines `constinit const KernelSet k<Set>Kernels`,
//      declared below: its name, the processor feature it needs and a function for
//      every entry (the general pass's may be another set's, declared below; the
//      scale pass's may be null: the tables then make every map; so may the
//      table pass's, whole or entry by entry: it then sums one at a time). It uses
//      intrinsics and the internal-linkage helpers of zel_affine_general.h and
//      zel_affine_scale_rows.h only: an inline or template function of another
//      header (std::min, std::vector) compiled there could be the copy the linker
//      keeps for the whole program. The kernel_symbols test checks with nm that
//      such a file defines no weak code.
//   2. zel_kernels.cpp: the table in kSets (widest last) and, for a new feature,
//      its test in HasFeature.
//   3. tests/core/CMakeLists.txt: the set's name in the levels the affine tests run at.
// Every set gives the reference set's bits; the affine tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel_affine_general.h"
#include "zel_affine_scale_rows.h"

namespace zel::affine {

// The scale pass's row kernels for its halvings, doublings and half-pixel shifts.
struct ScaleRowKernels {
  AverageKernel average;
  Average4Kernel average4;
  EnlargeKernel enlarge;
  ReduceKernel reduce;
  ReduceRowsKernel reduce_rows;
};

// The scale pass's table kernels, each null where the set has none: the table
// pass then forms those sums itself.
struct TableKernels {
  VerticalSumKernel vertical_sum;
  VerticalNarrowKernel vertical_narrow;
  GatherToSumsKernel gather_to_sums;
  GatherBytesKernel gather_bytes;
  GatherSumsKernel gather_sums;
};

struct KernelSet {
  const char* name;     // "reference", "sse2", "avx2", "avx512", "neon": what ZEL_KERNELS names
  const char* feature;  // the processor feature it needs; null for none
  GeneralKernels general;
  // Null: the scale pass makes every map from its tables, the reference the
  // row kernels match bit for bit.
  const ScaleRowKernels* scale;
  // Null: the table pass forms every sum one at a time.
  const TableKernels* table;
};

// The tables, each defined in its own file.
extern const KernelSet kReferenceKernels;
#if defined(__x86_64__)
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;
#endif
#if defined(__aarch64__)
extern const KernelSet kNeonKernels;
#endif

// The sets compiled in, the reference first and the widest last; `count`
// receives how many.
const KernelSet* const* KernelSets(int& count);
// The set called `name`, or null.
const KernelSet* FindKernels(const char* name);
// Whether this processor runs `set`.
bool IsSupported(const KernelSet& set);
// The set passes made from now on use: the one forced, else the one the
// environment variable ZEL_KERNELS names (read once) when the processor runs it,
// else the widest the processor runs.
const KernelSet& ActiveKernels();
#if defined(__x86_64__)
// Kernels a wider set takes from a narrower one: the SSE2 general kernel for the
// runs the AVX2 wide kernel does not take, and the AVX2 ones the AVX-512 set
// has no kernel of its own for (or rows too short for its blocks).
void Sse2GrayRuns(const GrayRun* runs, int32_t count);
void Avx2GrayWide(const GrayRun* runs, int32_t count);
void AverageAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
void Average4Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                  int64_t count, uint8_t* out);
void EnlargeAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
void ReduceAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count, uint8_t* out);
void ReduceRowsAvx2(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                    uint8_t* out, std::ptrdiff_t out_stride);
extern const TableKernels kAvx2Table;
#endif

// Forces `set` for passes made from now on, or lifts the force when null. For
// tests and benchmarks.
void ForceKernels(const KernelSet* set);

}  // namespace zel::affine
