// The scale pass of the affine engine: axis-aligned maps (zooms, sub-pixel
// shifts) through per-column and per-row tap tables.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#define ZEL_X86_KERNELS 1
#endif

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
struct AxisLine {
  int32_t source_length = 0;
  double scale = 1.0;
  double offset = 0.0;
  double width = 1.0;
  // The most cells an index can have a weight on.
  int32_t bound = 1;

  AxisLine(int32_t source_length_in, double scale_in, double offset_in)
      : source_length(source_length_in),
        scale(scale_in),
        offset(offset_in),
        width(std::max(1.0, std::fabs(scale_in))),
        bound(static_cast<int32_t>(std::min(source_length_in * 1.0, std::ceil(width) + 1.0))) {}

  // The quantised weights of index i into q[0, bound) (zeroed by the caller),
  // from its first cell with a nonzero weight on, which it returns in `first`;
  // returns how many cells from `first` on carry the weights.
  int32_t Taps(int32_t i, uint16_t* q, int32_t& first) const {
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
};

// The taps of the indices in `within` whose position is inside.
AxisTaps BuildAxis(int32_t length, int32_t source_length, double scale, double offset,
                   Span within) {
  AxisTaps axis;
  const Span inside = Intersect(InsideSpan(scale, offset, source_length, length), within);
  if (inside.Empty()) return axis;
  axis.inside = inside;
  const int32_t count = axis.Count();
  const AxisLine line(source_length, scale, offset);
  const int32_t bound = line.bound;

  // Quantised weights of each index, from its first cell with a nonzero weight on.
  std::vector<uint16_t> quantised(static_cast<std::size_t>(count) * bound, 0);
  std::vector<int32_t> first(count);
  std::vector<int32_t> used(count);
  int32_t taps = 1;
  for (int32_t i = 0; i < count; ++i) {
    used[i] = line.Taps(inside.first + i, quantised.data() + static_cast<std::size_t>(i) * bound,
                        first[i]);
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

// Tables of more indices than this are made a piece at a time as rows are
// written, so that their size follows the pixels, not the longer side.
constexpr int32_t kTablePiece = 1 << 16;

class ScalePass final : public RowPass {
 public:
  ScalePass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        map_(map),
        x_inside_(InsideSpan(map.XX, map.X0, frame.source.width, frame.destination.width)),
        y_inside_(InsideSpan(map.YY, map.Y0, frame.source.height, frame.destination.height)),
        whole_x_(x_inside_.end - x_inside_.first <= kTablePiece),
        whole_y_(y_inside_.end - y_inside_.first <= kTablePiece),
        // A reduction along y sums the rows first, so that the gathers along x run
        // once a destination row; otherwise each source row is gathered once and
        // kept for the destination rows that share it.
        rows_first_(std::fabs(map.YY) > 1.0) {
    if (whole_x_) x_ = AxisX(x_inside_);
    if (whole_y_) y_ = AxisY(y_inside_);
  }

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_inside_, y_inside_); }

  void Rows(int32_t y0, int32_t y1) const override { Part(y0, y1, 0, frame_.destination.width); }
  bool SplitsRows() const override { return true; }

  void Part(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const override {
    const Span piece{x0, x1};
    for (int32_t y = y0; y < y1; ++y) {
      ClearOutside(frame_, frame_.destination.Row(y), AlignedRowSpan(x_inside_, y_inside_, y),
                   piece);
    }
    const Span down = Intersect({y0, y1}, y_inside_);
    const Span along = Intersect(piece, x_inside_);
    if (down.Empty() || along.Empty()) return;
    // The whole axis's tables, or tables of pieces of it.
    const bool whole_x = whole_x_ && along.first == x_inside_.first && along.end == x_inside_.end;
    for (int32_t xa = along.first; xa < along.end; xa += kTablePiece) {
      const AxisTaps x_piece =
          whole_x ? AxisTaps{} : AxisX({xa, std::min(along.end, xa + kTablePiece)});
      for (int32_t ya = down.first; ya < down.end; ya += kTablePiece) {
        const Span rows{ya, std::min(down.end, ya + kTablePiece)};
        const AxisTaps y_piece = whole_y_ ? AxisTaps{} : AxisY(rows);
        RowsWith(whole_x ? x_ : x_piece, whole_y_ ? y_ : y_piece, rows);
      }
    }
  }

 private:
  AxisTaps AxisX(Span within) const {
    return BuildAxis(frame_.destination.width, frame_.source.width, map_.XX, map_.X0, within);
  }
  AxisTaps AxisY(Span within) const {
    return BuildAxis(frame_.destination.height, frame_.source.height, map_.YY, map_.Y0, within);
  }

  // Writes the pixels of x.inside in rows [rows.first, rows.end), all inside y.
  void RowsWith(const AxisTaps& x, const AxisTaps& y, Span rows_span) const {
    const int32_t c = frame_.source.channels;
    const int64_t inside_bytes = int64_t{x.Count()} * c;
    const int64_t cell_bytes = int64_t{x.Cells()} * c;
    const int32_t taps = y.taps;
    std::vector<uint32_t> sums;  // rows first: one row of vertical sums
    std::vector<uint32_t> kept;  // columns first: `taps` gathered source rows
    std::vector<int32_t> kept_row(taps, -1);
    if (taps > 1 && rows_first_) sums.resize(cell_bytes);
    if (taps > 1 && !rows_first_) kept.resize(inside_bytes * taps);
    std::vector<const uint8_t*> rows(taps);
    std::vector<const uint32_t*> kept_rows(taps);

    for (int32_t y_index = rows_span.first; y_index < rows_span.end; ++y_index) {
      uint8_t* out = frame_.destination.Row(y_index) + int64_t{x.inside.first} * c;
      const int32_t i = y_index - y.inside.first;
      const int32_t row = y.start[i];
      const uint16_t* weight = y.weight.data() + static_cast<std::ptrdiff_t>(i) * taps;
      const auto cells = [&](int32_t r) { return frame_.source.Row(r) + int64_t{x.lowest} * c; };
      if (taps == 1) {
        Horizontal(cells(row), x, c, out);
      } else if (rows_first_) {
        for (int32_t t = 0; t < taps; ++t) rows[t] = cells(row + t);
        VerticalSum(rows.data(), weight, taps, cell_bytes, sums.data());
        Horizontal(sums.data(), x, c, out);
      } else {
        for (int32_t t = 0; t < taps; ++t) {
          const int32_t r = row + t;
          const int32_t slot = r % taps;
          uint32_t* kept_sums = kept.data() + slot * inside_bytes;
          if (kept_row[slot] != r) {
            Horizontal(cells(r), x, c, kept_sums);
            kept_row[slot] = r;
          }
          kept_rows[t] = kept_sums;
        }
        VerticalNarrow(kept_rows.data(), weight, taps, inside_bytes, out);
      }
    }
  }

  Frame frame_;
  InverseMap map_;
  Span x_inside_;
  Span y_inside_;
  bool whole_x_;
  bool whole_y_;
  AxisTaps x_;  // the whole axis's tables, when made once
  AxisTaps y_;
  bool rows_first_;
};

// The fast pass: maps whose taps along each axis follow one of a few patterns
// in the interior of the source, worked out from the map instead of tables, and
// rows written by vector kernels that compute the same sums as the tables do.
// Every pattern's weights are multiples of 1024, so its rounded sum is a rounded
// average of a few pixels, which the kernels form exactly.

enum class Pattern {
  kNone,
  kCopy,     // scale 1, whole offset: index i takes cell c
  kHalf,     // scale 1, offset k + 1/2: cells c, c + 1 by halves
  kEnlarge,  // scale 1/2, offset a multiple of 1/2: kCopy and kHalf in turn
  kReduce,   // scale 2, whole offset: cells c - 1, c, c + 1 by 1/4, 1/2, 1/4
};

// Positions up to this size are exact in a double with their halves.
constexpr double kExactPosition = 1099511627776.0;  // 2^40

// Rounding down for a division by 2.
inline int64_t Half(int64_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// One axis of the fast pass. `base` places the pattern: index i's cell is
// i + base (kCopy, kHalf), its doubled position is t = i + base (kEnlarge: cell
// t / 2, and t / 2 + 1 too when t is odd), its middle cell is 2 i + base (kReduce).
struct PatternAxis {
  Pattern pattern = Pattern::kNone;
  Span inside;
  // The indices whose cells lie in [1, source_length - 2]: the pattern holds
  // there; the ones before and after it (a few) have tables of their own.
  Span interior;
  int64_t base = 0;
  struct Edge {
    int32_t first = 0;
    int32_t used = 0;
    std::array<uint16_t, 3> weight{};
  };
  std::vector<Edge> head;  // indices [inside.first, interior.first)
  std::vector<Edge> tail;  // indices [interior.end, inside.end)

  // The first cell of index i in the interior.
  int64_t Cell(int64_t i) const {
    switch (pattern) {
      case Pattern::kEnlarge:
        return Half(i + base);
      case Pattern::kReduce:
        return 2 * i + base - 1;
      default:
        return i + base;
    }
  }
};

// The pattern's weights of index i, for checking them against the tables'.
void PatternTaps(const PatternAxis& axis, int64_t i, std::vector<uint16_t>& weights) {
  switch (axis.pattern) {
    case Pattern::kCopy:
      weights = {4096};
      break;
    case Pattern::kHalf:
      weights = {2048, 2048};
      break;
    case Pattern::kEnlarge:
      weights = (i + axis.base) % 2 == 0 ? std::vector<uint16_t>{4096}
                                         : std::vector<uint16_t>{2048, 2048};
      break;
    case Pattern::kReduce:
      weights = {1024, 2048, 1024};
      break;
    case Pattern::kNone:
      weights.clear();
      break;
  }
}

PatternAxis BuildPatternAxis(int32_t length, int32_t source_length, double scale, double offset) {
  PatternAxis axis;
  axis.inside = InsideSpan(scale, offset, source_length, length);
  axis.interior = {axis.inside.end, axis.inside.end};
  if (axis.inside.Empty() || !(std::fabs(offset) <= kExactPosition)) return axis;
  // The first and last index whose cells lie in [1, n - 2].
  const int64_t n = source_length;
  int64_t low = 0;
  int64_t high = -1;
  if (scale == 1.0 && offset == std::floor(offset)) {
    axis.pattern = Pattern::kCopy;
    axis.base = static_cast<int64_t>(offset);
    low = 1 - axis.base;
    high = n - 2 - axis.base;
  } else if (scale == 1.0 && offset - std::floor(offset) == 0.5) {
    axis.pattern = Pattern::kHalf;
    axis.base = static_cast<int64_t>(std::floor(offset));
    low = 1 - axis.base;
    high = n - 3 - axis.base;
  } else if (scale == 0.5 && 2 * offset == std::floor(2 * offset)) {
    axis.pattern = Pattern::kEnlarge;
    axis.base = static_cast<int64_t>(2 * offset);
    low = 2 - axis.base;
    high = 2 * n - 4 - axis.base;
  } else if (scale == 2.0 && offset == std::floor(offset)) {
    axis.pattern = Pattern::kReduce;
    axis.base = static_cast<int64_t>(offset);
    low = -Half(axis.base - 2);  // the least i with 2 i + base >= 2
    high = Half(n - 3 - axis.base);
  } else {
    return axis;
  }
  const int64_t first = std::clamp<int64_t>(low, axis.inside.first, axis.inside.end);
  const int64_t end = std::clamp<int64_t>(high + 1, first, axis.inside.end);
  axis.interior = {static_cast<int32_t>(first), static_cast<int32_t>(end)};
  if (axis.interior.Empty()) axis.interior = {axis.inside.end, axis.inside.end};

  // The pixels near the ends keep their own weights; there are only a few.
  constexpr int32_t kMostEdges = 16;
  const AxisLine line(source_length, scale, offset);
  if (line.bound > 3 || axis.interior.first - axis.inside.first > kMostEdges ||
      axis.inside.end - axis.interior.end > kMostEdges) {
    axis.pattern = Pattern::kNone;
    return axis;
  }
  const auto edge = [&](int32_t i) {
    PatternAxis::Edge e;
    e.used = line.Taps(i, e.weight.data(), e.first);
    return e;
  };
  for (int32_t i = axis.inside.first; i < axis.interior.first; ++i) axis.head.push_back(edge(i));
  for (int32_t i = axis.interior.end; i < axis.inside.end; ++i) axis.tail.push_back(edge(i));

  // The pattern stands for the tables' weights: check it on a few indices of
  // the interior (positions there are exact, so the weights repeat).
  std::vector<uint16_t> expected;
  const Span in = axis.interior;
  for (const int64_t i :
       {int64_t{in.first}, int64_t{in.first} + 1, int64_t{in.first} + 2,
        (int64_t{in.first} + in.end) / 2, int64_t{in.end} - 2, int64_t{in.end} - 1}) {
    if (i < in.first || i >= in.end) continue;
    const PatternAxis::Edge e = edge(static_cast<int32_t>(i));
    PatternTaps(axis, i, expected);
    if (e.first != axis.Cell(i) || e.used != static_cast<int32_t>(expected.size()) ||
        !std::equal(expected.begin(), expected.end(), e.weight.begin())) {
      axis.pattern = Pattern::kNone;
      return axis;
    }
  }
  return axis;
}

// ---- Row kernels -----------------------------------------------------------
// Each writes `count` bytes of one destination row.

// out[j] = (a[j] + b[j] + 1) >> 1.
using AverageKernel = void (*)(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
// out[j] = (a[j] + b[j] + c[j] + d[j] + 2) >> 2.
using Average4Kernel = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                const uint8_t* d, int64_t count, uint8_t* out);
// Gray, doubled along x: out[2m] = the average of a[m] and b[m]; out[2m + 1] =
// that of a[m], a[m + 1], b[m], b[m + 1] (a == b: one row).
using EnlargeKernel = void (*)(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
// Gray, halved along x: out[i] = the 1/4, 1/2, 1/4 weighted sum along both axes
// of rows a, b, c about cell 2i of each (the pointers are at cell 0's).
using ReduceKernel = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count,
                              uint8_t* out);

// ReduceKernel over `rows` destination rows `out_stride` apart, row r taking the
// source rows about middle + 2 r stride.
using ReduceRowsKernel = void (*)(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows,
                                  int64_t count, uint8_t* out, std::ptrdiff_t out_stride);

struct RowKernels {
  AverageKernel average;
  Average4Kernel average4;
  EnlargeKernel enlarge;
  ReduceKernel reduce;
  ReduceRowsKernel reduce_rows;
};

inline uint8_t Average(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}
inline uint8_t Reduce9(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const auto h = [](const uint8_t* p) { return uint32_t{p[-1]} + 2u * p[0] + p[1]; };
  return static_cast<uint8_t>((h(a) + 2 * h(b) + h(c) + 8) >> 4);
}

// Colour rows of doublings and halvings: the same sums pixel by pixel, each of
// three bytes (a and b at the first output's cell; for halving at its middle cell).
void EnlargeColour(const uint8_t* a, const uint8_t* b, int64_t pixels, uint8_t* out) {
  for (int64_t j = 0; j < pixels; ++j, out += 3) {
    const uint8_t* p = a + j / 2 * 3;
    const uint8_t* q = b + j / 2 * 3;
    for (int k = 0; k < 3; ++k) {
      out[k] = j % 2 == 0 ? Average(p[k], q[k]) : Average4(p[k], p[k + 3], q[k], q[k + 3]);
    }
  }
}

void ReduceColour(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t pixels,
                  uint8_t* out) {
  const auto h = [](const uint8_t* p) { return uint32_t{p[-3]} + 2u * p[0] + p[3]; };
  for (int64_t j = 0; j < pixels; ++j, out += 3) {
    const int64_t at = 6 * j;
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<uint8_t>((h(a + at + k) + 2 * h(b + at + k) + h(c + at + k) + 8) >> 4);
    }
  }
}

#ifdef ZEL_X86_KERNELS

// The scalar ends of the kernels, from index j on.
void AverageTail(const uint8_t* a, const uint8_t* b, int64_t j, int64_t count, uint8_t* out) {
  for (; j < count; ++j) out[j] = Average(a[j], b[j]);
}
void Average4Tail(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, int64_t j,
                  int64_t count, uint8_t* out) {
  for (; j < count; ++j) out[j] = Average4(a[j], b[j], c[j], d[j]);
}
void EnlargeTail(const uint8_t* a, const uint8_t* b, int64_t j, int64_t count, uint8_t* out) {
  for (; j < count; ++j) {
    const int64_t m = j / 2;
    out[j] = j % 2 == 0 ? Average(a[m], b[m]) : Average4(a[m], a[m + 1], b[m], b[m + 1]);
  }
}
void ReduceTail(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t j, int64_t count,
                uint8_t* out) {
  for (; j < count; ++j) out[j] = Reduce9(a + 2 * j, b + 2 * j, c + 2 * j);
}

// Blocks of V outputs cover a row from j = 0 on, the last one moved back (to a
// multiple of `align`) to end at the row's end where it fits; the tail writes
// what is left one by one, which is only short rows (and an odd last output).
//   for (int64_t j = 0; j <= last; j = NextBlock(j, last, V)) Block(j);
//   Tail(TailStart(last, V));
inline int64_t LastBlock(int64_t count, int64_t v, int64_t align) {
  return count >= v ? (count - v) / align * align : -1;
}
inline int64_t NextBlock(int64_t j, int64_t last, int64_t v) {
  return j == last ? last + 1 : std::min(j + v, last);
}
inline int64_t TailStart(int64_t last, int64_t v) { return last < 0 ? 0 : last + v; }

// SSE2, which every x86-64 processor has.
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void AverageSse2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    Store16(out + j, _mm_avg_epu8(Load16(a + j), Load16(b + j)));
  }
  AverageTail(a, b, TailStart(last, 16), count, out);
}

