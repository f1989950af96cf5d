// The scale pass of the affine engine: axis-aligned maps (zooms, sub-pixel
// shifts) through per-column and per-row tap tables.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "zel_affine_paths.h"

namespace zel::affine {

namespace {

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

  int32_t Count() const { return inside.end - inside.first; }
  int32_t Cells() const { return highest - lowest + 1; }
};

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

// The destination index i samples the source at s = scale * i + offset. It takes
// the mean of the source over [s - w/2, s + w/2) with w = max(1, |scale|), each
// source cell k covering [k - 0.5, k + 0.5) and cells beyond the ends repeating
// the end cells. For w = 1 these are the linear interpolation weights.
AxisTaps BuildAxis(int32_t length, int32_t source_length, double scale, double offset) {
  AxisTaps axis;
  const Span inside = InsideSpan(scale, offset, source_length, length);
  if (inside.Empty()) return axis;
  axis.inside = inside;
  const int32_t count = axis.Count();
  const double width = std::max(1.0, std::fabs(scale));
  const double last_cell = source_length - 1.0;
  const auto bound = static_cast<int32_t>(std::min(source_length * 1.0, std::ceil(width) + 1.0));

  // Quantised weights of each index, from its first cell with a nonzero weight on.
  std::vector<uint16_t> quantised(static_cast<std::size_t>(count) * bound, 0);
  std::vector<int32_t> first(count);
  std::vector<int32_t> used(count);
  int32_t taps = 1;
  for (int32_t i = 0; i < count; ++i) {
    const double s = scale * (inside.first + i) + offset;
    const double lo = s - width / 2;
    const double hi = s + width / 2;
    const auto k0 = static_cast<int32_t>(std::clamp(std::floor(lo - 0.5) + 1.0, 0.0, last_cell));
    const auto k1 = static_cast<int32_t>(std::clamp(std::ceil(hi + 0.5) - 1.0, 0.0, last_cell));
    // Rounding the running sum keeps the total exact and every weight >= 0.
    double sum = 0.0;
    int32_t rounded_before = 0;
    int32_t nonzero_first = -1;
    int32_t nonzero_last = -1;
    uint16_t* q = quantised.data() + static_cast<std::size_t>(i) * bound;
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
    first[i] = nonzero_first;
    used[i] = nonzero_last - nonzero_first + 1;
    taps = std::max(taps, used[i]);
  }

  // Every index gets `taps` consecutive cells that stay inside the source.
  axis.taps = taps;
  axis.start.resize(count);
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
  return axis;
}

// Narrows a weighted sum to 8 bits: one weight factor (12 bits) when the
// inputs are samples, two (24 bits) when they are sums already.
template <typename In>
inline uint8_t Narrow(uint32_t sum) {
  constexpr int shift = std::is_same_v<In, uint8_t> ? kWeightBits : 2 * kWeightBits;
  return static_cast<uint8_t>((sum + (1u << (shift - 1))) >> shift);
}

template <typename In, typename Out>
inline void Store(Out& out, uint32_t sum) {
  if constexpr (std::is_same_v<Out, uint8_t>) {
    out = Narrow<In>(sum);
  } else {
    out = sum;
  }
}

// Along x: out[i * C + c] = sum over t of weight[i][t] * in[(start[i] + t) * C + c]
// for the indices [from, to), with `in` holding the cells from axis.lowest on.
template <int C, int T, typename In, typename Out>
void Gather(const In* in, const AxisTaps& axis, int32_t from, int32_t to, Out* out) {
  const int32_t taps = T > 0 ? T : axis.taps;
  for (int32_t i = from; i < to; ++i) {
    const In* cell = in + (axis.start[i] - axis.lowest) * C;
    const uint16_t* w = axis.weight.data() + static_cast<std::ptrdiff_t>(i) * taps;
    for (int c = 0; c < C; ++c) {
      uint32_t sum = 0;
      for (int32_t t = 0; t < taps; ++t) sum += uint32_t{w[t]} * cell[t * C + c];
      Store<In>(out[i * C + c], sum);
    }
  }
}

// The same over axis.run, where the weights stay and the cells move by K (or by
// axis.step when K is 0) an index.
template <int C, int T, int K, typename In, typename Out>
void GatherRun(const In* in, const AxisTaps& axis, Out* out) {
  const int32_t taps = T > 0 ? T : axis.taps;
  const int32_t step = K != 0 ? K : axis.step;
  const uint16_t* w = axis.weight.data() + static_cast<std::ptrdiff_t>(axis.run.first) * taps;
  const In* cell = in + (axis.start[axis.run.first] - axis.lowest) * C;
  out += axis.run.first * C;
  const int32_t count = axis.run.end - axis.run.first;
  if constexpr (K == 1) {
    // Consecutive cells: one contiguous loop over the bytes.
    for (int32_t j = 0; j < count * C; ++j) {
      uint32_t sum = 0;
      for (int32_t t = 0; t < taps; ++t) sum += uint32_t{w[t]} * cell[j + t * C];
      Store<In>(out[j], sum);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const In* at = cell + i * step * C;
      for (int c = 0; c < C; ++c) {
        uint32_t sum = 0;
        for (int32_t t = 0; t < taps; ++t) sum += uint32_t{w[t]} * at[t * C + c];
        Store<In>(out[i * C + c], sum);
      }
    }
  }
}

template <int C, int T, typename In, typename Out>
void HorizontalFixed(const In* in, const AxisTaps& axis, Out* out) {
  const Span run = axis.run;
  if (run.Empty()) {
    Gather<C, T>(in, axis, 0, axis.Count(), out);
    return;
  }
  Gather<C, T>(in, axis, 0, run.first, out);
  if (axis.step == 1) {
    GatherRun<C, T, 1>(in, axis, out);
  } else if (axis.step == 2) {
    GatherRun<C, T, 2>(in, axis, out);
  } else {
    GatherRun<C, T, 0>(in, axis, out);
  }
  Gather<C, T>(in, axis, run.end, axis.Count(), out);
}

template <int C, typename In, typename Out>
void HorizontalChannels(const In* in, const AxisTaps& axis, Out* out) {
  switch (axis.taps) {
    case 1:
      HorizontalFixed<C, 1>(in, axis, out);
      break;
    case 2:
      HorizontalFixed<C, 2>(in, axis, out);
      break;
    case 3:
      HorizontalFixed<C, 3>(in, axis, out);
      break;
    default:
      HorizontalFixed<C, 0>(in, axis, out);
      break;
  }
}

template <typename In, typename Out>
void Horizontal(const In* in, const AxisTaps& axis, int32_t channels, Out* out) {
  if (channels == 1) {
    HorizontalChannels<1>(in, axis, out);
  } else {
    HorizontalChannels<3>(in, axis, out);
  }
}

// Along y: out[j] = sum over t of weight[t] * rows[t][j].
void VerticalSum(const uint8_t* const* rows, const uint16_t* weight, int32_t taps, int64_t length,
                 uint32_t* out) {
  const uint8_t* r0 = rows[0];
  const uint32_t w0 = weight[0];
  if (taps >= 2) {
    const uint8_t* r1 = rows[1];
    const uint32_t w1 = weight[1];
    for (int64_t j = 0; j < length; ++j) out[j] = w0 * r0[j] + w1 * r1[j];
  } else {
    for (int64_t j = 0; j < length; ++j) out[j] = w0 * r0[j];
  }
  for (int32_t t = 2; t < taps; ++t) {
    const uint8_t* r = rows[t];
    const uint32_t w = weight[t];
    for (int64_t j = 0; j < length; ++j) out[j] += w * r[j];
  }
}

// Along y over rows that are sums along x already.
void VerticalNarrow(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                    int64_t length, uint8_t* out) {
  if (taps == 2) {
    const uint32_t* r0 = rows[0];
    const uint32_t* r1 = rows[1];
    const uint32_t w0 = weight[0];
    const uint32_t w1 = weight[1];
    for (int64_t j = 0; j < length; ++j) out[j] = Narrow<uint32_t>(w0 * r0[j] + w1 * r1[j]);
    return;
  }
  for (int64_t j = 0; j < length; ++j) {
    uint32_t sum = 0;
    for (int32_t t = 0; t < taps; ++t) sum += uint32_t{weight[t]} * rows[t][j];
    out[j] = Narrow<uint32_t>(sum);
  }
}

class ScalePass final : public RowPass {
 public:
  ScalePass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        x_(BuildAxis(frame.destination.width, frame.source.width, map.XX, map.X0)),
        y_(BuildAxis(frame.destination.height, frame.source.height, map.YY, map.Y0)),
        // A reduction along y sums the rows first, so that the gathers along x run
        // once a destination row; otherwise each source row is gathered once and
        // kept for the destination rows that share it.
        rows_first_(std::fabs(map.YY) > 1.0) {}

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_.inside, y_.inside); }

  void Rows(int32_t y0, int32_t y1) const override {
    const int32_t c = frame_.source.channels;
    const int64_t inside_bytes = int64_t{x_.Count()} * c;
    const int64_t cell_bytes = int64_t{x_.Cells()} * c;
    const int32_t taps = y_.taps;
    std::vector<uint32_t> sums;  // rows first: one row of vertical sums
    std::vector<uint32_t> kept;  // columns first: `taps` gathered source rows
    std::vector<int32_t> kept_row(taps, -1);
    if (taps > 1 && rows_first_) sums.resize(cell_bytes);
    if (taps > 1 && !rows_first_) kept.resize(inside_bytes * taps);
    std::vector<const uint8_t*> rows(taps);
    std::vector<const uint32_t*> kept_rows(taps);

    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.destination.Row(y);
      const Span across = AlignedRowSpan(x_.inside, y_.inside, y);
      ClearOutside(frame_, out, across);
      if (across.Empty()) continue;
      out += int64_t{x_.inside.first} * c;
      const int32_t i = y - y_.inside.first;
      const int32_t row = y_.start[i];
      const uint16_t* weight = y_.weight.data() + static_cast<std::ptrdiff_t>(i) * taps;
      const auto cells = [&](int32_t r) { return frame_.source.Row(r) + int64_t{x_.lowest} * c; };
      if (taps == 1) {
        Horizontal(cells(row), x_, c, out);
      } else if (rows_first_) {
        for (int32_t t = 0; t < taps; ++t) rows[t] = cells(row + t);
        VerticalSum(rows.data(), weight, taps, cell_bytes, sums.data());
        Horizontal(sums.data(), x_, c, out);
      } else {
        for (int32_t t = 0; t < taps; ++t) {
          const int32_t r = row + t;
          const int32_t slot = r % taps;
          uint32_t* kept_sums = kept.data() + slot * inside_bytes;
          if (kept_row[slot] != r) {
            Horizontal(cells(r), x_, c, kept_sums);
            kept_row[slot] = r;
          }
          kept_rows[t] = kept_sums;
        }
        VerticalNarrow(kept_rows.data(), weight, taps, inside_bytes, out);
      }
    }
  }

 private:
  Frame frame_;
  AxisTaps x_;
  AxisTaps y_;
  bool rows_first_;
};

}  // namespace

std::unique_ptr<RowPass> MakeScalePass(const Frame& frame, const InverseMap& map) {
  return std::make_unique<ScalePass>(frame, map);
}

}  // namespace zel::affine
