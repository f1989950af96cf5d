// The AVX2 kernel set: the general pass's wide kernel 16 pixels at a time and
// the scale pass's row kernels 32 bytes at a time; chosen only where the
// processor has AVX2. See zel_kernels.h for what this file may use.
#include <immintrin.h>

#include "zel_kernels.h"

namespace zel::affine {

namespace {

// A pixel's position is held as two 32-bit words in a lane: the high one is
// its source cell, the low one its fraction with the top bit flipped, so that
// a signed comparison tells when adding to the fraction carries into the cell.
struct Lanes {
  __m256i cell;
  __m256i fraction;
};

constexpr uint32_t kFlip = 0x80000000u;

// Adds (cell, fraction) words, lane by lane, to the positions.
inline Lanes Add(Lanes lanes, __m256i cell, __m256i fraction) {
  const __m256i sum = _mm256_add_epi32(lanes.fraction, fraction);
  const __m256i flipped = _mm256_xor_si256(fraction, _mm256_set1_epi32(static_cast<int>(kFlip)));
  const __m256i carry = _mm256_cmpgt_epi32(flipped, sum);
  return {_mm256_sub_epi32(_mm256_add_epi32(lanes.cell, cell), carry), sum};
}

inline __m256i HighWord(int64_t v) {
  return _mm256_set1_epi32(static_cast<int32_t>(v >> kPositionBits));
}
inline __m256i LowWord(int64_t v) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

inline Lanes Broadcast(int64_t position) {
  return {HighWord(position),
          _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(position) ^ kFlip))};
}

inline __m256i Load(const int32_t* low, const int32_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The four lane vectors of one axis. Sixteen pixels go a step, as two groups
// of eight: in vectors of 16-bit words, pixels 0-7 fill the low 128-bit half
// and 8-15 the high one. A vector of 32-bit lanes holds pixels 0-3 and 8-11
// (`low`) or 4-7 and 12-15 (`high`), so that packing the two gives that order.
struct Axis {
  Lanes low;
  Lanes high;

  Axis(int64_t first, const int32_t* cell, const int32_t* fraction) {
    const Lanes base = Broadcast(first);
    low = Add(base, Load(cell, cell + 8), Load(fraction, fraction + 8));
    high = Add(base, Load(cell + 4, cell + 12), Load(fraction + 4, fraction + 12));
  }
  void Advance(__m256i cell, __m256i fraction) {
    low = Add(low, cell, fraction);
    high = Add(high, cell, fraction);
  }
  // The fractions' top `bits` bits, as 16-bit words in pixel order.
  __m256i Fraction(int bits) const {
    const int drop = kPositionBits - bits;
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(kFlip >> drop));
    return _mm256_xor_si256(_mm256_packus_epi32(_mm256_srli_epi32(low.fraction, drop),
                                                _mm256_srli_epi32(high.fraction, drop)),
                            flip);
  }
  // Per group: the lesser cell of its first and last pixel, in every lane.
  __m256i Least() const {
    return _mm256_min_epi32(_mm256_shuffle_epi32(low.cell, 0x00),
                            _mm256_shuffle_epi32(high.cell, 0xff));
  }
  // Each pixel's cell less its group's `least`, as 16-bit words in pixel order.
  __m256i From(__m256i least) const {
    return _mm256_packs_epi32(_mm256_sub_epi32(low.cell, least),
                              _mm256_sub_epi32(high.cell, least));
  }
};

constexpr int32_t kStep = 16;
static_assert(kStep == kWideLanes, "a step covers the lanes");

// What a step's interpolation needs, worked out from the positions first so
// that the steps' loads and arithmetic, no longer waiting on one another,
// overlap.
struct Step {
  __m256i t8;           // t << 3, for the rounded multiply along x
  __m256i u;            // the weights along y
  __m256i pick;         // shuffle indices of each pixel's two horizontal neighbours
  __m256i dy;           // each pixel's row in its window, in both bytes of its word
  const uint8_t* low;   // the window of pixels 0-7
  const uint8_t* high;  // the window of pixels 8-15
  uint8_t* out;         // where the first pixel goes
  int32_t count;        // how many of the 16 pixels are the run's
};