// The sum of the four rows' bytes j..j+15, plus 2, shifted down by 2.
inline __m128i Sum4Sse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                        int64_t j) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  const __m128i va = Load16(a + j);
  const __m128i vb = Load16(b + j);
  const __m128i vc = Load16(c + j);
  const __m128i vd = Load16(d + j);
  const __m128i lo =
      _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)),
                    _mm_add_epi16(_mm_unpacklo_epi8(vc, zero), _mm_unpacklo_epi8(vd, zero)));
  const __m128i hi =
      _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)),
                    _mm_add_epi16(_mm_unpackhi_epi8(vc, zero), _mm_unpackhi_epi8(vd, zero)));
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                          _mm_srli_epi16(_mm_add_epi16(hi, two), 2));
}

void Average4Sse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                  int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    Store16(out + j, Sum4Sse2(a, b, c, d, j));
  }
  Average4Tail(a, b, c, d, TailStart(last, 16), count, out);
}

// Outputs j..j+31 (j even) of a doubled row.
inline void Enlarge32Sse2(const uint8_t* a, const uint8_t* b, int64_t j, uint8_t* out) {
  const int64_t m = j / 2;
  __m128i even;
  __m128i odd;
  if (a == b) {
    even = Load16(a + m);
    odd = _mm_avg_epu8(even, Load16(a + m + 1));
  } else {
    even = _mm_avg_epu8(Load16(a + m), Load16(b + m));
    odd = Sum4Sse2(a, a + 1, b, b + 1, m);
  }
  Store16(out + j, _mm_unpacklo_epi8(even, odd));
  Store16(out + j + 16, _mm_unpackhi_epi8(even, odd));
}

