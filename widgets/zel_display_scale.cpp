#include <zel/zel_display_scale.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace zel {

namespace {

// The source pixels that one output pixel of an axis covers, with the part of
// the output pixel that each of them makes up (the weights of a tap sum to 1).
struct AxisTaps {
  std::vector<int> first;     // first source index of output i
  std::vector<int> begin;     // where output i's weights start in `weight`
  std::vector<float> weight;  // weights of first[i], first[i] + 1, ...

  int Count(int i) const { return begin[i + 1] - begin[i]; }
};

// Exact in integers: in units of 1/m source pixels, output i spans
// [i * n, (i + 1) * n) and source j spans [j * m, (j + 1) * m).
AxisTaps MakeAreaTaps(int n, int m) {
  AxisTaps taps;
  taps.first.resize(m);
  taps.begin.resize(static_cast<std::size_t>(m) + 1);
  taps.weight.reserve(static_cast<std::size_t>(n) + m);
  const int64_t big_n = n;
  const int64_t big_m = m;
  const float to_weight = 1.0f / static_cast<float>(n);
  for (int i = 0; i < m; ++i) {
    const int64_t lo = i * big_n;
    const int64_t hi = lo + big_n;
    const int64_t first = lo / big_m;
    const int64_t last = (hi - 1) / big_m;
    taps.first[i] = static_cast<int>(first);
    taps.begin[i] = static_cast<int>(taps.weight.size());
    for (int64_t j = first; j <= last; ++j) {
      const int64_t overlap = std::min((j + 1) * big_m, hi) - std::max(j * big_m, lo);
      taps.weight.push_back(static_cast<float>(overlap) * to_weight);
    }
  }
  taps.begin[m] = static_cast<int>(taps.weight.size());
  return taps;
}

// Source index whose span holds the centre of output i.
std::vector<int> MakeNearestIndex(int n, int m) {
  std::vector<int> index(m);
  for (int i = 0; i < m; ++i) {
    const int64_t j = (int64_t{2} * i + 1) * n / (int64_t{2} * m);
    index[i] = static_cast<int>(std::min<int64_t>(j, n - 1));
  }
  return index;
}

// A weighted mean of bytes is never negative; the bound only absorbs rounding.
inline uint8_t ToByte(float value) { return static_cast<uint8_t>(std::min(value + 0.5f, 255.0f)); }

// acc[k] += w * in[k]. Blocks of a fixed length, on pointers that never
// overlap, are what the compiler vectorises at -O2.
void AccumulateRow(const uint8_t* __restrict in, float w, std::size_t count,
                   float* __restrict acc) {
  constexpr std::size_t kBlock = 16;
  std::size_t k = 0;
  for (; k + kBlock <= count; k += kBlock) {
    for (std::size_t j = 0; j < kBlock; ++j) acc[k + j] += w * static_cast<float>(in[k + j]);
  }
  for (; k < count; ++k) acc[k] += w * static_cast<float>(in[k]);
}

template <int kChannels>
void ReduceRow(const float* accumulated, const AxisTaps& taps, int width, uint8_t* out) {
  for (int x = 0; x < width; ++x) {
    const float* weight = taps.weight.data() + taps.begin[x];
    const float* in = accumulated + static_cast<std::ptrdiff_t>(taps.first[x]) * kChannels;
    const int count = taps.Count(x);
    float sum[kChannels] = {};
    for (int t = 0; t < count; ++t) {
      for (int c = 0; c < kChannels; ++c) sum[c] += weight[t] * in[t * kChannels + c];
    }
    for (int c = 0; c < kChannels; ++c) out[x * kChannels + c] = ToByte(sum[c]);
  }
}

}  // namespace

void ScaleNearest(const PixelView& source, const PixelSpan& destination) {
  assert(source.channels == destination.channels);
  if (source.width <= 0 || source.height <= 0 || destination.width <= 0 ||
      destination.height <= 0) {
    return;
  }
  const int channels = source.channels;
  const std::vector<int> column = MakeNearestIndex(source.width, destination.width);
  const std::vector<int> row = MakeNearestIndex(source.height, destination.height);
  const std::size_t out_bytes = static_cast<std::size_t>(destination.width) * channels;
  for (int y = 0; y < destination.height; ++y) {
    uint8_t* out = destination.data + y * destination.stride;
    // Enlarged rows repeat: copy the row just made.
    if (y > 0 && row[y] == row[y - 1]) {
      std::memcpy(out, out - destination.stride, out_bytes);
      continue;
    }
    const uint8_t* in = source.data + row[y] * source.stride;
    if (channels == 1) {
      for (int x = 0; x < destination.width; ++x) out[x] = in[column[x]];
    } else {
      for (int x = 0; x < destination.width; ++x) {
        const uint8_t* pixel = in + static_cast<std::ptrdiff_t>(column[x]) * channels;
        for (int c = 0; c < channels; ++c) out[x * channels + c] = pixel[c];
      }
    }
  }
}

void ScaleArea(const PixelView& source, const PixelSpan& destination) {
  assert(source.channels == destination.channels);
  assert(destination.width <= source.width && destination.height <= source.height);
  if (source.width <= 0 || source.height <= 0 || destination.width <= 0 ||
      destination.height <= 0) {
    return;
  }
  const int channels = source.channels;
  const AxisTaps across = MakeAreaTaps(source.width, destination.width);
  const AxisTaps down = MakeAreaTaps(source.height, destination.height);
  const std::size_t row_values = static_cast<std::size_t>(source.width) * channels;
  // The weighted sum of the source rows that one output row covers.
  std::vector<float> accumulated(row_values);
  for (int y = 0; y < destination.height; ++y) {
    std::fill(accumulated.begin(), accumulated.end(), 0.0f);
    const float* weight = down.weight.data() + down.begin[y];
    for (int t = 0; t < down.Count(y); ++t) {
      AccumulateRow(source.data + (down.first[y] + t) * source.stride, weight[t], row_values,
                    accumulated.data());
    }
    uint8_t* out = destination.data + y * destination.stride;
    if (channels == 1) {
      ReduceRow<1>(accumulated.data(), across, destination.width, out);
    } else {
      ReduceRow<3>(accumulated.data(), across, destination.width, out);
    }
  }
}

}  // namespace zel
