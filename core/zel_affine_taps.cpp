// The scale pass's tap tables: the weights of a box of max(1, |scale|) cells
// about each index's position, quantised so that they add up to kWeightOne.
#include "zel_affine_taps.h"

#include <algorithm>
#include <cmath>

namespace zel::affine {

namespace {

// The longest stretch about the middle where the taps repeat with a fixed step.
void FindRun(AxisTaps& axis) {
  const int32_t count = axis.Count();
  const int32_t taps = axis.taps;
  if (count < 2) return;
  const int32_t middle = (count - 1) / 2;
  const int32_t step = axis.start[middle + 1] - axis.start[middle];
  const auto same = [&](int32_t i, int32_t j) {
    return axis.start[j] - axis.start[i] == (j - i) * step &&
           std::equal(axis.weight.begin() + std::ptrdiff_t{i} * taps,
                      axis.weight.begin() + std::ptrdiff_t{i + 1} * taps,
                      axis.weight.begin() + std::ptrdiff_t{j} * taps);
  };
  int32_t first = middle;
  while (first > 0 && same(first - 1, middle)) --first;
  int32_t end = middle + 1;
  while (end < count && same(middle, end)) ++end;
  if (end - first < 2) return;
  axis.run = {first, end};
  axis.step = step;
}

// The starts move one way, so the indices whose kWideCells cells reach past the
// source lie at the ends; any other way the span stays empty.
void FindWide(AxisTaps& axis, int32_t source_length) {
  const auto fits = [&](int32_t i) { return axis.start[i] + kWideCells <= source_length; };
  int32_t first = 0;
  int32_t end = axis.Count();
  while (first < end && !fits(first)) ++first;
  while (end > first && !fits(end - 1)) --end;
  for (int32_t i = first; i < end; ++i) {
    if (!fits(i)) return;
  }
  axis.wide = {first, end};
}

}  // namespace

AxisLine::AxisLine(int32_t source_length_in, double scale_in, double offset_in)
    : source_length(source_length_in),
      scale(scale_in),
      offset(offset_in),
      width(std::max(1.0, std::fabs(scale_in))),
      bound(static_cast<int32_t>(std::min(source_length_in * 1.0, std::ceil(width) + 1.0))) {}

int32_t AxisLine::Taps(int32_t i, uint16_t* q, int32_t& first) const {
  const double last_cell = source_length - 1.0;
  const double s = scale * i + offset;
  const double lo = s - width / 2;
  const double hi = s + width / 2;
  const auto k0 = static_cast<int32_t>(std::clamp(std::floor(lo - 0.5) + 1.0, 0.0, last_cell));
  const auto k1 = static_cast<int32_t>(std::clamp(std::ceil(hi + 0.5) - 1.0, 0.0, last_cell));
  // Rounding the running sum keeps the total exact and every weight >= 0.
  double sum = 0.0;
  int32_t rounded_before = 0;
  int32_t nonzero_first = -1;
  int32_t nonzero_last = -1;
  for (int32_t k = k0; k <= k1; ++k) {
    const double left = k == 0 ? lo : std::max(lo, k - 0.5);
    const double right = k == source_length - 1 ? hi : std::min(hi, k + 0.5);
    sum += std::max(0.0, right - left) / width;
    const int32_t rounded =
        k == k1
            ? static_cast<int32_t>(kWeightOne)
            : std::min<int32_t>(kWeightOne, static_cast<int32_t>(std::lround(sum * kWeightOne)));
    const int32_t weight = std::max(0, rounded - rounded_before);
    rounded_before = std::max(rounded_before, rounded);
    if (weight == 0) continue;
    if (nonzero_first < 0) nonzero_first = k;
    nonzero_last = k;
    q[k - nonzero_first] = static_cast<uint16_t>(weight);
  }
  first = nonzero_first;
  return nonzero_last - nonzero_first + 1;
}

void ReserveAxis(int32_t count, int32_t bound, AxisTaps& axis, AxisWork& work) {
  const std::size_t cells = static_cast<std::size_t>(count) * bound;
  work.quantised.reserve(cells);
  work.first.reserve(static_cast<std::size_t>(count));
  work.used.reserve(static_cast<std::size_t>(count));
  axis.start.reserve(static_cast<std::size_t>(count));
  axis.weight.reserve(cells);
}

void BuildAxis(int32_t length, int32_t source_length, double scale, double offset, Span within,
               AxisTaps& axis, AxisWork& work) {
  axis.inside = {};
  axis.taps = 0;
  axis.start.clear();
  axis.weight.clear();
  axis.lowest = 0;
  axis.highest = -1;
  axis.run = {};
  axis.step = 0;
  axis.wide = {};
  const Span inside = Intersect(InsideSpan(scale, offset, source_length, length), within);
  if (inside.Empty()) return;
  axis.inside = inside;
  const int32_t count = axis.Count();
  const AxisLine line(source_length, scale, offset);
  const int32_t bound = line.bound;

  // Quantised weights of each index, from its first cell with a nonzero weight on.
  std::vector<uint16_t>& quantised = work.quantised;
  std::vector<int32_t>& first = work.first;
  std::vector<int32_t>& used = work.used;
  quantised.assign(static_cast<std::size_t>(count) * bound, 0);
  first.resize(static_cast<std::size_t>(count));
  used.resize(static_cast<std::size_t>(count));
  int32_t taps = 1;
  for (int32_t i = 0; i < count; ++i) {
    used[i] = line.Taps(inside.first + i, quantised.data() + static_cast<std::size_t>(i) * bound,
                        first[i]);
    taps = std::max(taps, used[i]);
  }

  // Every index gets `taps` consecutive cells that stay inside the source.
  axis.taps = taps;
  axis.start.resize(static_cast<std::size_t>(count));
  axis.weight.assign(static_cast<std::size_t>(count) * taps, 0);
  axis.lowest = source_length;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t start = std::min(first[i], source_length - taps);
    axis.start[i] = start;
    const uint16_t* q = quantised.data() + static_cast<std::size_t>(i) * bound;
    std::copy(q, q + used[i],
              axis.weight.begin() + static_cast<std::ptrdiff_t>(i) * taps + (first[i] - start));
    axis.lowest = std::min(axis.lowest, start);
    axis.highest = std::max(axis.highest, start + taps - 1);
  }
  FindRun(axis);
  FindWide(axis, source_length);
}

}  // namespace zel::affine