void EnlargeSse2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 2);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) Enlarge32Sse2(a, b, j, out);
  EnlargeTail(a, b, TailStart(last, 32), count, out);
}

// p[2j - 1] + 2 p[2j] + p[2j + 1] for the eight j from p on, as 16-bit lanes.
inline __m128i Taps121Sse2(const uint8_t* p) {
  const __m128i low_bytes = _mm_set1_epi16(0x00ff);
  const __m128i at = Load16(p);
  const __m128i even = _mm_and_si128(at, low_bytes);
  return _mm_add_epi16(
      _mm_add_epi16(_mm_and_si128(Load16(p - 1), low_bytes), _mm_srli_epi16(at, 8)),
      _mm_add_epi16(even, even));
}

inline __m128i Reduce8Sse2(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const __m128i middle = Taps121Sse2(b);
  const __m128i sum =
      _mm_add_epi16(_mm_add_epi16(Taps121Sse2(a), Taps121Sse2(c)), _mm_add_epi16(middle, middle));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
}

void ReduceSse2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    const int64_t k = 2 * j;
    Store16(out + j, _mm_packus_epi16(Reduce8Sse2(a + k, b + k, c + k),
                                      Reduce8Sse2(a + k + 16, b + k + 16, c + k + 16)));
  }
  ReduceTail(a, b, c, TailStart(last, 16), count, out);
}

