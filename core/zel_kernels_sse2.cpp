// The SSE2 kernel set, which every x86-64 processor runs: the general pass's
// interpolation eight pixels at a time and the scale pass's row kernels 16
// bytes at a time. See zel_kernels.h for what this file may use.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "zel_kernels.h"

namespace zel::affine {

namespace {

// Two neighbouring samples, the left one in the low byte.
inline uint16_t Pair(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t pair;
    std::memcpy(&pair, p, sizeof pair);
    return pair;
  } else {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
}

// The neighbours are fetched one pixel at a time, then interpolated eight at a
// time.
void Sse2Piece(const GrayRun& run) {
  const uint8_t* source = run.source;
  const std::ptrdiff_t stride = run.stride;
  const int64_t step_x = run.step_x;
  const int64_t step_y = run.step_y;
  const int32_t count = run.count;
  uint8_t* out = run.out;
  int64_t px = run.x;
  int64_t py = run.y;
  // Each entry holds two horizontal neighbours: the left one in the low byte.
  uint16_t top[kAnchorEvery];
  uint16_t bottom[kAnchorEvery];
  const uint32_t fraction_x = static_cast<uint32_t>(px);
  const uint32_t fraction_y = static_cast<uint32_t>(py);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + (py >> kPositionBits) * stride + (px >> kPositionBits);
    top[i] = Pair(p);
    bottom[i] = Pair(p + stride);
    px += step_x;
    py += step_y;
  }
  // The fractions are the low 32 bits of the positions, which step alone.
  const auto sx = static_cast<uint32_t>(step_x);
  const auto sy = static_cast<uint32_t>(step_y);
  int32_t i = 0;
  const __m128i one = _mm_set1_epi16(static_cast<int16_t>(kWeightOne));
  const __m128i zero = _mm_setzero_si128();
  const __m128i round_x = _mm_set1_epi32(16);
  const __m128i round_y = _mm_set1_epi32(1 << 18);
  const auto lanes = [](uint32_t first, uint32_t step) {
    return _mm_setr_epi32(static_cast<int>(first), static_cast<int>(first + step),
                          static_cast<int>(first + 2 * step), static_cast<int>(first + 3 * step));
  };
  __m128i fx = lanes(fraction_x, sx);
  __m128i fy = lanes(fraction_y, sy);
  const __m128i four_x = _mm_set1_epi32(static_cast<int>(4 * sx));
  const __m128i four_y = _mm_set1_epi32(static_cast<int>(4 * sy));
  const auto weights = [&](__m128i& f, __m128i four) {
    const __m128i low = _mm_srli_epi32(f, kPositionBits - kWeightBits);
    f = _mm_add_epi32(f, four);
    const __m128i high = _mm_srli_epi32(f, kPositionBits - kWeightBits);
    f = _mm_add_epi32(f, four);
    return _mm_packs_epi32(low, high);  // eight 12-bit weights
  };
  // Pairs (a, b) of each pixel times (1 - t, t), summed by pmaddwd.
  const auto along_x = [&](__m128i pairs, __m128i wx_low, __m128i wx_high) {
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), wx_low);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), wx_high);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, round_x), 5),
                           _mm_srai_epi32(_mm_add_epi32(high, round_x), 5));
  };
  for (; i + 8 <= count; i += 8) {
    const __m128i t = weights(fx, four_x);
    const __m128i u = weights(fy, four_y);
    const __m128i wx_low = _mm_unpacklo_epi16(_mm_sub_epi16(one, t), t);
    const __m128i wx_high = _mm_unpackhi_epi16(_mm_sub_epi16(one, t), t);
    const __m128i upper =
        along_x(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i)), wx_low, wx_high);
    const __m128i lower =
        along_x(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i)), wx_low, wx_high);
    const __m128i wy_low = _mm_unpacklo_epi16(_mm_sub_epi16(one, u), u);
    const __m128i wy_high = _mm_unpackhi_epi16(_mm_sub_epi16(one, u), u);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(upper, lower), wy_low);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(upper, lower), wy_high);
    const __m128i value = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, round_y), 19),
                                          _mm_srai_epi32(_mm_add_epi32(high, round_y), 19));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(value, value));
  }
  for (; i < count; ++i) {
    const auto step = static_cast<uint32_t>(i);
    const int32_t t =
        static_cast<int32_t>((fraction_x + step * sx) >> (kPositionBits - kWeightBits));
    const int32_t u =
        static_cast<int32_t>((fraction_y + step * sy) >> (kPositionBits - kWeightBits));
    out[i] = Bilinear(top[i] & 255, top[i] >> 8, bottom[i] & 255, bottom[i] >> 8, t, u);
  }
}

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

