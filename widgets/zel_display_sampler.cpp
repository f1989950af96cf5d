#include <zel/zel_display_sampler.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <zel/zel_affine_engine.h>
#include <zel/zel_area_rows.h>
#include <zel/zel_thread_pool.h>

namespace zel {

namespace {

// Relative nudge towards the later pixel, as the engine's nearest pass makes it:
// positions that fall on a boundary in exact arithmetic do not depend on rounding.
constexpr double kTie = 1.0 / 1099511627776.0;  // 2^-40
// The most source pixels of one row that a band sums up at once: a view of a
// very long row is worked in pieces of about this many pixels.
constexpr int32_t kChunkCells = 1 << 16;
// Footprints of up to this many pixels an axis are summed in single precision
// in the engine's order, giving its bytes; longer ones would lose too much of
// each pixel in a float sum, so the pixels between their ends go into a double.
constexpr int32_t kExactTaps = 256;
// Below this much work (source pixels read) a view is made on the calling thread.
constexpr int64_t kParallelWork = int64_t{1} << 17;

bool Usable(const ViewAxis& axis) {
  return std::isfinite(axis.scale) && std::isfinite(axis.offset) && axis.scale > 0.0;
}

// The source pixels one view index covers, with the part of its footprint each
// makes up: `first` weighs w_first, the last one w_last, those between w_mid.
struct AreaTap {
  int32_t first = 0;
  int32_t count = 1;
  float w_first = 1.0f;
  float w_mid = 0.0f;
  float w_last = 0.0f;