void ReduceRowsSse2(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                    uint8_t* out, std::ptrdiff_t out_stride) {
  for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
    ReduceSse2(middle - stride, middle, middle + stride, count, out);
  }
}

// AVX2, chosen at run time where the processor has it.
#define ZEL_AVX2 [[gnu::target("avx2")]]

ZEL_AVX2 inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZEL_AVX2 inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

ZEL_AVX2 void AverageAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    Store32(out + j, _mm256_avg_epu8(Load32(a + j), Load32(b + j)));
  }
  AverageTail(a, b, TailStart(last, 32), count, out);
}

ZEL_AVX2 inline __m256i Sum4Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                 const uint8_t* d, int64_t j) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i va = Load32(a + j);
  const __m256i vb = Load32(b + j);
  const __m256i vc = Load32(c + j);
  const __m256i vd = Load32(d + j);
  // Unpacking and packing both work within 128-bit lanes: the order comes back.
  const __m256i lo = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero)),
      _mm256_add_epi16(_mm256_unpacklo_epi8(vc, zero), _mm256_unpacklo_epi8(vd, zero)));
  const __m256i hi = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero)),
      _mm256_add_epi16(_mm256_unpackhi_epi8(vc, zero), _mm256_unpackhi_epi8(vd, zero)));
  return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, two), 2),
                             _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2));
}

