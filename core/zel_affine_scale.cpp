// The scale pass of the affine engine: axis-aligned maps (zooms, sub-pixel
// shifts) through per-column and per-row tap tables (zel_affine_taps.cpp), or,
// where the active kernel set has row kernels, through the pattern pass for
// copies, halves, doublings and halvings.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "zel_affine_taps.h"

namespace zel::affine {

namespace {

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

// Horizontal with the table kernels where the set has one for the sum: gray
// pictures, two taps (two to eight for sums of sums), over the indices the
// kernel may read; Horizontal does the rest.
void HorizontalWith(const TableKernels* table, const uint8_t* in, const AxisTaps& axis,
                    int32_t channels, uint8_t* out) {
  if (table == nullptr || table->gather_bytes == nullptr || channels != 1 || axis.taps != 2 ||
      axis.wide.Empty()) {
    Horizontal(in, axis, channels, out);
    return;
  }
  const Span wide = axis.wide;
  Gather<1, 2>(in, axis, 0, wide.first, out);
  table->gather_bytes(in, axis.lowest, axis.start.data() + wide.first,
                      axis.weight.data() + std::ptrdiff_t{wide.first} * 2, wide.end - wide.first,
                      out + wide.first);
  Gather<1, 2>(in, axis, wide.end, axis.Count(), out);
}

void HorizontalWith(const TableKernels* table, const uint8_t* in, const AxisTaps& axis,
                    int32_t channels, uint32_t* out) {
  if (table == nullptr || table->gather_to_sums == nullptr || channels != 1 || axis.taps != 2 ||
      axis.wide.Empty()) {
    Horizontal(in, axis, channels, out);
    return;
  }
  const Span wide = axis.wide;
  Gather<1, 2>(in, axis, 0, wide.first, out);
  table->gather_to_sums(in, axis.lowest, axis.start.data() + wide.first,
                        axis.weight.data() + std::ptrdiff_t{wide.first} * 2, wide.end - wide.first,
                        out + wide.first);
  Gather<1, 2>(in, axis, wide.end, axis.Count(), out);
}

void HorizontalWith(const TableKernels* table, const uint32_t* in, const AxisTaps& axis,
                    int32_t channels, uint8_t* out) {
  if (table == nullptr || table->gather_sums == nullptr || channels != 1 || axis.taps < 2 ||
      axis.taps > 8) {
    Horizontal(in, axis, channels, out);
    return;
  }
  table->gather_sums(in, axis.Cells(), axis.lowest, axis.start.data(), axis.weight.data(),
                     axis.taps, axis.Count(), out);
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
        rows_first_(std::fabs(map.YY) > 1.0),
        table_(ActiveKernels().table) {
    AxisWork work;
    if (whole_x_) AxisX(x_inside_, x_, work);
    if (whole_y_) AxisY(y_inside_, y_, work);
  }

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_inside_, y_inside_); }
  Span ActiveColumns(int32_t) const override {
    return AlignedActiveColumns(frame_, x_inside_, y_inside_);
  }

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
    const KeptScratch<Scratch>::Lease lease(scratch_);
    Scratch own;
    Scratch& scratch = lease.Get(own);
    // The whole axis's tables, or tables of pieces of it.
    const bool whole_x = whole_x_ && along.first == x_inside_.first && along.end == x_inside_.end;
    for (int32_t xa = along.first; xa < along.end; xa += kTablePiece) {
      if (!whole_x) AxisX({xa, std::min(along.end, xa + kTablePiece)}, scratch.x, scratch.work);
      for (int32_t ya = down.first; ya < down.end; ya += kTablePiece) {
        const Span rows{ya, std::min(down.end, ya + kTablePiece)};
        if (!whole_y_) AxisY(rows, scratch.y, scratch.work);
        RowsWith(whole_x ? x_ : scratch.x, whole_y_ ? y_ : scratch.y, rows, scratch);
      }
    }
  }

  void Reserve(int32_t widest_piece) override {
    if (x_inside_.Empty() || y_inside_.Empty()) return;
    Scratch& scratch = scratch_.Kept();
    const int32_t c = frame_.source.channels;
    const int32_t inside = x_inside_.end - x_inside_.first;
    const int32_t x_count =
        std::min({kTablePiece, inside, widest_piece > 0 ? widest_piece : inside});
    const int32_t y_count = std::min(kTablePiece, y_inside_.end - y_inside_.first);
    const AxisLine line_x(frame_.source.width, map_.XX, map_.X0);
    const AxisLine line_y(frame_.source.height, map_.YY, map_.Y0);
    // Pieces of rows take tables of their pieces of the axis.
    const bool x_pieces = !whole_x_ || widest_piece > 0;
    if (x_pieces) ReserveAxis(x_count, line_x.bound, scratch.x, scratch.work);
    if (!whole_y_) ReserveAxis(y_count, line_y.bound, scratch.y, scratch.work);
    const int32_t taps = whole_y_ ? y_.taps : line_y.bound;
    if (taps > 1 && rows_first_) {
      const int64_t cells = x_pieces ? MostCells(x_count) : x_.Cells();
      scratch.sums.reserve(static_cast<std::size_t>(cells * c));
    }
    if (taps > 1 && !rows_first_) {
      scratch.kept.reserve(static_cast<std::size_t>(int64_t{x_count} * c * taps));
    }
    scratch.kept_row.reserve(static_cast<std::size_t>(taps));
    scratch.rows.reserve(static_cast<std::size_t>(taps));
    scratch.kept_rows.reserve(static_cast<std::size_t>(taps));
  }

 private:
  // What Part works in: tables of pieces of the axes, and rows of sums.
  struct Scratch {
    AxisTaps x;
    AxisTaps y;
    AxisWork work;
    std::vector<uint32_t> sums;  // rows first: one row of vertical sums
    std::vector<uint32_t> kept;  // columns first: `taps` gathered source rows
    std::vector<int32_t> kept_row;
    std::vector<const uint8_t*> rows;
    std::vector<const uint32_t*> kept_rows;
  };

  void AxisX(Span within, AxisTaps& axis, AxisWork& work) const {
    BuildAxis(frame_.destination.width, frame_.source.width, map_.XX, map_.X0, within, axis, work);
  }
  void AxisY(Span within, AxisTaps& axis, AxisWork& work) const {
    BuildAxis(frame_.destination.height, frame_.source.height, map_.YY, map_.Y0, within, axis,
              work);
  }

  // The most source cells that the taps of `count` consecutive indices along x
  // span: their positions lie |XX| (count - 1) apart, give or take rounding;
  // each index's cells reach past its box by at most a cell a side, and its
  // first cell moves back by less than its taps where the source ends.
  int64_t MostCells(int32_t count) const {
    const AxisLine line(frame_.source.width, map_.XX, map_.X0);
    const double magnitude =
        std::fabs(map_.XX) * frame_.destination.width + std::fabs(map_.X0) + 1.0;
    const double cells =
        std::fabs(map_.XX) * (count - 1) + line.width + 2.0 * line.bound + 4.0 + 1e-9 * magnitude;
    return cells >= frame_.source.width ? frame_.source.width
                                        : static_cast<int64_t>(std::ceil(cells));
  }

  // Writes the pixels of x.inside in rows [rows.first, rows.end), all inside y.
  void RowsWith(const AxisTaps& x, const AxisTaps& y, Span rows_span, Scratch& scratch) const {
    const int32_t c = frame_.source.channels;
    const int64_t inside_bytes = int64_t{x.Count()} * c;
    const int64_t cell_bytes = int64_t{x.Cells()} * c;
    const int32_t taps = y.taps;
    std::vector<uint32_t>& sums = scratch.sums;
    std::vector<uint32_t>& kept = scratch.kept;
    std::vector<int32_t>& kept_row = scratch.kept_row;
    kept_row.assign(static_cast<std::size_t>(taps), -1);
    if (taps > 1 && rows_first_) sums.resize(static_cast<std::size_t>(cell_bytes));
    if (taps > 1 && !rows_first_) kept.resize(static_cast<std::size_t>(inside_bytes * taps));
    std::vector<const uint8_t*>& rows = scratch.rows;
    std::vector<const uint32_t*>& kept_rows = scratch.kept_rows;
    rows.resize(static_cast<std::size_t>(taps));
    kept_rows.resize(static_cast<std::size_t>(taps));

    for (int32_t y_index = rows_span.first; y_index < rows_span.end; ++y_index) {
      uint8_t* out = frame_.destination.Row(y_index) + int64_t{x.inside.first} * c;
      const int32_t i = y_index - y.inside.first;
      const int32_t row = y.start[i];
      const uint16_t* weight = y.weight.data() + static_cast<std::ptrdiff_t>(i) * taps;
      const auto cells = [&](int32_t r) { return frame_.source.Row(r) + int64_t{x.lowest} * c; };
      if (taps == 1) {
        HorizontalWith(table_, cells(row), x, c, out);
      } else if (rows_first_) {
        for (int32_t t = 0; t < taps; ++t) rows[t] = cells(row + t);
        if (table_ != nullptr && table_->vertical_sum != nullptr) {
          table_->vertical_sum(rows.data(), weight, taps, cell_bytes, sums.data());
        } else {
          VerticalSum(rows.data(), weight, taps, cell_bytes, sums.data());
        }
        HorizontalWith(table_, sums.data(), x, c, out);
      } else {
        for (int32_t t = 0; t < taps; ++t) {
          const int32_t r = row + t;
          const int32_t slot = r % taps;
          uint32_t* kept_sums = kept.data() + slot * inside_bytes;
          if (kept_row[slot] != r) {
            HorizontalWith(table_, cells(r), x, c, kept_sums);
            kept_row[slot] = r;
          }
          kept_rows[t] = kept_sums;
        }
        if (table_ != nullptr && table_->vertical_narrow != nullptr) {
          table_->vertical_narrow(kept_rows.data(), weight, taps, inside_bytes, out);
        } else {
          VerticalNarrow(kept_rows.data(), weight, taps, inside_bytes, out);
        }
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
  const TableKernels* table_;  // the active set's, when the pass was made
  KeptScratch<Scratch> scratch_;
};

}  // namespace

std::unique_ptr<RowPass> MakeScalePass(const Frame& frame, const InverseMap& map) {
  if (const ScaleRowKernels* rows = ActiveKernels().scale) {
    if (std::unique_ptr<RowPass> fast = MakePatternPass(frame, map, *rows)) return fast;
  }
  return std::make_unique<ScalePass>(frame, map);
}

}  // namespace zel::affine
