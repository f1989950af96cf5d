// The AVX-512 kernel set (AVX512BW): the scale pass's halvings 64 bytes at a
// time; its other kernels (the table pass's too) are the AVX2 set's. Chosen
// only where the processor has AVX512BW. See zel_kernels.h for what this file
// may use.
#include <immintrin.h>

#include "zel_kernels.h"

namespace zel::affine {

namespace {

inline __m512i Load64(const uint8_t* p) { return _mm512_loadu_si512(p); }

// weight * (p[2j - 1] + 2 p[2j] + p[2j + 1]) for the 32 j from p on.
inline __m512i Taps121(const uint8_t* p, __m512i weight) {
  return _mm512_add_epi16(_mm512_maddubs_epi16(Load64(p), weight),
                          _mm512_maddubs_epi16(Load64(p - 1), weight));
}

// (sum * 2^11 + 2^14) >> 15 = (sum + 8) >> 4 of the 64 sums of two vectors, as
// bytes in order: packing interleaves the vectors' 128-bit lanes.
inline void StoreRounded(uint8_t* out, __m512i lo, __m512i hi) {
  const __m512i round = _mm512_set1_epi16(2048);
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const __m512i packed =
      _mm512_packus_epi16(_mm512_mulhrs_epi16(lo, round), _mm512_mulhrs_epi16(hi, round));
  // The zero-masked form: the plain one trips a false warning of GCC 12.
  _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi64(0xff, order, packed));
}

inline __m512i Reduce32(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i two = _mm512_set1_epi8(2);
  return _mm512_add_epi16(_mm512_add_epi16(Taps121(a, one), Taps121(c, one)), Taps121(b, two));
}

void Reduce(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count, uint8_t* out) {
  if (count < 64) {
    ReduceAvx2(a, b, c, count, out);
    return;
  }
  const int64_t last = LastBlock(count, 64, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 64)) {
    const int64_t k = 2 * j;
    StoreRounded(out + j, Reduce32(a + k, b + k, c + k),
                 Reduce32(a + k + 64, b + k + 64, c + k + 64));
  }
}

// The most outputs of a row ReduceStrip takes.
constexpr int64_t kReduceStrip = 2048;

// Row by row, keeping the sums along x of each destination row's last source
// row for the next one, which shares it; `count` from 64 to kReduceStrip.
void ReduceStrip(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                 uint8_t* out, std::ptrdiff_t out_stride) {
  const int64_t last = LastBlock(count, 64, 1);
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i two = _mm512_set1_epi8(2);
  // The sums along x of the last source row, 64 for the block starting at j:
  // block starts are multiples of 64 but the last one, which gets the slot after.
  alignas(64) int16_t kept[(kReduceStrip / 64 + 1) * 64];
  const auto slot = [&](int64_t j) {
    return reinterpret_cast<__m512i*>(kept + (j == last ? last / 64 + 1 : j / 64) * 64);
  };
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 64)) {
    _mm512_store_si512(slot(j), Taps121(middle - stride + 2 * j, one));
    _mm512_store_si512(slot(j) + 1, Taps121(middle - stride + 2 * j + 64, one));
  }
  for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
    for (int64_t j = 0; j <= last; j = NextBlock(j, last, 64)) {
      const uint8_t* m = middle + 2 * j;
      __m512i* top = slot(j);
      const __m512i bottom_lo = Taps121(m + stride, one);
      const __m512i bottom_hi = Taps121(m + stride + 64, one);
      StoreRounded(
          out + j,
          _mm512_add_epi16(_mm512_add_epi16(_mm512_load_si512(top), bottom_lo), Taps121(m, two)),
          _mm512_add_epi16(_mm512_add_epi16(_mm512_load_si512(top + 1), bottom_hi),
                           Taps121(m + 64, two)));
      _mm512_store_si512(top, bottom_lo);
      _mm512_store_si512(top + 1, bottom_hi);
    }
  }
}

// Strips of the rows down them, each with its sums along x on the stack; rows
// shorter than a block go to the AVX2 kernel.
void ReduceRows(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                uint8_t* out, std::ptrdiff_t out_stride) {
  if (count < 64) {
    ReduceRowsAvx2(middle, stride, rows, count, out, out_stride);
    return;
  }
  for (int64_t from = 0; from < count;) {
    int64_t n = count - from < kReduceStrip ? count - from : kReduceStrip;
    if (count - from - n > 0 && count - from - n < 64) n -= 64;
    ReduceStrip(middle + 2 * from, stride, rows, n, out + from, out_stride);
    from += n;
  }
}

constexpr ScaleRowKernels kAvx512Rows{AverageAvx2, Average4Avx2, EnlargeAvx2, Reduce, ReduceRows};

}  // namespace

constinit const KernelSet kAvx512Kernels{
    "avx512", "avx512bw", {Sse2GrayRuns, Avx2GrayWide}, &kAvx512Rows, &kAvx2Table};

}  // namespace zel::affine
