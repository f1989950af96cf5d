// The general pass of the affine engine: bilinear interpolation in fixed point
// for maps that mix the axes (rotations).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zel_affine_paths.h"

namespace zel::affine {

namespace {

// Positions are walked in fixed point with 32 fractional bits, from an anchor
// computed in double every kAnchorEvery pixels, so the error stays far below
// what the 12-bit weights resolve.
constexpr int kFractionBits = 32;
constexpr double kFractionScale = 4294967296.0;  // 2^32
constexpr int32_t kAnchorEvery = 64;
// Width of the column strips a band is walked in.
constexpr int32_t kStrip = 256;
// A position is stored with half a weight step added, so that the weight
// truncated from it is the rounded one.
constexpr int64_t kRoundWeight = int64_t{1} << (kFractionBits - kWeightBits - 1);
// Linear entries beyond this could overflow the fixed-point walk.
constexpr double kMaxEntry = 1 << 20;
// How far inside the last pixel centre a position must be for both of its
// neighbours to exist without clamping, with room for the rounding above.
constexpr double kInteriorMargin = 1.0 / 256;

// Linear interpolation along x in each of the two rows, narrowed to 15 bits,
// then along y. The narrowing costs less than 1/200 of a gray level and keeps
// every product within 16 x 16 bits, which the vector code below relies on.
inline int32_t AlongX(int32_t a, int32_t b, int32_t t) {
  return (a * (static_cast<int32_t>(kWeightOne) - t) + b * t + 16) >> 5;
}
inline uint8_t AlongY(int32_t top, int32_t bottom, int32_t u) {
  return static_cast<uint8_t>(
      (top * (static_cast<int32_t>(kWeightOne) - u) + bottom * u + (1 << 18)) >> 19);
}
inline uint8_t Bilinear(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t t, int32_t u) {
  return AlongY(AlongX(p00, p01, t), AlongX(p10, p11, t), u);
}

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

inline int32_t Cell(int64_t position) { return static_cast<int32_t>(position >> kFractionBits); }
inline int32_t Weight(int64_t position) {
  return static_cast<int32_t>(static_cast<uint32_t>(position) >> (kFractionBits - kWeightBits));
}

class GeneralPass final : public RowPass {
 public:
  GeneralPass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        map_(map),
        step_x_(std::llrint(map.XX * kFractionScale)),
        step_y_(std::llrint(map.YX * kFractionScale)) {}

  Span ActiveRows() const override { return {0, frame_.destination.height}; }

  void Rows(int32_t y0, int32_t y1) const override {
    const int32_t w = frame_.source.width;
    const int32_t h = frame_.source.height;
    const int32_t n = frame_.destination.width;
    std::vector<RowPlan> plans(static_cast<std::size_t>(y1 - y0));
    for (int32_t y = y0; y < y1; ++y) {
      RowPlan& plan = plans[y - y0];
      plan.bx = map_.XY * y + map_.X0;
      plan.by = map_.YY * y + map_.Y0;
      plan.inside =
          Intersect(InsideSpan(map_.XX, plan.bx, w, n), InsideSpan(map_.YX, plan.by, h, n));
      ClearOutside(frame_, frame_.destination.Row(y), plan.inside);
      if (plan.inside.Empty()) {
        plan.inside = {};
        continue;
      }
      plan.interior = Intersect(
          plan.inside,
          Intersect(LinearSpan(map_.XX, plan.bx, kInteriorMargin, w - 1 - kInteriorMargin, n),
                    LinearSpan(map_.YX, plan.by, kInteriorMargin, h - 1 - kInteriorMargin, n)));
    }
    // Column strips down the rows: the source pixels one strip reads stay in
    // the cache from one row to the next, which a whole rotated row would not.
    for (int32_t strip = 0; strip < n; strip += kStrip) {
      for (int32_t y = y0; y < y1; ++y) {
        const RowPlan& plan = plans[y - y0];
        const Span span = Intersect(plan.inside, {strip, std::min(n, strip + kStrip)});
        if (!span.Empty()) Pixels(plan, span, frame_.destination.Row(y));
      }
    }
  }

 private:
  struct RowPlan {
    double bx = 0;  // source position of the row's x = 0
    double by = 0;
    Span inside;    // pixels whose source position is inside
    Span interior;  // those whose four neighbours are all in the source
  };

  static int64_t Anchor(double position) {
    return std::llrint(position * kFractionScale) + kRoundWeight;
  }

