// Internal to the affine engine: the scale pass's tap tables, the weights of
// each destination index along one axis, which its table pass sums and its
// pattern pass (zel_affine_pattern.cpp) checks its patterns against.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zel_affine_paths.h"
#include "zel_kernels.h"

namespace zel::affine {

// The cells from an index's start on that the table kernels reading a block of
// cells at once (two-tap gathers) may read.
inline constexpr int32_t kWideCells = 16;

// Every destination index of one axis whose source position is inside, with the
// `taps` consecutive source cells it averages from `start` on and their weights,
// which add up to kWeightOne. The source cells are already clamped to the source.
struct AxisTaps {
  Span inside;
  int32_t taps = 0;
  std::vector<int32_t> start;    // an entry an index of `inside`
  std::vector<uint16_t> weight;  // `taps` entries an index of `inside`
  int32_t lowest = 0;            // the source cells used: [lowest, highest]
  int32_t highest = -1;
  // Indices [run.first, run.end) of `inside`, counted from inside.first, start
  // `step` cells apart with the same weights: the middle of a sub-pixel shift
  // (step 1) or of a reduction by a whole number (step 2 for a half), whose
  // gathers become plain strided loops.
  Span run;
  int32_t step = 0;
  // Indices [wide.first, wide.end) of `inside` whose kWideCells cells from their
  // start on lie inside the source, which the kernels reading that many take.
  Span wide;

  int32_t Count() const { return inside.end - inside.first; }
  int32_t Cells() const { return highest - lowest + 1; }
};

// The destination index i samples the source at s = scale * i + offset. It takes
// the mean of the source over [s - w/2, s + w/2) with w = max(1, |scale|), each
// source cell k covering [k - 0.5, k + 0.5) and cells beyond the ends repeating
// the end cells. For w = 1 these are the linear interpolation weights.
struct AxisLine {
  int32_t source_length = 0;
  double scale = 1.0;
  double offset = 0.0;
  double width = 1.0;
  // The most cells an index can have a weight on.
  int32_t bound = 1;

  AxisLine(int32_t source_length_in, double scale_in, double offset_in);

  // The quantised weights of index i into q[0, bound) (zeroed by the caller),
  // from its first cell with a nonzero weight on, which it returns in `first`;
  // returns how many cells from `first` on carry the weights.
  int32_t Taps(int32_t i, uint16_t* q, int32_t& first) const;
};

// What BuildAxis works in besides the tables it makes.
struct AxisWork {
  std::vector<uint16_t> quantised;
  std::vector<int32_t> first;
  std::vector<int32_t> used;
};
// Makes `axis` the taps of the indices in `within` (of an axis of `length`
// indices) whose position is inside, working in `work`: no allocation once
// ReserveAxis made room for as many indices and the line's bound.
void BuildAxis(int32_t length, int32_t source_length, double scale, double offset, Span within,
               AxisTaps& axis, AxisWork& work);
// Makes room in `axis` and `work` for the taps of `count` indices with at most
// `bound` cells each.
void ReserveAxis(int32_t count, int32_t bound, AxisTaps& axis, AxisWork& work);

// The pattern pass: maps whose taps follow one of a few patterns in the
// interior of the source, written by the row kernels `rows`; null for other maps.
std::unique_ptr<RowPass> MakePatternPass(const Frame& frame, const InverseMap& map,
                                         const ScaleRowKernels& rows);

}  // namespace zel::affine
