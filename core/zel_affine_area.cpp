// The area pass of the affine engine: for axis-aligned maps, each destination
// pixel is the mean of the source over its footprint, in single precision.
#include <algorithm>
#include <cmath>
#include <vector>

#include "zel_affine_paths.h"
#include "zel_area_rows.h"

namespace zel::affine {

namespace {

// Footprints of up to this many cells an axis are summed in single precision;
// in longer ones a float sum of so many small parts drifts, so the cells
// between their ends are summed exactly first.
constexpr int32_t kExactTaps = 256;

// A footprint of at most three cells along x, as offsets into a row of sums:
// the first weighing w_first, the middle one w_mid, the last w_last; a
// narrower footprint weighs nothing in the slots it lacks.
struct ShortTap {
  std::ptrdiff_t first = 0;
  std::ptrdiff_t mid = 0;
  std::ptrdiff_t last = 0;
  float w_first = 0.0f;
  float w_mid = 0.0f;
  float w_last = 0.0f;
};

// The source cells that each destination index of one axis whose position is
// inside covers, with the part of its footprint that each of them makes up (the
// weights of an index add up to 1). Cells beyond the source's ends fold into
// the end cells.
struct AreaTaps {
  Span inside;
  std::vector<int32_t> first;  // first source cell of an index of `inside`
  std::vector<int32_t> begin;  // where its weights start in `weight`; one more entry
  std::vector<float> weight;   // weights of first[i], first[i] + 1, ...
  int32_t lowest = 0;          // the source cells used: [lowest, highest]
  int32_t highest = -1;
  // (first[i] - lowest) * channels: where index i's cells start in a row of
  // values that begins at cell `lowest`.
  std::vector<std::ptrdiff_t> cell_start;
  // The same taps as short ones, when no footprint is wider than three cells
  // (a reduction of at most two times); else empty.
  std::vector<ShortTap> shorts;