// A run cut at its anchors into steps of 16 pixels, a shorter one ending each piece.
constexpr int32_t kMaxSteps = kMaxRun / kStep + kMaxRun / kAnchorEvery + 1;

// Works out the steps of `run`; returns how many.
int32_t Plan(const GrayRun& run, Step* steps) {
  const uint8_t* const source = run.source;
  const std::ptrdiff_t stride = run.stride;
  const __m256i spread = _mm256_set1_epi16(0x0101);
  int32_t step_count = 0;
  {
    const __m256i last_left = _mm256_set1_epi32(run.last_left);
    const __m256i last_top = _mm256_set1_epi32(run.last_top);
    const __m256i leap_cell_x = HighWord(run.step_x * kStep);
    const __m256i leap_fraction_x = LowWord(run.step_x * kStep);
    const __m256i leap_cell_y = HighWord(run.step_y * kStep);
    const __m256i leap_fraction_y = LowWord(run.step_y * kStep);
    int64_t first_x = run.x;
    int64_t first_y = run.y;
    int32_t at = 0;
    int32_t piece = run.count < run.to_anchor ? run.count : run.to_anchor;
    for (int32_t anchor = 0;; ++anchor) {
      Axis x(first_x, run.lanes->cell_x, run.lanes->fraction_x);
      Axis y(first_y, run.lanes->cell_y, run.lanes->fraction_y);
      for (int32_t done = 0; done < piece; done += kStep) {
        Step& step = steps[step_count++];
        step.out = run.out + at + done;
        step.count = piece - done < kStep ? piece - done : kStep;
        step.t8 = _mm256_and_si256(x.Fraction(kWeightBits + 3), _mm256_set1_epi16(0x7ff8));
        step.u = y.Fraction(kWeightBits);
        __m256i left = x.Least();
        __m256i top = y.Least();
        if (step.count < kStep) {
          // Lanes past the piece's end may reach outside the source.
          left = _mm256_max_epi32(left, _mm256_setzero_si256());
          top = _mm256_max_epi32(top, _mm256_setzero_si256());
        }
        // Windows are kept inside the source.
        left = _mm256_min_epi32(left, last_left);
        top = _mm256_min_epi32(top, last_top);
        step.dy = _mm256_mullo_epi16(y.From(top), spread);
        step.pick =
            _mm256_add_epi16(_mm256_mullo_epi16(x.From(left), spread), _mm256_set1_epi16(0x0100));
        const __m256i corner = _mm256_add_epi32(
            _mm256_mullo_epi32(top, _mm256_set1_epi32(static_cast<int32_t>(stride))), left);
        step.low = source + _mm256_cvtsi256_si32(corner);
        step.high = source + _mm_cvtsi128_si32(_mm256_extracti128_si256(corner, 1));
        x.Advance(leap_cell_x, leap_fraction_x);
        y.Advance(leap_cell_y, leap_fraction_y);
      }
      at += piece;
      if (at >= run.count) break;
      first_x = run.anchors[2 * anchor];
      first_y = run.anchors[2 * anchor + 1];
      piece = run.count - at < kAnchorEvery ? run.count - at : kAnchorEvery;
    }
  }
  return step_count;
}

