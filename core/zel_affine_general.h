// Internal to the affine engine: the general pass's pixel kernels, one set a
// processor feature level, all giving the same bits as the scalar reference,
// and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel_affine_paths.h"

namespace zel::affine {

// Source positions are fixed point with this many fractional bits; a position
// holds half a weight step on top, so that the weight truncated from it is the
// rounded one.
inline constexpr int kPositionBits = 32;
// Positions are anchored, computed in double, every this many destination pixels.
inline constexpr int32_t kAnchorEvery = 64;

// The wide kernels work 16 pixels at a time, as two groups of 8 consecutive
// ones, each reading a window of kWideColumns source columns and WideRows rows
// that holds the neighbours of all its pixels.
inline constexpr int32_t kWideLanes = 16;
inline constexpr int32_t kWideColumns = 16;
// The most rows a window may have.
inline constexpr int32_t kWideMaxRows = 10;

// The offsets of pixel k = 0..15 of a run from its first pixel, k * step in
// fixed point, split into the high (cell) and low (fraction) 32-bit words.
struct LaneSteps {
  int32_t cell_x[kWideLanes];
  int32_t fraction_x[kWideLanes];
  int32_t cell_y[kWideLanes];
  int32_t fraction_y[kWideLanes];
};

// The most pixels a run may have.
inline constexpr int32_t kMaxRun = 256;

// Consecutive gray pixels of a destination row, 1 to kMaxRun of them, whose
// source positions start at the first pixel's (x, y) and grow by (step_x,
// step_y) a pixel up to the next anchor, `to_anchor` pixels on; from there on
// they start afresh every kAnchorEvery pixels from the `anchors`, x and y in
// turn.
struct GrayRun {
  const uint8_t* source;  // the source's row 0
  std::ptrdiff_t stride;  // between source rows
  int64_t x;
  int64_t y;
  int64_t step_x;
  int64_t step_y;
  int32_t count;
  uint8_t* out;  // the run's first destination pixel
  int32_t to_anchor;
  const int64_t* anchors;
  // For the wide kernels: the rows of a window (WideRows), the last row and
  // column a window may start at (the source's height less the rows, its width
  // less kWideColumns) and the lane offsets.
  int32_t rows;
  int32_t last_top;
  int32_t last_left;
  const LaneSteps* lanes;
};

// Runs of up to this many consecutive rows of one pass go to a kernel
// together: their pixels read nearly the same source, which a kernel can read
// while it is still in the first-level cache.
inline constexpr int32_t kMaxRuns = 4;

// Writes `count` runs (1 to kMaxRuns) of one pass.
using GrayKernel = void (*)(const GrayRun* runs, int32_t count);

// Bilinear interpolation of gray runs, in one instruction set.
struct GeneralKernels {
  const char* name;
  // For runs whose pixels have all four neighbours in the source.
  GrayKernel interior;
  // The same, faster, for passes whose source and steps are IsWide.
  GrayKernel wide;
};

// How many source rows the neighbours of 8 consecutive pixels span, whose
// positions step by `step_y` along y: their top-left neighbours span at most
// ceil(7 * |step|) + 1 rows, and the bottom ones add one.
int32_t WideRows(int64_t step_y);
// How many columns they span, likewise.
int32_t WideColumns(int64_t step_x);
// Whether the wide kernels take a gray source of `width` x `height` pixels,
// `stride` bytes a row, walked with these steps: its windows fit in it and in
// kWideColumns x kWideMaxRows, and its offsets in 31 bits.
bool IsWide(std::ptrdiff_t stride, int32_t width, int32_t height, int64_t step_x, int64_t step_y);

// The kernel sets compiled in, the scalar reference first; `count` receives how many.
const GeneralKernels* GeneralKernelSets(int& count);
// Whether this processor runs `kernels`.
bool IsSupported(const GeneralKernels& kernels);
// The set general passes use from now on: `kernels`, or the fastest one the
// processor supports when null (the default). For tests and benchmarks.
void UseGeneralKernels(const GeneralKernels* kernels);

// The AVX2 wide kernel, compiled on its own with AVX2 enabled; call it only
// where the processor has AVX2.
void Avx2GrayWide(const GrayRun* runs, int32_t count);

}  // namespace zel::affine
