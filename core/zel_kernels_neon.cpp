// The NEON kernel set (Advanced SIMD, which every 64-bit ARM processor runs):
// the general pass's interpolation eight pixels at a time, its wide kernel
// with table lookups in a window of the source, and the scale pass's row
// kernels 16 bytes at a time. See zel_kernels.h for what this file may use.
#include <arm_neon.h>

#include "zel_kernels.h"

namespace zel::affine {

namespace {

// A weight is its position's fraction less this many low bits.
constexpr int kDrop = kPositionBits - kWeightBits;

// Along x, then y, for eight pixels whose horizontal neighbours are (a, b) in
// the upper row and (c, d) in the lower one, with weights t8 = t << 3 and u.
// Along x, (a * 4096 + (b - a) * t + 16) >> 5 is a * 128 plus the rounded
// high half of ((b - a) << 7) * (t << 3), which vqrdmulh forms exactly (no
// product reaches its one saturating case). Along y, (top * 4096 + (bottom -
// top) * u + 2^18) >> 19 is (top + floor((bottom - top) * u / 4096) + 64) >> 7,
// the product taken in full. Both give the scalar formula's bits.
inline uint8x8_t Interpolate8(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d, int16x8_t t8,
                              int16x8_t u) {
  const auto along_x = [&](uint8x8_t left, uint8x8_t right) {
    const int16x8_t base = vreinterpretq_s16_u16(vshll_n_u8(left, 7));
    const int16x8_t difference = vshlq_n_s16(vreinterpretq_s16_u16(vsubl_u8(right, left)), 7);
    return vaddq_s16(base, vqrdmulhq_s16(difference, t8));
  };
  const int16x8_t above = along_x(a, b);
  const int16x8_t difference = vsubq_s16(along_x(c, d), above);
  const int16x4_t low = vshrn_n_s32(vmull_s16(vget_low_s16(difference), vget_low_s16(u)), 12);
  const int16x4_t high = vshrn_n_s32(vmull_high_s16(difference, u), 12);
  return vqmovun_s16(vrshrq_n_s16(vaddq_s16(above, vcombine_s16(low, high)), 7));
}

// Top kWeightBits of eight 32-bit fractions (two vectors), as 16-bit lanes:
// the weight itself, or shifted up by 3 for the multiply along x.
inline int16x8_t Weights(uint32x4_t low, uint32x4_t high) {
  // The high halves of the eight words, in order, then their top bits.
  const uint16x8_t halves = vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
  return vreinterpretq_s16_u16(vshrq_n_u16(halves, kDrop - 16));
}
inline int16x8_t Weights8(uint32x4_t low, uint32x4_t high) {
  return vshlq_n_s16(Weights(low, high), 3);
}

// The neighbours are fetched one pixel at a time, then interpolated eight at a
// time.
void NeonPiece(const GrayRun& run) {
  const uint8_t* source = run.source;
  const std::ptrdiff_t stride = run.stride;
  const int64_t step_x = run.step_x;
  const int64_t step_y = run.step_y;
  const int32_t count = run.count;
  uint8_t* out = run.out;
  int64_t px = run.x;
  int64_t py = run.y;
  // The four neighbours of each pixel, in four rows: top left, top right,
  // bottom left, bottom right.
  uint8_t a[kAnchorEvery];
  uint8_t b[kAnchorEvery];
  uint8_t c[kAnchorEvery];
  uint8_t d[kAnchorEvery];
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + (py >> kPositionBits) * stride + (px >> kPositionBits);
    a[i] = p[0];
    b[i] = p[1];
    c[i] = p[stride];
    d[i] = p[stride + 1];
    px += step_x;
    py += step_y;
  }
  // The fractions are the low 32 bits of the positions, which step alone.
  const auto sx = static_cast<uint32_t>(step_x);
  const auto sy = static_cast<uint32_t>(step_y);
  const auto fraction_x = static_cast<uint32_t>(run.x);
  const auto fraction_y = static_cast<uint32_t>(run.y);
  const uint32_t ramp[4] = {0, 1, 2, 3};
  const uint32x4_t k = vld1q_u32(ramp);
  uint32x4_t fx = vmlaq_n_u32(vdupq_n_u32(fraction_x), k, sx);
  uint32x4_t fy = vmlaq_n_u32(vdupq_n_u32(fraction_y), k, sy);
  const uint32x4_t four_x = vdupq_n_u32(4 * sx);
  const uint32x4_t four_y = vdupq_n_u32(4 * sy);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint32x4_t fx_high = vaddq_u32(fx, four_x);
    const uint32x4_t fy_high = vaddq_u32(fy, four_y);
    const uint8x8_t value =
        Interpolate8(vld1_u8(a + i), vld1_u8(b + i), vld1_u8(c + i), vld1_u8(d + i),
                     Weights8(fx, fx_high), Weights(fy, fy_high));
    vst1_u8(out + i, value);
    fx = vaddq_u32(fx_high, four_x);
    fy = vaddq_u32(fy_high, four_y);
  }
  for (; i < count; ++i) {
    const auto step = static_cast<uint32_t>(i);
    const auto t = static_cast<int32_t>((fraction_x + step * sx) >> kDrop);
    const auto u = static_cast<int32_t>((fraction_y + step * sy) >> kDrop);
    out[i] = Bilinear(a[i], b[i], c[i], d[i], t, u);
  }
}