// Writes the pixels of one step.
template <int Rows>
inline void Interpolate(const Step& step, std::ptrdiff_t stride) {
  const __m256i sample = _mm256_set1_epi16(0x7f80);
  // (-1, 1) on the bytes of a pair: b - a.
  const __m256i difference_weights = _mm256_set1_epi16(0x01ff);
  {
    const auto row_pairs = [&](int k) {
      const __m256i window = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.low + k * stride))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.high + k * stride)), 1);
      return _mm256_shuffle_epi8(window, step.pick);
    };
    // Row k of the window is the upper row of the pixels with dy = k and the
    // lower one of those with dy = k - 1; later rows overwrite earlier ones.
    __m256i upper = row_pairs(0);
    __m256i current = row_pairs(1);
    __m256i lower = current;
    for (int k = 1; k + 1 < Rows; ++k) {
      const __m256i reached =
          _mm256_cmpgt_epi8(step.dy, _mm256_set1_epi8(static_cast<char>(k - 1)));
      upper = _mm256_blendv_epi8(upper, current, reached);
      current = row_pairs(k + 1);
      lower = _mm256_blendv_epi8(lower, current, reached);
    }

    const auto along_x = [&](__m256i pairs) {
      const __m256i a = _mm256_and_si256(_mm256_slli_epi16(pairs, 7), sample);
      const __m256i d = _mm256_slli_epi16(_mm256_maddubs_epi16(pairs, difference_weights), 7);
      return _mm256_add_epi16(a, _mm256_mulhrs_epi16(d, step.t8));
    };
    const __m256i above = along_x(upper);
    const __m256i difference = _mm256_sub_epi16(along_x(lower), above);
    // (difference * u) >> 12 from the product's two halves.
    const __m256i scaled =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(difference, step.u), 16 - kWeightBits),
                        _mm256_srli_epi16(_mm256_mullo_epi16(difference, step.u), kWeightBits));
    const __m256i value = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(above, scaled), _mm256_set1_epi16(64)), 7);
    const __m128i bytes =
        _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(value, value), 0x08));
    if (step.count == kStep) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(step.out), bytes);
    } else {
      alignas(16) uint8_t last[kStep];
      _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
      for (int32_t k = 0; k < step.count; ++k) step.out[k] = last[k];
    }
  }
}

// The runs' steps in turn, one of each run after another: the rows of a step
// of one run are mostly those of the same step of the run before, still in
// the first-level cache.
template <int Rows>
void Wide(const GrayRun* runs, int32_t count) {
  Step steps[kMaxRuns][kMaxSteps];
  int32_t step_counts[kMaxRuns];
  int32_t most = 0;
  for (int32_t r = 0; r < count; ++r) {
    step_counts[r] = Plan(runs[r], steps[r]);
    most = step_counts[r] > most ? step_counts[r] : most;
  }
  const std::ptrdiff_t stride = runs[0].stride;
  for (int32_t s = 0; s < most; ++s) {
    for (int32_t r = 0; r < count; ++r) {
      if (s < step_counts[r]) Interpolate<Rows>(steps[r][s], stride);
    }
  }
}

inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline __m256i Sum4Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                        int64_t j) {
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

// Outputs j..j+63 (j even) of a doubled row.
inline void Enlarge64Avx2(const uint8_t* a, const uint8_t* b, int64_t j, uint8_t* out) {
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

// weight * (p[2j - 1] + 2 p[2j] + p[2j + 1]) for the 16 j from p on.
inline __m256i Taps121Avx2(const uint8_t* p, __m256i weight) {
  return _mm256_add_epi16(_mm256_maddubs_epi16(Load32(p), weight),
                          _mm256_maddubs_epi16(Load32(p - 1), weight));
}

inline __m256i Reduce16Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi8(2);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(Taps121Avx2(a, one), Taps121Avx2(c, one)),
                                       Taps121Avx2(b, two));
  // (sum * 2^11 + 2^14) >> 15 = (sum + 8) >> 4.
  return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(2048));
}

// The most outputs of a row ReduceStripAvx2 takes.
constexpr int64_t kReduceStrip = 2048;

// Row by row, keeping the sums along x of each destination row's last source
// row for the next one, which shares it; `count` at most kReduceStrip.
void ReduceStripAvx2(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                     uint8_t* out, std::ptrdiff_t out_stride) {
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
  alignas(32) int16_t kept[(kReduceStrip / 32 + 1) * 32];
  const auto slot = [&](int64_t j) {
    return reinterpret_cast<__m256i*>(kept + (j == last ? last / 32 + 1 : j / 32) * 32);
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

}  // namespace

// Each group of eight pixels finds its neighbours in a window of kWideColumns
// columns and WideRows rows from the lesser cells of its first and last pixel on
// (or as far on as the source allows: the window then still holds them):
// every row of the window is loaded once and its bytes shuffled into the pairs
// of horizontal neighbours, and each pixel keeps the pairs of its own two rows.
// Along x the interpolation is (a * 4096 + (b - a) * t + 16) >> 5 as a * 128
// plus one rounded high multiply; along y the product of the rows' difference
// and u is taken in full from its high and low halves. Both give the scalar
// formula's bits.
void Avx2GrayWide(const GrayRun* runs, int32_t count) {
  static_assert(kWideMaxRows == 10, "a kernel for each row count");
  switch (runs[0].rows) {
    case 2:
      return Wide<2>(runs, count);
    case 3:
      return Wide<3>(runs, count);
    case 4:
      return Wide<4>(runs, count);
    case 5:
      return Wide<5>(runs, count);
    case 6:
      return Wide<6>(runs, count);
    case 7:
      return Wide<7>(runs, count);
    case 8:
      return Wide<8>(runs, count);
    case 9:
      return Wide<9>(runs, count);
    default:
      return Wide<10>(runs, count);
  }
}

void AverageAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    Store32(out + j, _mm256_avg_epu8(Load32(a + j), Load32(b + j)));
  }
  AverageTail(a, b, TailStart(last, 32), count, out);
}