  float Weight(int32_t t) const {
    if (t == 0) return w_first;
    return t == count - 1 ? w_last : w_mid;
  }
};

// The weights are those of the engine's area pass, made the same way, so that
// both give the same bytes.
AreaTap AreaTapFor(const ViewAxis& axis, int32_t n, int32_t index) {
  AreaTap tap;
  if (axis.fit_length > 0) {
    // In units of 1/m source pixels, index i spans [i * n, (i + 1) * n) and
    // pixel k spans [k * m, (k + 1) * m).
    const int64_t m = axis.fit_length;
    const int64_t lo = index * int64_t{n};
    const int64_t hi = lo + n;
    const int64_t first = lo / m;
    const int64_t last = (hi - 1) / m;
    const float to_weight = 1.0f / static_cast<float>(n);
    tap.first = static_cast<int32_t>(first);
    tap.count = static_cast<int32_t>(last - first + 1);
    tap.w_first = static_cast<float>(std::min((first + 1) * m, hi) - lo) * to_weight;
    tap.w_mid = static_cast<float>(m) * to_weight;
    tap.w_last = static_cast<float>(hi - std::max(last * m, lo)) * to_weight;
    return tap;
  }
  const double width = axis.scale;
  const double s = axis.scale * index + axis.offset;
  const double lo = s + 0.5 - width / 2;
  const double hi = lo + width;
  const double last_cell = n - 1.0;
  const auto k0 = static_cast<int32_t>(std::clamp(std::floor(lo), 0.0, last_cell));
  const auto k1 = static_cast<int32_t>(std::clamp(std::ceil(hi) - 1.0, 0.0, last_cell));
  const auto weight = [&](int32_t k) {
    const double left = k == 0 ? lo : std::max(lo, static_cast<double>(k));
    const double right = k == n - 1 ? hi : std::min(hi, k + 1.0);
    return static_cast<float>(std::max(0.0, right - left) / width);
  };
  tap.first = k0;
  tap.count = k1 - k0 + 1;
  tap.w_first = weight(k0);
  tap.w_last = weight(k1);
  tap.w_mid = static_cast<float>(1.0 / width);
  return tap;
}

int32_t NearestFor(const ViewAxis& axis, int32_t n, int32_t index) {
  if (axis.fit_length > 0) {
    // The centre of index i lies at (2i + 1) * n / 2m source pixels.
    const int64_t m = axis.fit_length;
    return static_cast<int32_t>(std::min<int64_t>((int64_t{2} * index + 1) * n / (2 * m), n - 1));
  }
  const double s = axis.scale * index + axis.offset;
  const double k = std::floor(s + 0.5 + kTie * std::max(1.0, std::fabs(s)));
  return static_cast<int32_t>(std::clamp(k, 0.0, n - 1.0));
}

// Destination columns [begin, end) whose source pixels [lowest, highest] are
// summed together.
struct Chunk {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t lowest = 0;
  int32_t highest = 0;
};

std::vector<Chunk> Chunks(const std::vector<AreaTap>& taps) {
  std::vector<Chunk> chunks;
  for (int32_t i = 0; i < static_cast<int32_t>(taps.size()); ++i) {
    const int32_t lo = taps[i].first;
    const int32_t hi = taps[i].first + taps[i].count - 1;
    if (!chunks.empty()) {
      Chunk& last = chunks.back();
      const int32_t lowest = std::min(last.lowest, lo);
      const int32_t highest = std::max(last.highest, hi);
      if (highest - lowest < kChunkCells) {
        last = Chunk{last.begin, i + 1, lowest, highest};
        continue;
      }
    }
    chunks.push_back(Chunk{i, i + 1, lo, hi});
  }
  return chunks;
}

inline uint8_t ToByte(float value) { return static_cast<uint8_t>(std::min(value + 0.5f, 255.0f)); }

template <int kChannels>
void ReduceChunk(const float* acc, const AreaTap* taps, const Chunk& chunk, uint8_t* out) {
  for (int32_t i = chunk.begin; i < chunk.end; ++i) {
    const AreaTap& tap = taps[i];
    const float* in = acc + static_cast<std::ptrdiff_t>(tap.first - chunk.lowest) * kChannels;
    if (tap.count > kExactTaps) {
      // The pixels between the ends weigh the same: summed first, in double.
      // Four sums a channel, so that the adds need not wait on each other.
      double part[4][kChannels] = {};
      int32_t t = 1;
      for (; t + 4 <= tap.count - 1; t += 4) {
        for (int j = 0; j < 4; ++j) {
          for (int c = 0; c < kChannels; ++c) part[j][c] += in[(t + j) * kChannels + c];
        }
      }
      for (; t < tap.count - 1; ++t) {
        for (int c = 0; c < kChannels; ++c) part[0][c] += in[t * kChannels + c];
      }
      double mid[kChannels];
      for (int c = 0; c < kChannels; ++c) {
        mid[c] = (part[0][c] + part[1][c]) + (part[2][c] + part[3][c]);
      }
      const float* last = in + static_cast<std::ptrdiff_t>(tap.count - 1) * kChannels;
      for (int c = 0; c < kChannels; ++c) {
        const double sum =
            double(tap.w_first) * in[c] + double(tap.w_mid) * mid[c] + double(tap.w_last) * last[c];
        out[i * kChannels + c] = ToByte(static_cast<float>(sum));
      }
      continue;
    }
    // In the engine's order: first, the middle ones, last.
    float sum[kChannels];
    for (int c = 0; c < kChannels; ++c) sum[c] = tap.w_first * in[c];
    const float w = tap.w_mid;
    for (int32_t t = 1; t < tap.count - 1; ++t) {
      for (int c = 0; c < kChannels; ++c) sum[c] += w * in[t * kChannels + c];
    }
    if (tap.count > 1) {
      const float* last = in + static_cast<std::ptrdiff_t>(tap.count - 1) * kChannels;
      for (int c = 0; c < kChannels; ++c) sum[c] += tap.w_last * last[c];
    }
    for (int c = 0; c < kChannels; ++c) out[i * kChannels + c] = ToByte(sum[c]);
  }
}

// acc = the weighted sum of rows first .. first + count - 1 of a footprint of
// more than kExactTaps rows: the rows between the ends summed exactly, in
// integers.
void AccumulateLong(const ImageView& source, const AreaTap& tap, int64_t offset, std::size_t values,
                    std::vector<uint64_t>& mid, float* acc) {
  mid.assign(values, 0);
  if (values == 1) {
    // One column: a walk down it.
    const uint8_t* in = source.Row(tap.first + 1) + offset;
    uint64_t sum = 0;
    for (int32_t t = 1; t < tap.count - 1; ++t, in += source.stride) sum += *in;
    mid[0] = sum;
  } else {
    for (int32_t t = 1; t < tap.count - 1; ++t) {
      const uint8_t* in = source.Row(tap.first + t) + offset;
      for (std::size_t k = 0; k < values; ++k) mid[k] += in[k];
    }
  }
  const uint8_t* first = source.Row(tap.first) + offset;
  const uint8_t* last = source.Row(tap.first + tap.count - 1) + offset;
  for (std::size_t k = 0; k < values; ++k) {
    acc[k] = static_cast<float>(double(tap.w_first) * first[k] +
                                double(tap.w_mid) * static_cast<double>(mid[k]) +
                                double(tap.w_last) * last[k]);
  }
}

// A footprint of at most three pixels a row, as offsets into a chunk's sums:
// the first weighing w_first, the middle one w_mid, the last w_last. A
// narrower footprint weighs nothing in the slots it lacks.
struct ShortTap {
  int32_t first = 0;
  int32_t mid = 0;
  int32_t last = 0;
  float w_first = 0.0f;
  float w_mid = 0.0f;
  float w_last = 0.0f;
};

// The taps as short ones when no footprint is wider than three pixels (a view
// reduced at most two times), else none.
std::vector<ShortTap> ShortTaps(const std::vector<AreaTap>& taps, const std::vector<Chunk>& chunks,
                                int32_t channels) {
  std::vector<ShortTap> shorts(taps.size());
  for (const Chunk& chunk : chunks) {
    for (int32_t i = chunk.begin; i < chunk.end; ++i) {
      const AreaTap& tap = taps[i];
      if (tap.count > 3) return {};
      ShortTap& out = shorts[i];
      out.first = (tap.first - chunk.lowest) * channels;
      out.mid = tap.count > 2 ? out.first + channels : out.first;
      out.last = (tap.first + tap.count - 1 - chunk.lowest) * channels;
      out.w_first = tap.w_first;
      out.w_mid = tap.count > 2 ? tap.w_mid : 0.0f;
      out.w_last = tap.count > 1 ? tap.w_last : 0.0f;
    }
  }
  return shorts;
}

// ReduceChunk for short taps, in the same order without a branch a pixel: a
// slot a footprint lacks adds an exact zero to a sum that is never negative,
// so the bytes are the same.
template <int kChannels>
void ReduceShort(const float* acc, const ShortTap* taps, const Chunk& chunk, float* sums,
                 uint8_t* out) {
  for (int32_t i = chunk.begin; i < chunk.end; ++i) {
    const ShortTap& tap = taps[i];
    float* const sum = sums + static_cast<std::ptrdiff_t>(i - chunk.begin) * kChannels;
    for (int c = 0; c < kChannels; ++c) {
      sum[c] = tap.w_first * acc[tap.first + c];
      sum[c] += tap.w_mid * acc[tap.mid + c];
      sum[c] += tap.w_last * acc[tap.last + c];
    }
  }
  // Rounded apart from the sums: a loop the compiler vectorises.
  const std::size_t count = static_cast<std::size_t>(chunk.end - chunk.begin) * kChannels;
  uint8_t* const to = out + static_cast<std::ptrdiff_t>(chunk.begin) * kChannels;
  for (std::size_t k = 0; k < count; ++k) to[k] = ToByte(sums[k]);
}

void AreaRows(const ImageView& source, const MutableImageView& destination,
              const std::vector<AreaTap>& x_taps, const std::vector<Chunk>& chunks,
              const std::vector<AreaTap>& y_taps, int32_t y0, int32_t y1) {
  const int32_t c = source.channels;
  std::size_t widest = 0;
  for (const Chunk& chunk : chunks) {
    widest = std::max(widest, static_cast<std::size_t>(chunk.highest - chunk.lowest + 1) * c);
  }
  const std::vector<ShortTap> shorts = ShortTaps(x_taps, chunks, c);
  std::size_t longest = 0;
  for (const Chunk& chunk : chunks) {
    longest = std::max(longest, static_cast<std::size_t>(chunk.end - chunk.begin) * c);
  }
  std::vector<float> sums(shorts.empty() ? 0 : longest);
  std::vector<float> acc(widest);
  std::vector<uint64_t> mid;
  for (int32_t j = y0; j < y1; ++j) {
    const AreaTap& row_tap = y_taps[j];
    uint8_t* out = destination.Row(j);
    for (const Chunk& chunk : chunks) {
      const std::size_t values = static_cast<std::size_t>(chunk.highest - chunk.lowest + 1) * c;
      if (row_tap.count > kExactTaps) {
        AccumulateLong(source, row_tap, int64_t{chunk.lowest} * c, values, mid, acc.data());
      } else {
        std::fill_n(acc.begin(), values, 0.0f);
        for (int32_t t = 0; t < row_tap.count; ++t) {
          const uint8_t* in = source.Row(row_tap.first + t) + int64_t{chunk.lowest} * c;
          const float w = row_tap.Weight(t);
          if (values >= 16) {
            zel::affine::AccumulateRow(in, w, values, acc.data());
          } else {
            // A narrow piece: a call a row would cost more than the sums.
            for (std::size_t k = 0; k < values; ++k) acc[k] += w * static_cast<float>(in[k]);
          }
        }
      }
      if (!shorts.empty()) {
        if (c == 1) {
          ReduceShort<1>(acc.data(), shorts.data(), chunk, sums.data(), out);
        } else {
          ReduceShort<3>(acc.data(), shorts.data(), chunk, sums.data(), out);
        }
      } else if (c == 1) {
        ReduceChunk<1>(acc.data(), x_taps.data(), chunk, out);
      } else {
        ReduceChunk<3>(acc.data(), x_taps.data(), chunk, out);
      }
    }
  }
}

void NearestRows(const ImageView& source, const MutableImageView& destination,
                 const std::vector<int32_t>& columns, const std::vector<int32_t>& rows, int32_t y0,
                 int32_t y1) {
  const int32_t c = source.channels;
  const int32_t count = destination.width;
  const std::size_t row_bytes = static_cast<std::size_t>(count) * c;
  for (int32_t j = y0; j < y1; ++j) {
    uint8_t* out = destination.Row(j);
    // Enlarged rows repeat: copy the row just made.
    if (j > y0 && rows[j - 1] == rows[j]) {
      std::memcpy(out, out - destination.stride, row_bytes);
      continue;
    }
    const uint8_t* in = source.Row(rows[j]);
    if (c == 1) {
      for (int32_t i = 0; i < count; ++i) out[i] = in[columns[i]];
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* pixel = in + static_cast<std::ptrdiff_t>(columns[i]) * 3;
        out[3 * i] = pixel[0];
        out[3 * i + 1] = pixel[1];
        out[3 * i + 2] = pixel[2];
      }
    }
  }
}

// Splits the rows into bands over the shared pool when the work is worth it.
template <typename RowsFn>
void RunBands(int32_t columns, int32_t rows, int64_t work, const RowsFn& run) {
  ZelThreadPool& pool = ZelThreadPool::Shared();
  // As many bands as the engine makes for a destination of this size, counting
  // each pixel as often as the source pixels it reads.
  int bands = 1;
  if (work >= kParallelWork) {
    const int64_t per_pixel = std::max<int64_t>(1, work / (int64_t{columns} * rows));
    const int64_t weighted = std::min<int64_t>(int64_t{rows} * per_pixel, INT32_MAX);
    bands = std::min(rows, zel::affine::BandCount(columns, static_cast<int32_t>(weighted)));
  }
  if (bands <= 1) {
    run(0, rows);
    return;
  }
  pool.Run(bands, [&](int band) {
    const auto begin = static_cast<int32_t>(int64_t{rows} * band / bands);
    const auto end = static_cast<int32_t>(int64_t{rows} * (band + 1) / bands);
    run(begin, end);
  });
}

}  // namespace