void NeonGrayRuns(const GrayRun* runs, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ForEachPiece(runs[i], NeonPiece);
}

// The wide kernel's positions: eight consecutive pixels, each as its source
// cell and its fraction in 32-bit words, pixels 0-3 in `low` and 4-7 in `high`.
struct Group {
  uint32x4_t cell_low;
  uint32x4_t cell_high;
  uint32x4_t fraction_low;
  uint32x4_t fraction_high;
};

// Adds (cell, fraction) words to one vector of positions: the fraction's sum
// carries into the cell where it wraps.
inline void AddWords(uint32x4_t& cell, uint32x4_t& fraction, uint32x4_t add_cell,
                     uint32x4_t add_fraction) {
  const uint32x4_t sum = vaddq_u32(fraction, add_fraction);
  // All ones (minus one) where the sum wrapped.
  const uint32x4_t carry = vcltq_u32(sum, add_fraction);
  cell = vsubq_u32(vaddq_u32(cell, add_cell), carry);
  fraction = sum;
}

inline Group Start(int64_t first, const int32_t* cell, const int32_t* fraction) {
  const uint32x4_t base_cell = vdupq_n_u32(static_cast<uint32_t>(first >> kPositionBits));
  const uint32x4_t base_fraction = vdupq_n_u32(static_cast<uint32_t>(first));
  Group group{base_cell, base_cell, base_fraction, base_fraction};
  const auto* cells = reinterpret_cast<const uint32_t*>(cell);
  const auto* fractions = reinterpret_cast<const uint32_t*>(fraction);
  AddWords(group.cell_low, group.fraction_low, vld1q_u32(cells), vld1q_u32(fractions));
  AddWords(group.cell_high, group.fraction_high, vld1q_u32(cells + 4), vld1q_u32(fractions + 4));
  return group;
}

inline void Advance(Group& group, uint32x4_t cell, uint32x4_t fraction) {
  AddWords(group.cell_low, group.fraction_low, cell, fraction);
  AddWords(group.cell_high, group.fraction_high, cell, fraction);
}

// The lesser cell of the group's first and last pixel: the least of all.
inline int32_t Least(const Group& group) {
  const auto first = static_cast<int32_t>(vgetq_lane_u32(group.cell_low, 0));
  const auto last = static_cast<int32_t>(vgetq_lane_u32(group.cell_high, 3));
  return first < last ? first : last;
}