ZEL_AVX2 void Average4Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                           int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    Store32(out + j, Sum4Avx2(a, b, c, d, j));
  }
  Average4Tail(a, b, c, d, TailStart(last, 32), count, out);
}

// Outputs j..j+63 (j even) of a doubled row.
ZEL_AVX2 inline void Enlarge64Avx2(const uint8_t* a, const uint8_t* b, int64_t j, uint8_t* out) {
  const int64_t m = j / 2;
  __m256i even;
  __m256i odd;
  if (a == b) {
    even = Load32(a + m);
    odd = _mm256_avg_epu8(even, Load32(a + m + 1));
  } else {
    even = _mm256_avg_epu8(Load32(a + m), Load32(b + m));
    odd = Sum4Avx2(a, a + 1, b, b + 1, m);
  }
  const __m256i lo = _mm256_unpacklo_epi8(even, odd);  // pixels 0-7 and 16-23 doubled
  const __m256i hi = _mm256_unpackhi_epi8(even, odd);  // pixels 8-15 and 24-31
  Store32(out + j, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store32(out + j + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

ZEL_AVX2 void EnlargeAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 64, 2);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 64)) Enlarge64Avx2(a, b, j, out);
  EnlargeTail(a, b, TailStart(last, 64), count, out);
}

// weight * (p[2j - 1] + 2 p[2j] + p[2j + 1]) for the 16 j from p on.
ZEL_AVX2 inline __m256i Taps121Avx2(const uint8_t* p, __m256i weight) {
  return _mm256_add_epi16(_mm256_maddubs_epi16(Load32(p), weight),
                          _mm256_maddubs_epi16(Load32(p - 1), weight));
}

ZEL_AVX2 inline __m256i Reduce16Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(Taps121Avx2(a, one), Taps121Avx2(c, one)),
                                       Taps121Avx2(b, two));
  // (sum * 2^11 + 2^14) >> 15 = (sum + 8) >> 4.
  return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(2048));
}