ViewAxis FitAxis(int32_t source_length, int32_t view_length) {
  ViewAxis axis;
  axis.scale = static_cast<double>(source_length) / view_length;
  axis.offset = 0.5 * axis.scale - 0.5;
  axis.fit_length = view_length;
  return axis;
}

void SampleView(ImageView source, MutableImageView destination, const ViewAxis& x,
                const ViewAxis& y, ViewSampler sampler) {
  if (source.Empty() || destination.Empty() || source.channels != destination.channels ||
      (source.channels != 1 && source.channels != 3) || !Usable(x) || !Usable(y)) {
    return;
  }
  const int32_t width = destination.width;
  const int32_t height = destination.height;
  if (sampler == ViewSampler::kNearest) {
    std::vector<int32_t> columns(static_cast<std::size_t>(width));
    std::vector<int32_t> rows(static_cast<std::size_t>(height));
    for (int32_t i = 0; i < width; ++i) columns[i] = NearestFor(x, source.width, x.first + i);
    for (int32_t j = 0; j < height; ++j) rows[j] = NearestFor(y, source.height, y.first + j);
    RunBands(width, height, int64_t{width} * height, [&](int32_t y0, int32_t y1) {
      NearestRows(source, destination, columns, rows, y0, y1);
    });
    return;
  }
  std::vector<AreaTap> x_taps(static_cast<std::size_t>(width));
  std::vector<AreaTap> y_taps(static_cast<std::size_t>(height));
  for (int32_t i = 0; i < width; ++i) x_taps[i] = AreaTapFor(x, source.width, x.first + i);
  for (int32_t j = 0; j < height; ++j) y_taps[j] = AreaTapFor(y, source.height, y.first + j);
  const std::vector<Chunk> chunks = Chunks(x_taps);
  int64_t cells = 0;
  for (const Chunk& chunk : chunks) cells += chunk.highest - chunk.lowest + 1;
  int64_t source_rows = 0;
  for (const AreaTap& tap : y_taps) source_rows += tap.count;
  RunBands(width, height, cells * source_rows * source.channels, [&](int32_t y0, int32_t y1) {
    AreaRows(source, destination, x_taps, chunks, y_taps, y0, y1);
  });
}

}  // namespace zel