constexpr ScaleRowKernels kSse2Rows{AverageSse2, Average4Sse2, EnlargeSse2, ReduceSse2,
                                    ReduceRowsSse2};

// Two weights as the 16-bit pair a multiply-add takes, the first in the low half.
inline __m128i WeightPair(uint32_t first, uint32_t second) {
  return _mm_set1_epi32(static_cast<int>(first | second << 16));
}

// Eight samples of a row, widened to 16 bits.
inline __m128i Load8Wide(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// Eight columns at a time, the rows taken two by two: each sample and the one
// below it interleaved are multiplied by their weights and added in one
// instruction (samples and weights fit 16 bits, their sums 32).
void VerticalSumSse2(const uint8_t* const* rows, const uint16_t* weight, int32_t taps,
                     int64_t length, uint32_t* out) {
  int64_t j = 0;
  for (; j + 8 <= length; j += 8) {
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    for (int32_t t = 0; t < taps; t += 2) {
      const bool pair = t + 1 < taps;
      const __m128i a = Load8Wide(rows[t] + j);
      const __m128i b = pair ? Load8Wide(rows[t + 1] + j) : _mm_setzero_si128();
      const __m128i w = WeightPair(weight[t], pair ? weight[t + 1] : 0u);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 4), hi);
  }
  VerticalSumTail(rows, weight, taps, j, length, out);
}

// The weighted sum of the rows' four sums from column j on, narrowed: the
// products (below 2^32) of the even and the odd lanes come from two 32 x 32 ->
// 64-bit multiplies, and their sums stay below 2^32 too.
inline __m128i NarrowFour(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                          int64_t j) {
  __m128i even = _mm_setzero_si128();
  __m128i odd = _mm_setzero_si128();
  for (int32_t t = 0; t < taps; ++t) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + j));
    const __m128i w = _mm_set1_epi32(weight[t]);
    even = _mm_add_epi64(even, _mm_mul_epu32(v, w));
    odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(v, 32), w));
  }
  const __m128i sum = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << 23)), 24);
}

void VerticalNarrowSse2(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                        int64_t length, uint8_t* out) {
  int64_t j = 0;
  for (; j + 16 <= length; j += 16) {
    const __m128i a =
        _mm_packs_epi32(NarrowFour(rows, weight, taps, j), NarrowFour(rows, weight, taps, j + 4));
    const __m128i b = _mm_packs_epi32(NarrowFour(rows, weight, taps, j + 8),
                                      NarrowFour(rows, weight, taps, j + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(a, b));
  }
  VerticalNarrowTail(rows, weight, taps, j, length, out);
}

constexpr TableKernels kSse2Table{VerticalSumSse2, VerticalNarrowSse2, nullptr, nullptr, nullptr};

}  // namespace

void Sse2GrayRuns(const GrayRun* runs, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ForEachPiece(runs[i], Sse2Piece);
}

constinit const KernelSet kSse2Kernels{
    "sse2", "sse2", {Sse2GrayRuns, Sse2GrayRuns}, &kSse2Rows, &kSse2Table};

}  // namespace zel::affine