ZEL_AVX2 void ReduceAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count,
                         uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    const int64_t k = 2 * j;
    const __m256i lo = Reduce16Avx2(a + k, b + k, c + k);
    const __m256i hi = Reduce16Avx2(a + k + 32, b + k + 32, c + k + 32);
    // Packing interleaves the halves' lanes; put them back in order.
    Store32(out + j, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8));
  }
  ReduceTail(a, b, c, TailStart(last, 32), count, out);
}

// Row by row, keeping the sums along x of each destination row's last source
// row for the next one, which shares it.
ZEL_AVX2 void ReduceRowsAvx2(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows,
                             int64_t count, uint8_t* out, std::ptrdiff_t out_stride) {
  const int64_t last = LastBlock(count, 32, 1);
  if (last < 0) {
    for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
      ReduceTail(middle - stride, middle, middle + stride, 0, count, out);
    }
    return;
  }
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i round = _mm256_set1_epi16(2048);
  // The sums along x of the last source row, 32 for the block starting at j:
  // block starts are multiples of 32 but the last one, which gets the slot after.
  std::vector<int16_t> kept(static_cast<std::size_t>(last / 32 + 2) * 32);
  const auto slot = [&](int64_t j) {
    return reinterpret_cast<__m256i*>(kept.data() + (j == last ? last / 32 + 1 : j / 32) * 32);
  };
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    _mm256_storeu_si256(slot(j), Taps121Avx2(middle - stride + 2 * j, one));
    _mm256_storeu_si256(slot(j) + 1, Taps121Avx2(middle - stride + 2 * j + 32, one));
  }
  for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
    for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
      const uint8_t* m = middle + 2 * j;
      __m256i* top = slot(j);
      const __m256i bottom_lo = Taps121Avx2(m + stride, one);
      const __m256i bottom_hi = Taps121Avx2(m + stride + 32, one);
      const __m256i lo =
          _mm256_mulhrs_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256(top), bottom_lo),
                                               Taps121Avx2(m, two)),
                              round);
      const __m256i hi = _mm256_mulhrs_epi16(
          _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256(top + 1), bottom_hi),
                           Taps121Avx2(m + 32, two)),
          round);
      Store32(out + j, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8));
      _mm256_storeu_si256(top, bottom_lo);
      _mm256_storeu_si256(top + 1, bottom_hi);
    }
    ReduceTail(middle - stride, middle, middle + stride, TailStart(last, 32), count, out);
  }
}

#undef ZEL_AVX2

constexpr RowKernels kSse2Kernels{AverageSse2, Average4Sse2, EnlargeSse2, ReduceSse2,
                                  ReduceRowsSse2};
constexpr RowKernels kAvx2Kernels{AverageAvx2, Average4Avx2, EnlargeAvx2, ReduceAvx2,
                                  ReduceRowsAvx2};

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

std::atomic<ScaleKernels> g_kernels{ScaleKernels::kBest};

const RowKernels* ChosenKernels() {
  switch (g_kernels.load(std::memory_order_relaxed)) {
    case ScaleKernels::kReference:
      return nullptr;
    case ScaleKernels::kSse2:
      return &kSse2Kernels;
    default:
      return HasAvx2() ? &kAvx2Kernels : &kSse2Kernels;
  }
}

#else

// Elsewhere the tables make every map.
std::atomic<ScaleKernels> g_kernels{ScaleKernels::kBest};
const RowKernels* ChosenKernels() { return nullptr; }

#endif

// Whether the two axes' patterns make rows the kernels write: pairs of rows
// along y with copies, halves or doubling along x, or halving along x of rows
// halved or copied along y.
bool Combines(Pattern x, Pattern y) {
  const auto pair = [](Pattern p) {
    return p == Pattern::kCopy || p == Pattern::kHalf || p == Pattern::kEnlarge;
  };
  if (x == Pattern::kReduce) return y == Pattern::kReduce || y == Pattern::kCopy;
  return pair(x) && pair(y);
}

