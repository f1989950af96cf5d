// Internal to the affine engine: what the general pass hands its pixel kernels
// (zel_kernels.h), and the scalar formula every kernel set gives the bits of.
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

// The scalar formula, with internal linkage: each kernel file keeps its own
// copy, compiled with its own flags (see zel_kernels.h).
namespace {

// Linear interpolation along x in each of the two rows, narrowed to 15 bits,
// then along y. The narrowing costs less than 1/200 of a gray level and keeps
// every product within 16 x 16 bits, which the vector kernels rely on.
inline int32_t AlongX(int32_t a, int32_t b, int32_t t) {
  return (a * (static_cast<int32_t>(kWeightOne) - t) + b * t + 16) >> 5;
}
inline uint8_t AlongY(int32_t top, int32_t bottom, int32_t u) {
  return static_cast<uint8_t>(
      (top * (static_cast<int32_t>(kWeightOne) - u) + bottom * u + (1 << 18)) >> 19);
}
inline uint8_t Bilinear(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t t, int32_t u) {
  return AlongY(AlongX(p00, p01, t), AlongX(p10, p11, t), u);
}

inline int32_t Cell(int64_t position) { return static_cast<int32_t>(position >> kPositionBits); }
inline int32_t Weight(int64_t position) {
  return static_cast<int32_t>(static_cast<uint32_t>(position) >> (kPositionBits - kWeightBits));
}

// Calls `piece` for the pieces of `run` between its anchors, each a run of
// its own that steps from its first pixel on.
template <typename Piece>
void ForEachPiece(const GrayRun& run, const Piece& piece) {
  GrayRun part = run;
  part.count = run.count < run.to_anchor ? run.count : run.to_anchor;
  for (int32_t done = 0, anchor = 0;; ++anchor) {
    part.to_anchor = part.count;
    piece(part);
    done += part.count;
    if (done >= run.count) return;
    part.x = run.anchors[2 * anchor];
    part.y = run.anchors[2 * anchor + 1];
    part.out = run.out + done;
    part.count = run.count - done < kAnchorEvery ? run.count - done : kAnchorEvery;
  }
}

}  // namespace

}  // namespace zel::affine