// Each pixel's cell less `least`, as bytes: in the window for the pixels of
// the run; any byte for those past its end, whose values are dropped.
inline uint8x8_t From(const Group& group, int32_t least) {
  const uint32x4_t from = vdupq_n_u32(static_cast<uint32_t>(least));
  const uint16x8_t words = vcombine_u16(vmovn_u32(vsubq_u32(group.cell_low, from)),
                                        vmovn_u32(vsubq_u32(group.cell_high, from)));
  return vmovn_u16(words);
}

constexpr int32_t kGroup = 8;

// Eight pixels (the first `count` of them the run's) from a window of
// kWideColumns columns and Rows rows at `window`: each row is loaded once and
// looked up into each pixel's two horizontal neighbours (left ones in bytes
// 0-7, right ones in 8-15), and each pixel keeps those of its own two rows.
template <int Rows>
inline void WideGroup(const Group& x, const Group& y, const uint8_t* source, std::ptrdiff_t stride,
                      int32_t last_left, int32_t last_top, int32_t count, uint8_t* out) {
  int32_t left = Least(x);
  int32_t top = Least(y);
  if (count < kGroup) {
    // Lanes past the piece's end may reach outside the source.
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
  }
  // Windows are kept inside the source.
  left = left < last_left ? left : last_left;
  top = top < last_top ? top : last_top;
  const uint8x8_t dx = From(x, left);
  const uint8x16_t pick = vcombine_u8(dx, vadd_u8(dx, vdup_n_u8(1)));
  const uint8x8_t dy8 = From(y, top);
  const uint8x16_t dy = vcombine_u8(dy8, dy8);
  const uint8_t* window = source + static_cast<std::ptrdiff_t>(top) * stride + left;
  const auto row_pairs = [&](int k) { return vqtbl1q_u8(vld1q_u8(window + k * stride), pick); };
  // Row k of the window is the upper row of the pixels with dy = k and the
  // lower one of those with dy = k - 1; later rows overwrite earlier ones.
  uint8x16_t upper = row_pairs(0);
  uint8x16_t current = row_pairs(1);
  uint8x16_t lower = current;
#pragma GCC unroll 10
  for (int k = 1; k + 1 < Rows; ++k) {
    const uint8x16_t reached = vcgeq_u8(dy, vdupq_n_u8(static_cast<uint8_t>(k)));
    upper = vbslq_u8(reached, current, upper);
    current = row_pairs(k + 1);
    lower = vbslq_u8(reached, current, lower);
  }
  const uint8x8_t value = Interpolate8(
      vget_low_u8(upper), vget_high_u8(upper), vget_low_u8(lower), vget_high_u8(lower),
      Weights8(x.fraction_low, x.fraction_high), Weights(y.fraction_low, y.fraction_high));
  if (count == kGroup) {
    vst1_u8(out, value);
  } else {
    uint8_t last[kGroup];
    vst1_u8(last, value);
    for (int32_t k = 0; k < count; ++k) out[k] = last[k];
  }
}

// The run's pieces between its anchors, eight pixels at a time.
template <int Rows>
void WideRun(const GrayRun& run) {
  // Held in locals: the stores through `out` could otherwise alias the run.
  const uint8_t* const source = run.source;
  const std::ptrdiff_t stride = run.stride;
  const int32_t last_left = run.last_left;
  const int32_t last_top = run.last_top;
  const int32_t total = run.count;
  uint8_t* const out = run.out;
  const int64_t* const anchors = run.anchors;
  const LaneSteps* const lanes = run.lanes;
  const int64_t leap_x = run.step_x * kGroup;
  const int64_t leap_y = run.step_y * kGroup;
  const uint32x4_t leap_cell_x = vdupq_n_u32(static_cast<uint32_t>(leap_x >> kPositionBits));
  const uint32x4_t leap_fraction_x = vdupq_n_u32(static_cast<uint32_t>(leap_x));
  const uint32x4_t leap_cell_y = vdupq_n_u32(static_cast<uint32_t>(leap_y >> kPositionBits));
  const uint32x4_t leap_fraction_y = vdupq_n_u32(static_cast<uint32_t>(leap_y));
  int64_t first_x = run.x;
  int64_t first_y = run.y;
  int32_t at = 0;
  int32_t piece = total < run.to_anchor ? total : run.to_anchor;
  for (int32_t anchor = 0;; ++anchor) {
    Group x = Start(first_x, lanes->cell_x, lanes->fraction_x);
    Group y = Start(first_y, lanes->cell_y, lanes->fraction_y);
    for (int32_t done = 0; done < piece; done += kGroup) {
      const int32_t count = piece - done < kGroup ? piece - done : kGroup;
      WideGroup<Rows>(x, y, source, stride, last_left, last_top, count, out + at + done);
      Advance(x, leap_cell_x, leap_fraction_x);
      Advance(y, leap_cell_y, leap_fraction_y);
    }
    at += piece;
    if (at >= total) return;
    first_x = anchors[2 * anchor];
    first_y = anchors[2 * anchor + 1];
    piece = total - at < kAnchorEvery ? total - at : kAnchorEvery;
  }
}