class FastScalePass final : public RowPass {
 public:
  FastScalePass(const Frame& frame, const RowKernels& kernels, PatternAxis x, PatternAxis y,
                std::vector<std::array<int32_t, 3>> edge_rows,
                std::vector<std::array<int32_t, 3>> edge_columns)
      : frame_(frame),
        kernels_(kernels),
        x_(std::move(x)),
        y_(std::move(y)),
        edge_rows_(std::move(edge_rows)),
        edge_columns_(std::move(edge_columns)) {}

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_.inside, y_.inside); }
  void Rows(int32_t y0, int32_t y1) const override { Part(y0, y1, 0, frame_.destination.width); }
  bool SplitsRows() const override { return true; }

  void Part(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const override {
    const int32_t c = frame_.source.channels;
    const Span piece{x0, x1};
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.destination.Row(y);
      const Span across = AlignedRowSpan(x_.inside, y_.inside, y);
      ClearOutside(frame_, out, across, piece);
      if (across.Empty()) continue;
      const std::array<int32_t, 3> r = SourceRows(y);
      const uint8_t* rows[3] = {frame_.source.Row(r[0]), frame_.source.Row(r[1]),
                                frame_.source.Row(r[2])};
      const Span head = Intersect(piece, {x_.inside.first, x_.interior.first});
      const Span tail = Intersect(piece, {x_.interior.end, x_.inside.end});
      for (int32_t i = head.first; i < head.end; ++i) EdgePixel(rows, i, out);
      for (int32_t i = tail.first; i < tail.end; ++i) EdgePixel(rows, i, out);
      const Span middle = Intersect(piece, x_.interior);
      if (middle.Empty() || (HalvesRows() && y >= y_.interior.first && y < y_.interior.end)) {
        continue;
      }
      Interior(rows, middle, out + int64_t{middle.first} * c);
    }
    // Halving along both axes: the interior rows together.
    const Span down = Intersect({y0, y1}, y_.interior);
    const Span middle = Intersect(piece, x_.interior);
    if (!HalvesRows() || down.Empty() || middle.Empty()) return;
    const std::ptrdiff_t stride = frame_.source.stride;
    const uint8_t* centre =
        frame_.source.Row(2 * int64_t{down.first} + y_.base) + x_.Cell(middle.first) + 1;
    kernels_.reduce_rows(centre, stride, down.end - down.first, middle.end - middle.first,
                         frame_.destination.Row(down.first) + middle.first,
                         frame_.destination.stride);
  }

 private:
  // Halving along x: three source rows weighted 1/4, 1/2, 1/4 (a copied row three times).
  bool Reduces() const { return x_.pattern == Pattern::kReduce; }
  bool HalvesRows() const {
    return Reduces() && y_.pattern == Pattern::kReduce && frame_.source.channels == 1;
  }

  // Row y's source rows: two weighted 1/2 each (the same one twice for a whole
  // row), or three weighted 1/4, 1/2, 1/4 for a reduction.
  std::array<int32_t, 3> SourceRows(int32_t y) const {
    if (y < y_.interior.first || y >= y_.interior.end) {
      return edge_rows_[y < y_.interior.first
                            ? y - y_.inside.first
                            : y_.interior.first - y_.inside.first + (y - y_.interior.end)];
    }
    const auto cell = static_cast<int32_t>(y_.Cell(y));
    switch (y_.pattern) {
      case Pattern::kHalf:
        return {cell, cell + 1, cell + 1};
      case Pattern::kEnlarge:
        return (y + y_.base) % 2 == 0 ? std::array<int32_t, 3>{cell, cell, cell}
                                      : std::array<int32_t, 3>{cell, cell + 1, cell + 1};
      case Pattern::kReduce:
        return {cell, cell + 1, cell + 2};
      default:
        return {cell, cell, cell};
    }
  }

  // Index i near the ends, from its cells: the same sum as the tables'.
  void EdgePixel(const uint8_t* const* rows, int32_t i, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    const std::array<int32_t, 3>& cells =
        edge_columns_[i < x_.interior.first
                          ? i - x_.inside.first
                          : x_.interior.first - x_.inside.first + (i - x_.interior.end)];
    const int64_t k0 = int64_t{cells[0]} * c;
    const int64_t k1 = int64_t{cells[1]} * c;
    const int64_t k2 = int64_t{cells[2]} * c;
    uint8_t* to = out + int64_t{i} * c;
    for (int32_t k = 0; k < c; ++k) {
      if (Reduces()) {
        const auto h = [&](const uint8_t* r) {
          return uint32_t{r[k0 + k]} + 2u * r[k1 + k] + r[k2 + k];
        };
        to[k] = static_cast<uint8_t>((h(rows[0]) + 2 * h(rows[1]) + h(rows[2]) + 8) >> 4);
      } else {
        to[k] = Average4(rows[0][k0 + k], rows[0][k1 + k], rows[1][k0 + k], rows[1][k1 + k]);
      }
    }
  }

  void Interior(const uint8_t* const* rows, Span middle, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    const int64_t count = int64_t{middle.end - middle.first} * c;
    const int64_t cell = x_.Cell(middle.first) * c;
    const uint8_t* a = rows[0] + cell;
    const uint8_t* b = rows[1] + cell;
    const bool one_row = rows[0] == rows[1];
    switch (x_.pattern) {
      case Pattern::kCopy:
        if (one_row) {
          std::memcpy(out, a, static_cast<std::size_t>(count));
        } else {
          kernels_.average(a, b, count, out);
        }
        break;
      case Pattern::kHalf:
        if (one_row) {
          kernels_.average(a, a + c, count, out);
        } else {
          kernels_.average4(a, a + c, b, b + c, count, out);
        }
        break;
      case Pattern::kEnlarge: {
        const int64_t pixels = middle.end - middle.first;
        if ((middle.first + x_.base) % 2 != 0) {
          // Start on a whole cell: the first pixel is a half.
          for (int32_t k = 0; k < c; ++k) out[k] = Average4(a[k], a[c + k], b[k], b[c + k]);
          a += c;
          b += c;
          out += c;
          if (c == 1) {
            kernels_.enlarge(a, b, pixels - 1, out);
          } else {
            EnlargeColour(a, b, pixels - 1, out);
          }
        } else if (c == 1) {
          kernels_.enlarge(a, b, pixels, out);
        } else {
          EnlargeColour(a, b, pixels, out);
        }
        break;
      }
      case Pattern::kReduce:
        // The kernels take cell 2i's pointer; Cell gives 2i - 1.
        if (c == 1) {
          kernels_.reduce(a + 1, b + 1, rows[2] + cell + 1, count, out);
        } else {
          ReduceColour(a + c, b + c, rows[2] + cell + c, middle.end - middle.first, out);
        }
        break;
      case Pattern::kNone:
        break;
    }
  }

  Frame frame_;
  const RowKernels& kernels_;
  PatternAxis x_;
  PatternAxis y_;
  // Source rows of the destination rows in y_.head and y_.tail, in that order,
  // and source cells of the destination pixels in x_.head and x_.tail.
  std::vector<std::array<int32_t, 3>> edge_rows_;
  std::vector<std::array<int32_t, 3>> edge_columns_;
};

