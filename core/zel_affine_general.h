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

// The wide kernels take runs of at least this many pixels.
inline constexpr int32_t kWideRun = 16;
// They read this many columns from the least cell of 8 consecutive pixels on
// (the map must move 8 pixels by at most kWideColumns - 2 cells along x) and
// WideRows rows.
inline constexpr int32_t kWideColumns = 16;
// The most rows the wide kernels read for 8 consecutive pixels.
inline constexpr int32_t kWideMaxRows = 10;

// The offsets of pixel k = 0..15 of a run from its first pixel, k * step in
// fixed point, split into the high (cell) and low (fraction) 32-bit words.
struct LaneSteps {
  int32_t cell_x[kWideRun];
  int32_t fraction_x[kWideRun];
  int32_t cell_y[kWideRun];
  int32_t fraction_y[kWideRun];
};

// Consecutive gray pixels of a destination row, at most kAnchorEvery of them,
// whose source positions (x, y) start at the first pixel's and grow by
// (step_x, step_y) a pixel.
struct GrayRun {
  const uint8_t* source;  // the source's row 0
  std::ptrdiff_t stride;  // between source rows
  int64_t x;
  int64_t y;
  int64_t step_x;
  int64_t step_y;
  int32_t count;
  uint8_t* out;  // the run's first destination pixel
  // For the wide kernels: the rows they read (WideRows) and the lane offsets.
  int32_t rows;
  const LaneSteps* lanes;
};

using GrayKernel = void (*)(const GrayRun& run);

// Bilinear interpolation of gray runs, in one instruction set.
struct GeneralKernels {
  const char* name;
  // For runs whose pixels have all four neighbours in the source.
  GrayKernel interior;
  // For interior runs of at least kWideRun pixels, in a source with
  // IsWideSource, whose cells (i, j) all have i + kWideColumns <= width and
  // j + rows <= height.
  GrayKernel wide;
};

// How many source rows the wide kernels read for 8 consecutive pixels whose
// positions step by `step_y` along y: their top-left neighbours span at most
// ceil(7 * |step|) + 1 rows, and the bottom ones add one.
int32_t WideRows(int64_t step_y);
// How many columns the neighbours of 8 consecutive pixels span, likewise.
int32_t WideColumns(int64_t step_x);

// Whether every pixel offset row * stride + column of a source of `height`
// rows of `width` pixels, `stride` bytes apart, fits in a signed 32-bit integer.
bool IsWideSource(std::ptrdiff_t stride, int32_t width, int32_t height);

// The kernel sets compiled in, the scalar reference first; `count` receives how many.
const GeneralKernels* GeneralKernelSets(int& count);
// Whether this processor runs `kernels`.
bool IsSupported(const GeneralKernels& kernels);
// The set general passes use from now on: `kernels`, or the fastest one the
// processor supports when null (the default). For tests and benchmarks.
void UseGeneralKernels(const GeneralKernels* kernels);

// The AVX2 wide kernel, compiled on its own with AVX2 enabled; call it only
// where the processor has AVX2.
void Avx2GrayWide(const GrayRun& run);

}  // namespace zel::affine