  int32_t Count() const { return inside.end - inside.first; }
  int32_t Taps(int32_t i) const { return begin[i + 1] - begin[i]; }
  int32_t Cells() const { return highest - lowest + 1; }
};

// Part of a whole source of n cells onto a whole view of m indices, destination
// index i being view index fit.first + i: exact in integers. In units of 1/m
// source pixels, view index v spans [v * n, (v + 1) * n) and cell j spans
// [j * m, (j + 1) * m).
void FitTaps(FitPart fit, int32_t n, AreaTaps& taps) {
  const int64_t big_n = n;
  const int64_t big_m = fit.length;
  const float to_weight = 1.0f / static_cast<float>(n);
  const int32_t count = taps.Count();
  taps.weight.reserve(static_cast<std::size_t>(
      std::min<int64_t>(big_n + big_m, int64_t{count} * (big_n / big_m + 2))));
  for (int32_t i = 0; i < count; ++i) {
    const int64_t lo = (int64_t{fit.first} + i) * big_n;
    const int64_t hi = lo + big_n;
    const int64_t first = lo / big_m;
    const int64_t last = (hi - 1) / big_m;
    taps.first[i] = static_cast<int32_t>(first);
    taps.begin[i] = static_cast<int32_t>(taps.weight.size());
    for (int64_t j = first; j <= last; ++j) {
      const int64_t overlap = std::min((j + 1) * big_m, hi) - std::max(j * big_m, lo);
      taps.weight.push_back(static_cast<float>(overlap) * to_weight);
    }
  }
}

// Any other map: the footprint [s + 0.5 - w / 2, s + 0.5 + w / 2) with w = |scale|,
// in the coordinates where cell k spans [k, k + 1).
void MapTaps(int32_t source_length, double scale, double offset, AreaTaps& taps) {
  const double width = std::fabs(scale);
  const double last_cell = source_length - 1.0;
  for (int32_t i = 0; i < taps.Count(); ++i) {
    const double s = scale * (taps.inside.first + i) + offset;
    const double lo = s + 0.5 - width / 2;
    const double hi = lo + width;
    taps.begin[i] = static_cast<int32_t>(taps.weight.size());
    if (!(hi > lo)) {
      // No footprint to speak of: the cell that holds the position.
      taps.first[i] = static_cast<int32_t>(std::clamp(std::floor(s + 0.5), 0.0, last_cell));
      taps.weight.push_back(1.0f);
      continue;
    }
    const auto k0 = static_cast<int32_t>(std::clamp(std::floor(lo), 0.0, last_cell));
    const auto k1 = static_cast<int32_t>(std::clamp(std::ceil(hi) - 1.0, 0.0, last_cell));
    taps.first[i] = k0;
    for (int32_t k = k0; k <= k1; ++k) {
      const double left = k == 0 ? lo : std::max(lo, static_cast<double>(k));
      const double right = k == source_length - 1 ? hi : std::min(hi, k + 1.0);
      taps.weight.push_back(static_cast<float>(std::max(0.0, right - left) / width));
    }
  }
}

AreaTaps BuildAreaAxis(int32_t length, int32_t source_length, double scale, double offset,
                       int32_t channels, Outside outside, FitPart fit) {
  AreaTaps taps;
  const Span inside = AlignedInside(outside, scale, offset, source_length, length);
  if (inside.Empty()) return taps;
  taps.inside = inside;
  const int32_t count = taps.Count();
  taps.first.resize(count);
  taps.begin.resize(static_cast<std::size_t>(count) + 1);
  fit = FitOf(fit, inside, length, source_length, scale, offset);
  if (fit.length > 0) {
    FitTaps(fit, source_length, taps);
  } else {
    MapTaps(source_length, scale, offset, taps);
  }
  taps.begin[count] = static_cast<int32_t>(taps.weight.size());
  taps.lowest = source_length;
  for (int32_t i = 0; i < count; ++i) {
    taps.lowest = std::min(taps.lowest, taps.first[i]);
    taps.highest = std::max(taps.highest, taps.first[i] + taps.Taps(i) - 1);
  }
  taps.cell_start.resize(count);
  for (int32_t i = 0; i < count; ++i) {
    taps.cell_start[i] = static_cast<std::ptrdiff_t>(taps.first[i] - taps.lowest) * channels;
  }
  bool short_taps = true;
  for (int32_t i = 0; i < count && short_taps; ++i) short_taps = taps.Taps(i) <= 3;
  if (short_taps) {
    taps.shorts.resize(count);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t n = taps.Taps(i);
      const float* weight = taps.weight.data() + taps.begin[i];
      ShortTap& tap = taps.shorts[i];
      tap.first = taps.cell_start[i];
      tap.mid = n > 2 ? tap.first + channels : tap.first;
      tap.last = tap.first + std::ptrdiff_t{n - 1} * channels;
      tap.w_first = weight[0];
      tap.w_mid = n > 2 ? weight[1] : 0.0f;
      tap.w_last = n > 1 ? weight[n - 1] : 0.0f;
    }
  }
  return taps;
}

// A weighted mean of bytes is never negative; the bound only absorbs rounding.
inline uint8_t ToByte(float value) { return static_cast<uint8_t>(std::min(value + 0.5f, 255.0f)); }

// One pixel of a footprint of more than kExactTaps cells along x: the cells
// between the ends weigh the same and are summed first, in double, four sums a
// channel so that the adds need not wait on each other.
template <int kChannels>
void ReduceLong(const float* in, const float* weight, int32_t n, uint8_t* out) {
  double part[4][kChannels] = {};
  int32_t t = 1;
  for (; t + 4 <= n - 1; t += 4) {
    for (int j = 0; j < 4; ++j) {
      for (int c = 0; c < kChannels; ++c) part[j][c] += in[(t + j) * kChannels + c];
    }
  }
  for (; t < n - 1; ++t) {
    for (int c = 0; c < kChannels; ++c) part[0][c] += in[t * kChannels + c];
  }
  const float* last = in + static_cast<std::ptrdiff_t>(n - 1) * kChannels;
  for (int c = 0; c < kChannels; ++c) {
    const double mid = (part[0][c] + part[1][c]) + (part[2][c] + part[3][c]);
    const double sum =
        double(weight[0]) * in[c] + double(weight[1]) * mid + double(weight[n - 1]) * last[c];
    out[c] = ToByte(static_cast<float>(sum));
  }
}

// Along x over a row of vertical sums that starts at cell taps.lowest, with
// taps.cell_start made for kChannels. The tables are read through locals:
// stores to bytes may alias any memory, so the compiler would reload them from
// `taps` after every store.
template <int kChannels>
void ReduceRow(const float* accumulated, const AreaTaps& taps, uint8_t* out) {
  const float* const weights = taps.weight.data();
  const std::ptrdiff_t* const cell_start = taps.cell_start.data();
  const int32_t* const begin = taps.begin.data();
  const int32_t count = taps.Count();
  for (int32_t x = 0; x < count; ++x) {
    const float* weight = weights + begin[x];
    const float* in = accumulated + cell_start[x];
    const int32_t n = begin[x + 1] - begin[x];
    if (n > kExactTaps) {
      ReduceLong<kChannels>(in, weight, n, out + x * kChannels);
      continue;
    }
    float sum[kChannels] = {};
    for (int32_t t = 0; t < n; ++t) {
      for (int c = 0; c < kChannels; ++c) sum[c] += weight[t] * in[t * kChannels + c];
    }
    for (int c = 0; c < kChannels; ++c) out[x * kChannels + c] = ToByte(sum[c]);
  }
}

// ReduceRow for short taps, in the same order without a branch a pixel: a
// slot a footprint lacks adds an exact zero to a sum that is never negative,
// so the bytes are the same. `sums` holds Count() * kChannels values.
template <int kChannels>
void ReduceShort(const float* accumulated, const AreaTaps& taps, float* sums, uint8_t* out) {
  const ShortTap* const shorts = taps.shorts.data();
  const int32_t count = taps.Count();
  for (int32_t x = 0; x < count; ++x) {
    const ShortTap& tap = shorts[x];
    float* const sum = sums + static_cast<std::ptrdiff_t>(x) * kChannels;
    for (int c = 0; c < kChannels; ++c) {
      sum[c] = tap.w_first * accumulated[tap.first + c];
      sum[c] += tap.w_mid * accumulated[tap.mid + c];
      sum[c] += tap.w_last * accumulated[tap.last + c];
    }
  }
  // Rounded apart from the sums: a loop the compiler vectorises.
  const std::size_t values = static_cast<std::size_t>(count) * kChannels;
  for (std::size_t k = 0; k < values; ++k) out[k] = ToByte(sums[k]);
}

// The rows of a footprint of more than kExactTaps rows, into `accumulated`:
// the rows between the ends summed in integers, the ends weighed in double.
void AccumulateLong(const ImageView& source, int32_t first, int32_t taps, const float* weight,
                    int64_t offset, std::size_t values, std::vector<uint64_t>& mid,
                    float* accumulated) {
  mid.assign(values, 0);
  if (values == 1) {
    // One column: a walk down it.
    const uint8_t* in = source.Row(first + 1) + offset;
    uint64_t sum = 0;
    for (int32_t t = 1; t < taps - 1; ++t, in += source.stride) sum += *in;
    mid[0] = sum;
  } else {
    for (int32_t t = 1; t < taps - 1; ++t) {
      const uint8_t* in = source.Row(first + t) + offset;
      for (std::size_t k = 0; k < values; ++k) mid[k] += in[k];
    }
  }
  const uint8_t* top = source.Row(first) + offset;
  const uint8_t* bottom = source.Row(first + taps - 1) + offset;
  const double w_first = weight[0];
  const double w_mid = weight[1];
  const double w_last = weight[taps - 1];
  for (std::size_t k = 0; k < values; ++k) {
    accumulated[k] = static_cast<float>(w_first * top[k] + w_mid * static_cast<double>(mid[k]) +
                                        w_last * bottom[k]);
  }
}

class AreaPass final : public RowPass {
 public:
  AreaPass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        x_(BuildAreaAxis(frame.destination.width, frame.source.width, map.XX, map.X0,
                         frame.source.channels, frame.outside, frame.fit_x)),
        y_(BuildAreaAxis(frame.destination.height, frame.source.height, map.YY, map.Y0, 1,
                         frame.outside, frame.fit_y)) {}