// An index's weights near an end as the cells of the fast pass's sums: two
// weighted 1/2 (the same cell twice for a whole one), or for a reduction three
// weighted 1/4, 1/2, 1/4 (an end cell that takes the weight of those beyond the
// end twice). False for weights of another kind.
bool EdgeCells(const PatternAxis::Edge& e, bool reduce, std::array<int32_t, 3>& cells) {
  const auto w = [&](int32_t t) { return t < e.used ? e.weight[t] : 0; };
  const int32_t k = e.first;
  if (e.used == 1 && w(0) == 4096) {
    cells = {k, k, k};
  } else if (!reduce && e.used == 2 && w(0) == 2048 && w(1) == 2048) {
    cells = {k, k + 1, k + 1};
  } else if (reduce && e.used == 2 && w(0) == 3072 && w(1) == 1024) {
    cells = {k, k, k + 1};
  } else if (reduce && e.used == 2 && w(0) == 1024 && w(1) == 3072) {
    cells = {k, k + 1, k + 1};
  } else if (reduce && e.used == 3 && w(0) == 1024 && w(1) == 2048 && w(2) == 1024) {
    cells = {k, k + 1, k + 2};
  } else {
    return false;
  }
  return true;
}

// The cells of every index of the axis's head and tail, in that order, or false.
bool EdgeCells(const PatternAxis& axis, bool reduce, std::vector<std::array<int32_t, 3>>& cells) {
  for (const auto* edges : {&axis.head, &axis.tail}) {
    for (const PatternAxis::Edge& e : *edges) {
      if (!EdgeCells(e, reduce, cells.emplace_back())) return false;
    }
  }
  return true;
}

std::unique_ptr<RowPass> MakeFastScalePass(const Frame& frame, const InverseMap& map) {
  const RowKernels* kernels = ChosenKernels();
  if (kernels == nullptr) return nullptr;
  PatternAxis x = BuildPatternAxis(frame.destination.width, frame.source.width, map.XX, map.X0);
  PatternAxis y = BuildPatternAxis(frame.destination.height, frame.source.height, map.YY, map.Y0);
  // No pixel inside: only clearing, whatever the map.
  const bool none_inside = x.inside.Empty() || y.inside.Empty();
  if (!none_inside && !Combines(x.pattern, y.pattern)) return nullptr;
  const bool reduce = x.pattern == Pattern::kReduce;
  std::vector<std::array<int32_t, 3>> edge_rows;
  std::vector<std::array<int32_t, 3>> edge_columns;
  if (!none_inside && (!EdgeCells(y, reduce, edge_rows) || !EdgeCells(x, reduce, edge_columns))) {
    return nullptr;
  }
  return std::make_unique<FastScalePass>(frame, *kernels, std::move(x), std::move(y),
                                         std::move(edge_rows), std::move(edge_columns));
}

}  // namespace

void SetScaleKernels(ScaleKernels kernels) { g_kernels.store(kernels, std::memory_order_relaxed); }

bool HasScaleKernels(ScaleKernels kernels) {
#ifdef ZEL_X86_KERNELS
  return kernels != ScaleKernels::kAvx2 || HasAvx2();
#else
  return kernels == ScaleKernels::kReference;
#endif
}

std::unique_ptr<RowPass> MakeScalePass(const Frame& frame, const InverseMap& map) {
  if (std::unique_ptr<RowPass> fast = MakeFastScalePass(frame, map)) return fast;
  return std::make_unique<ScalePass>(frame, map);
}

}  // namespace zel::affine