void Average4Avx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                  int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) {
    Store32(out + j, Sum4Avx2(a, b, c, d, j));
  }
  Average4Tail(a, b, c, d, TailStart(last, 32), count, out);
}

void EnlargeAvx2(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 64, 2);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 64)) Enlarge64Avx2(a, b, j, out);
  EnlargeTail(a, b, TailStart(last, 64), count, out);
}

void ReduceAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count, uint8_t* out) {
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

// Strips of the rows down them, each with its sums along x on the stack; no
// strip but a whole short row is narrower than a block.
void ReduceRowsAvx2(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                    uint8_t* out, std::ptrdiff_t out_stride) {
  for (int64_t from = 0; from < count;) {
    int64_t n = count - from < kReduceStrip ? count - from : kReduceStrip;
    if (count - from - n > 0 && count - from - n < 32) n -= 32;
    ReduceStripAvx2(middle + 2 * from, stride, rows, n, out + from, out_stride);
    from += n;
  }
}

namespace {

// Two weights as the 16-bit pair a multiply-add takes, the first in the low half.
inline __m256i WeightPairAvx2(uint32_t first, uint32_t second) {
  return _mm256_set1_epi32(static_cast<int>(first | second << 16));
}

inline __m256i Load16Wide(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The most taps VerticalSumAvx2 keeps the weights of in registers.
constexpr int32_t kVerticalTaps = 16;

// 32 columns at a time, the rows taken two by two: the bytes of a row and the
// one below it interleaved and widened to 16 bits are multiplied by their two
// weights and added in one instruction (samples and weights fit 16 bits, their
// sums 32). Unpacking stays in 128-bit lanes: sums[k] holds columns 4 k to
// 4 k + 3 in its low lane, 16 columns on in its high one.
void VerticalSumAvx2(const uint8_t* const* rows, const uint16_t* weight, int32_t taps,
                     int64_t length, uint32_t* out) {
  int64_t j = 0;
  if (taps <= kVerticalTaps) {
    __m256i pairs[kVerticalTaps / 2];
    for (int32_t t = 0; t < taps; t += 2) {
      pairs[t / 2] = WeightPairAvx2(weight[t], t + 1 < taps ? weight[t + 1] : 0u);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (; j + 32 <= length; j += 32) {
      __m256i sums[4] = {zero, zero, zero, zero};
      for (int32_t t = 0; t < taps; t += 2) {
        const __m256i a = Load32(rows[t] + j);
        const __m256i b = t + 1 < taps ? Load32(rows[t + 1] + j) : zero;
        const __m256i lo = _mm256_unpacklo_epi8(a, b);
        const __m256i hi = _mm256_unpackhi_epi8(a, b);
        const __m256i w = pairs[t / 2];
        sums[0] = _mm256_add_epi32(sums[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
        sums[1] = _mm256_add_epi32(sums[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
        sums[2] = _mm256_add_epi32(sums[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
        sums[3] = _mm256_add_epi32(sums[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
      }
      auto* to = reinterpret_cast<__m256i*>(out + j);
      _mm256_storeu_si256(to, _mm256_permute2x128_si256(sums[0], sums[1], 0x20));
      _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(sums[2], sums[3], 0x20));
      _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(sums[0], sums[1], 0x31));
      _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(sums[2], sums[3], 0x31));
    }
  }
  // Longer rows of weights, and the last columns: sixteen at a time.
  for (; j + 16 <= length; j += 16) {
    __m256i lo = _mm256_setzero_si256();
    __m256i hi = _mm256_setzero_si256();
    for (int32_t t = 0; t < taps; t += 2) {
      const bool pair = t + 1 < taps;
      const __m256i a = Load16Wide(rows[t] + j);
      const __m256i b = pair ? Load16Wide(rows[t + 1] + j) : _mm256_setzero_si256();
      const __m256i w = WeightPairAvx2(weight[t], pair ? weight[t + 1] : 0u);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  VerticalSumTail(rows, weight, taps, j, length, out);
}

// (sum + 2^23) >> 24 of eight sums of sums (below 2^32).
inline __m256i NarrowSumsAvx2(__m256i sum) {
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << 23)), 24);
}

// 32 narrowed sums of four vectors, as bytes in order: packing interleaves the
// vectors' lanes, four bytes of each a lane.
inline __m256i PackFour(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i NarrowEight(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                           int64_t j) {
  __m256i sum = _mm256_setzero_si256();
  for (int32_t t = 0; t < taps; ++t) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + j));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, _mm256_set1_epi32(weight[t])));
  }
  return NarrowSumsAvx2(sum);
}

// Two taps (any enlargement along y), their weights kept in registers.
inline __m256i NarrowEightTwo(const uint32_t* a, const uint32_t* b, __m256i wa, __m256i wb) {
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  return NarrowSumsAvx2(_mm256_add_epi32(_mm256_mullo_epi32(va, wa), _mm256_mullo_epi32(vb, wb)));
}

void VerticalNarrowAvx2(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                        int64_t length, uint8_t* out) {
  int64_t j = 0;
  if (taps == 2) {
    const uint32_t* a = rows[0];
    const uint32_t* b = rows[1];
    const __m256i wa = _mm256_set1_epi32(weight[0]);
    const __m256i wb = _mm256_set1_epi32(weight[1]);
    for (; j + 32 <= length; j += 32) {
      Store32(out + j, PackFour(NarrowEightTwo(a + j, b + j, wa, wb),
                                NarrowEightTwo(a + j + 8, b + j + 8, wa, wb),
                                NarrowEightTwo(a + j + 16, b + j + 16, wa, wb),
                                NarrowEightTwo(a + j + 24, b + j + 24, wa, wb)));
    }
  }
  for (; j + 32 <= length; j += 32) {
    Store32(
        out + j,
        PackFour(NarrowEight(rows, weight, taps, j), NarrowEight(rows, weight, taps, j + 8),
                 NarrowEight(rows, weight, taps, j + 16), NarrowEight(rows, weight, taps, j + 24)));
  }
  VerticalNarrowTail(rows, weight, taps, j, length, out);
}

// Eight indices' two-tap sums: their first two cells become the 16-bit pair
// multiplied by the index's weights (stored as such a pair) and added in one
// instruction. Where the eight start within 15 cells from the first one's on (any
// enlargement), one load of 16 cells and a shuffle fetch the pairs; else a
// gather fetches four cells from each start.
inline __m256i GatherPairsAvx2(const uint8_t* cells, int32_t lowest, const int32_t* start,
                               const uint16_t* weight) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start));
  const __m256i ahead = _mm256_sub_epi32(starts, _mm256_set1_epi32(start[0]));
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(ahead, _mm256_set1_epi32(14)),
                                          _mm256_cmpgt_epi32(_mm256_setzero_si256(), ahead));
  __m256i pairs;
  if (_mm256_testz_si256(outside, outside)) {
    const __m256i sixteen = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + (start[0] - lowest))));
    // Bytes ahead, ahead + 1 into the low bytes of each 16-bit half; the set top
    // bit of the others zeroes them.
    const __m256i order = _mm256_add_epi32(_mm256_add_epi32(ahead, _mm256_slli_epi32(ahead, 16)),
                                           _mm256_set1_epi32(static_cast<int>(0x80018000u)));
    pairs = _mm256_shuffle_epi8(sixteen, order);
  } else {
    const __m256i at = _mm256_sub_epi32(starts, _mm256_set1_epi32(lowest));
    const __m256i four = _mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), at, 1);
    pairs =
        _mm256_or_si256(_mm256_and_si256(four, _mm256_set1_epi32(0xff)),
                        _mm256_slli_epi32(_mm256_and_si256(four, _mm256_set1_epi32(0xff00)), 8));
  }
  return _mm256_madd_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight)));
}