  Span ActiveRows() const override { return AlignedActiveRows(frame_, x_.inside, y_.inside); }
  Span ActiveColumns(int32_t) const override {
    return AlignedActiveColumns(frame_, x_.inside, y_.inside);
  }

  int64_t ReadsPerPixel() const override {
    if (x_.inside.Empty() || y_.inside.Empty()) return 1;
    const int64_t reads =
        int64_t{x_.Cells()} * static_cast<int64_t>(y_.weight.size()) * frame_.source.channels;
    return std::max<int64_t>(1, reads / (int64_t{x_.Count()} * y_.Count()));
  }

  void Reserve(int32_t) override {
    if (x_.inside.Empty() || y_.inside.Empty()) return;
    Scratch& scratch = scratch_.Kept();
    scratch.accumulated.reserve(CellValues());
    scratch.sums.reserve(x_.shorts.size() * frame_.source.channels);
    for (int32_t i = 0; i < y_.Count(); ++i) {
      if (y_.Taps(i) > kExactTaps) {
        scratch.mid.reserve(CellValues());
        break;
      }
    }
  }

  void Rows(int32_t y0, int32_t y1) const override {
    const int32_t c = frame_.source.channels;
    const std::size_t cell_values = CellValues();
    const KeptScratch<Scratch>::Lease lease(scratch_);
    Scratch own;
    Scratch& scratch = lease.Get(own);
    // The weighted sum of the source rows that one destination row covers.
    std::vector<float>& accumulated = scratch.accumulated;
    std::vector<float>& sums = scratch.sums;
    std::vector<uint64_t>& mid = scratch.mid;
    accumulated.resize(cell_values);
    sums.resize(x_.shorts.size() * c);
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.destination.Row(y);
      const Span across = AlignedRowSpan(x_.inside, y_.inside, y);
      ClearOutside(frame_, out, across);
      if (across.Empty()) continue;
      const int32_t i = y - y_.inside.first;
      const float* weight = y_.weight.data() + y_.begin[i];
      const int64_t offset = int64_t{x_.lowest} * c;
      if (y_.Taps(i) > kExactTaps) {
        AccumulateLong(frame_.source, y_.first[i], y_.Taps(i), weight, offset, cell_values, mid,
                       accumulated.data());
      } else {
        std::fill(accumulated.begin(), accumulated.end(), 0.0f);
        for (int32_t t = 0; t < y_.Taps(i); ++t) {
          AccumulateRow(frame_.source.Row(y_.first[i] + t) + offset, weight[t], cell_values,
                        accumulated.data());
        }
      }
      out += int64_t{x_.inside.first} * c;
      if (!x_.shorts.empty()) {
        if (c == 1) {
          ReduceShort<1>(accumulated.data(), x_, sums.data(), out);
        } else {
          ReduceShort<3>(accumulated.data(), x_, sums.data(), out);
        }
      } else if (c == 1) {
        ReduceRow<1>(accumulated.data(), x_, out);
      } else {
        ReduceRow<3>(accumulated.data(), x_, out);
      }
    }
  }

 private:
  // What Rows works in.
  struct Scratch {
    std::vector<float> accumulated;
    std::vector<float> sums;
    std::vector<uint64_t> mid;
  };

  std::size_t CellValues() const {
    return x_.inside.Empty() ? 0 : std::size_t(x_.Cells()) * frame_.source.channels;
  }

  Frame frame_;
  AreaTaps x_;
  AreaTaps y_;
  KeptScratch<Scratch> scratch_;
};

}  // namespace

// acc[k] += w * in[k]. Blocks of a fixed length, on pointers that never
// overlap, are what the compiler vectorises at -O2. Out of line, because
// inlined into the row loop it comes out a few instructions a block longer.
[[gnu::noinline]] void AccumulateRow(const uint8_t* __restrict in, float w, std::size_t count,
                                     float* __restrict acc) {
  constexpr std::size_t kBlock = 16;
  std::size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) acc[k + j] += w * static_cast<float>(in[k + j]);
  }
  for (; k < count; ++k) acc[k] += w * static_cast<float>(in[k]);
}

std::unique_ptr<RowPass> MakeAreaPass(const Frame& frame, const InverseMap& map) {
  return std::make_unique<AreaPass>(frame, map);
}

}  // namespace zel::affine