  // Writes the pixels `span` of a row. Anchors sit at fixed columns, so a
  // pixel's position does not depend on how the row is cut into pieces.
  void Pixels(const RowPlan& plan, Span span, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    for (int32_t block = span.first - span.first % kAnchorEvery; block < span.end;
         block += kAnchorEvery) {
      const int32_t from = std::max(block, span.first);
      const int32_t to = std::min(block + kAnchorEvery, span.end);
      int64_t px = Anchor(map_.XX * block + plan.bx) + step_x_ * (from - block);
      int64_t py = Anchor(map_.YX * block + plan.by) + step_y_ * (from - block);
      for (int32_t x = from; x < to;) {
        // The interior needs no clamping; the rim around it does.
        const Span& interior = plan.interior;
        const bool fast = x >= interior.first && x < interior.end;
        const int32_t stop = fast ? std::min(to, interior.end)
                                  : (x < interior.first ? std::min(to, interior.first) : to);
        const int32_t run = std::max(stop, x + 1) - x;
        if (!fast) {
          Rim(px, py, run, out + int64_t{x} * c);
        } else if (c == 1) {
          InteriorGray(px, py, run, out + x);
        } else {
          InteriorColour(px, py, run, out + int64_t{x} * c);
        }
        px += step_x_ * run;
        py += step_y_ * run;
        x += run;
      }
    }
  }

  // Gray pixels whose four neighbours are in the source, in blocks of at most
  // kAnchorEvery: the neighbours are fetched first, then interpolated eight at
  // a time.
  void InteriorGray(int64_t px, int64_t py, int32_t count, uint8_t* out) const {
    const uint8_t* source = frame_.source.data;
    const std::ptrdiff_t stride = frame_.source.stride;
    const int64_t step_x = step_x_;
    const int64_t step_y = step_y_;
    // Each entry holds two horizontal neighbours: the left one in the low byte.
    uint16_t top[kAnchorEvery];
    uint16_t bottom[kAnchorEvery];
    const uint32_t fraction_x = static_cast<uint32_t>(px);
    const uint32_t fraction_y = static_cast<uint32_t>(py);
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* p = source + (py >> kFractionBits) * stride + (px >> kFractionBits);
      top[i] = Pair(p);
      bottom[i] = Pair(p + stride);
      px += step_x;
      py += step_y;
    }
    // The fractions are the low 32 bits of the positions, which step alone.
    const auto sx = static_cast<uint32_t>(step_x);
    const auto sy = static_cast<uint32_t>(step_y);
    int32_t i = 0;
#if defined(__SSE2__)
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
      const __m128i low = _mm_srli_epi32(f, kFractionBits - kWeightBits);
      f = _mm_add_epi32(f, four);
      const __m128i high = _mm_srli_epi32(f, kFractionBits - kWeightBits);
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
#endif
    for (; i < count; ++i) {
      const auto step = static_cast<uint32_t>(i);
      const int32_t t =
          static_cast<int32_t>((fraction_x + step * sx) >> (kFractionBits - kWeightBits));
      const int32_t u =
          static_cast<int32_t>((fraction_y + step * sy) >> (kFractionBits - kWeightBits));
      out[i] = Bilinear(top[i] & 255, top[i] >> 8, bottom[i] & 255, bottom[i] >> 8, t, u);
    }
  }

  void InteriorColour(int64_t px, int64_t py, int32_t count, uint8_t* out) const {
    const std::ptrdiff_t stride = frame_.source.stride;
    for (int32_t i = 0; i < count; ++i, px += step_x_, py += step_y_, out += 3) {
      const uint8_t* p = frame_.source.Row(Cell(py)) + int64_t{Cell(px)} * 3;
      const int32_t t = Weight(px);
      const int32_t u = Weight(py);
      for (int ch = 0; ch < 3; ++ch) {
        out[ch] = Bilinear(p[ch], p[ch + 3], p[stride + ch], p[stride + ch + 3], t, u);
      }
    }
  }

  // Pixels near the edge: neighbours beyond the source repeat its edge.
  void Rim(int64_t px, int64_t py, int32_t count, uint8_t* out) const {
    const int32_t c = frame_.source.channels;
    const int32_t last_x = frame_.source.width - 1;
    const int32_t last_y = frame_.source.height - 1;
    for (int32_t i = 0; i < count; ++i, px += step_x_, py += step_y_, out += c) {
      const int32_t i0 = Cell(px);
      const int32_t j0 = Cell(py);
      const int64_t x0 = int64_t{std::clamp(i0, 0, last_x)} * c;
      const int64_t x1 = int64_t{std::clamp(i0 + 1, 0, last_x)} * c;
      const uint8_t* r0 = frame_.source.Row(std::clamp(j0, 0, last_y));
      const uint8_t* r1 = frame_.source.Row(std::clamp(j0 + 1, 0, last_y));
      const int32_t t = Weight(px);
      const int32_t u = Weight(py);
      for (int ch = 0; ch < c; ++ch) {
        out[ch] = Bilinear(r0[x0 + ch], r0[x1 + ch], r1[x0 + ch], r1[x1 + ch], t, u);
      }
    }
  }

  Frame frame_;
  InverseMap map_;
  int64_t step_x_;
  int64_t step_y_;
};

}  // namespace

std::unique_ptr<RowPass> MakeGeneralPass(const Frame& frame, const InverseMap& map) {
  if (std::fabs(map.XX) > kMaxEntry || std::fabs(map.YX) > kMaxEntry ||
      std::fabs(map.XY) > kMaxEntry || std::fabs(map.YY) > kMaxEntry) {
    return nullptr;
  }
  return std::make_unique<GeneralPass>(frame, map);
}

}  // namespace zel::affine