void GatherToSumsAvx2(const uint8_t* cells, int32_t lowest, const int32_t* start,
                      const uint16_t* weight, int32_t count, uint32_t* out) {
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        GatherPairsAvx2(cells, lowest, start + i, weight + 2 * i));
  }
  for (; i < count; ++i) out[i] = GatherPair(cells, lowest, start, weight, i);
}

void GatherBytesAvx2(const uint8_t* cells, int32_t lowest, const int32_t* start,
                     const uint16_t* weight, int32_t count, uint8_t* out) {
  const __m256i round = _mm256_set1_epi32(1 << 11);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i sums[4];
    for (int k = 0; k < 4; ++k) {
      const int32_t at = i + 8 * k;
      sums[k] = _mm256_srli_epi32(
          _mm256_add_epi32(GatherPairsAvx2(cells, lowest, start + at, weight + 2 * at), round), 12);
    }
    Store32(out + i, PackFour(sums[0], sums[1], sums[2], sums[3]));
  }
  for (; i < count; ++i) {
    out[i] = static_cast<uint8_t>((GatherPair(cells, lowest, start, weight, i) + (1u << 11)) >> 12);
  }
}

// Each index's eight cells from its start and its weights (those past its taps
// masked off) are one load each; the products of eight indices are added across
// by three rounds of pairwise sums. Gathers would be slower. Blocks whose loads
// would reach past the cells or the weights are summed one index at a time.
void GatherSumsAvx2(const uint32_t* cells, int64_t length, int32_t lowest, const int32_t* start,
                    const uint16_t* weight, int32_t taps, int32_t count, uint8_t* out) {
  const __m256i mask =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(taps), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const int64_t weights = int64_t{count} * taps;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    int32_t farthest = start[i];
    for (int k = 1; k < 8; ++k) farthest = start[i + k] > farthest ? start[i + k] : farthest;
    if (int64_t{farthest} - lowest + 8 > length || int64_t{i + 7} * taps + 8 > weights) {
      GatherSumsTail(cells, lowest, start, weight, taps, i, i + 8, out);
      continue;
    }
    __m256i products[8];
    for (int k = 0; k < 8; ++k) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + (start[i + k] - lowest)));
      const __m256i w = _mm256_and_si256(
          _mm256_cvtepu16_epi32(_mm_loadu_si128(
              reinterpret_cast<const __m128i*>(weight + std::ptrdiff_t{i + k} * taps))),
          mask);
      products[k] = _mm256_mullo_epi32(v, w);
    }
    // Lane 0 of each: the sums of the products' first four lanes, lane 1 of
    // their last four.
    const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(products[0], products[1]),
                                         _mm256_hadd_epi32(products[2], products[3]));
    const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(products[4], products[5]),
                                         _mm256_hadd_epi32(products[6], products[7]));
    const __m256i narrowed = NarrowSumsAvx2(_mm256_add_epi32(
        _mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31)));
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packus_epi32(narrowed, narrowed), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                         packed, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1))));
  }
  GatherSumsTail(cells, lowest, start, weight, taps, i, count, out);
}

constexpr ScaleRowKernels kAvx2Rows{AverageAvx2, Average4Avx2, EnlargeAvx2, ReduceAvx2,
                                    ReduceRowsAvx2};

}  // namespace

constinit const TableKernels kAvx2Table{VerticalSumAvx2, VerticalNarrowAvx2, GatherToSumsAvx2,
                                        GatherBytesAvx2, GatherSumsAvx2};

// Runs along x without a wide window go to the SSE2 kernel.
constinit const KernelSet kAvx2Kernels{
    "avx2", "avx2", {Sse2GrayRuns, Avx2GrayWide}, &kAvx2Rows, &kAvx2Table};

}  // namespace zel::affine