template <int Rows>
void Wide(const GrayRun* runs, int32_t count) {
  for (int32_t r = 0; r < count; ++r) WideRun<Rows>(runs[r]);
}

// Each group of eight pixels finds its neighbours in a window of kWideColumns
// columns and WideRows rows from the lesser cells of its first and last pixel
// on (or as far on as the source allows: the window then still holds them).
void NeonGrayWide(const GrayRun* runs, int32_t count) {
  static_assert(kWideMaxRows == 10, "a kernel for each row count");
  static_assert(kWideColumns == 16, "a window row is one table");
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

void AverageNeon(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    vst1q_u8(out + j, vrhaddq_u8(vld1q_u8(a + j), vld1q_u8(b + j)));
  }
  AverageTail(a, b, TailStart(last, 16), count, out);
}

// (a + b + c + d + 2) >> 2 of the four rows' bytes j..j+15.
inline uint8x16_t Sum4Neon(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                           int64_t j) {
  const uint8x16_t va = vld1q_u8(a + j);
  const uint8x16_t vb = vld1q_u8(b + j);
  const uint8x16_t vc = vld1q_u8(c + j);
  const uint8x16_t vd = vld1q_u8(d + j);
  const uint16x8_t low = vaddq_u16(vaddl_u8(vget_low_u8(va), vget_low_u8(vb)),
                                   vaddl_u8(vget_low_u8(vc), vget_low_u8(vd)));
  const uint16x8_t high = vaddq_u16(vaddl_high_u8(va, vb), vaddl_high_u8(vc, vd));
  return vcombine_u8(vrshrn_n_u16(low, 2), vrshrn_n_u16(high, 2));
}

void Average4Neon(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                  int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    vst1q_u8(out + j, Sum4Neon(a, b, c, d, j));
  }
  Average4Tail(a, b, c, d, TailStart(last, 16), count, out);
}

// Outputs j..j+31 (j even) of a doubled row, stored interleaved.
inline void Enlarge32Neon(const uint8_t* a, const uint8_t* b, int64_t j, uint8_t* out) {
  const int64_t m = j / 2;
  uint8x16x2_t pairs;
  if (a == b) {
    pairs.val[0] = vld1q_u8(a + m);
    pairs.val[1] = vrhaddq_u8(pairs.val[0], vld1q_u8(a + m + 1));
  } else {
    pairs.val[0] = vrhaddq_u8(vld1q_u8(a + m), vld1q_u8(b + m));
    pairs.val[1] = Sum4Neon(a, a + 1, b, b + 1, m);
  }
  vst2q_u8(out + j, pairs);
}

void EnlargeNeon(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 32, 2);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 32)) Enlarge32Neon(a, b, j, out);
  EnlargeTail(a, b, TailStart(last, 32), count, out);
}

// p[2j - 1] + 2 p[2j] + p[2j + 1] for the 16 j from p on, as two vectors of
// 16-bit lanes: the even bytes from p and the odd ones from p and p - 1.
inline uint16x8x2_t Taps121Neon(const uint8_t* p) {
  const uint8x16x2_t at = vld2q_u8(p);
  const uint8x16_t before = vld2q_u8(p - 1).val[0];
  uint16x8x2_t sums;
  sums.val[0] = vaddq_u16(vaddl_u8(vget_low_u8(before), vget_low_u8(at.val[1])),
                          vshll_n_u8(vget_low_u8(at.val[0]), 1));
  sums.val[1] = vaddq_u16(vaddl_high_u8(before, at.val[1]), vshll_high_n_u8(at.val[0], 1));
  return sums;
}

// (top + 2 middle + bottom + 8) >> 4 of the sums along x, as 16 bytes.
inline uint8x16_t Reduce16Neon(uint16x8x2_t top, uint16x8x2_t middle, uint16x8x2_t bottom) {
  const uint16x8_t low =
      vaddq_u16(vaddq_u16(top.val[0], bottom.val[0]), vshlq_n_u16(middle.val[0], 1));
  const uint16x8_t high =
      vaddq_u16(vaddq_u16(top.val[1], bottom.val[1]), vshlq_n_u16(middle.val[1], 1));
  return vcombine_u8(vrshrn_n_u16(low, 4), vrshrn_n_u16(high, 4));
}

void ReduceNeon(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count, uint8_t* out) {
  const int64_t last = LastBlock(count, 16, 1);
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    const int64_t k = 2 * j;
    vst1q_u8(out + j, Reduce16Neon(Taps121Neon(a + k), Taps121Neon(b + k), Taps121Neon(c + k)));
  }
  ReduceTail(a, b, c, TailStart(last, 16), count, out);
}

// The most outputs of a row ReduceStripNeon takes.
constexpr int64_t kReduceStrip = 2048;

// Row by row, keeping the sums along x of each destination row's last source
// row for the next one, which shares it; `count` from 16 to kReduceStrip.
void ReduceStripNeon(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                     uint8_t* out, std::ptrdiff_t out_stride) {
  const int64_t last = LastBlock(count, 16, 1);
  // The sums along x of the last source row, 16 for the block starting at j:
  // block starts are multiples of 16 but the last one, which gets the slot after.
  uint16x8x2_t kept[kReduceStrip / 16 + 1];
  const auto slot = [&](int64_t j) -> uint16x8x2_t& {
    return kept[j == last ? last / 16 + 1 : j / 16];
  };
  for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
    slot(j) = Taps121Neon(middle - stride + 2 * j);
  }
  for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
    for (int64_t j = 0; j <= last; j = NextBlock(j, last, 16)) {
      const uint8_t* m = middle + 2 * j;
      uint16x8x2_t& top = slot(j);
      const uint16x8x2_t bottom = Taps121Neon(m + stride);
      vst1q_u8(out + j, Reduce16Neon(top, Taps121Neon(m), bottom));
      top = bottom;
    }
  }
}

// Strips of the rows down them, each with its sums along x on the stack; rows
// shorter than a block go one by one.
void ReduceRowsNeon(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows, int64_t count,
                    uint8_t* out, std::ptrdiff_t out_stride) {
  if (count < 16) {
    for (int64_t r = 0; r < rows; ++r, middle += 2 * stride, out += out_stride) {
      ReduceTail(middle - stride, middle, middle + stride, 0, count, out);
    }
    return;
  }
  for (int64_t from = 0; from < count;) {
    int64_t n = count - from < kReduceStrip ? count - from : kReduceStrip;
    if (count - from - n > 0 && count - from - n < 16) n -= 16;
    ReduceStripNeon(middle + 2 * from, stride, rows, n, out + from, out_stride);
    from += n;
  }
}

constexpr ScaleRowKernels kNeonRows{AverageNeon, Average4Neon, EnlargeNeon, ReduceNeon,
                                    ReduceRowsNeon};

}  // namespace

constinit const KernelSet kNeonKernels{
    "neon", "asimd", {NeonGrayRuns, NeonGrayWide}, &kNeonRows, nullptr};

}  // namespace zel::affine
