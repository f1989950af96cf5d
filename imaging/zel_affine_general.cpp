// The general pass of the affine engine: bilinear interpolation in fixed point
// for maps that mix the axes (rotations).
#include <algorithm>
#include <cmath>

#include "imaging/zel_affine_paths.h"

namespace zel::affine {

namespace {

// Positions are walked in fixed point with 32 fractional bits, from an anchor
// computed in double every kAnchorEvery pixels, so the error stays far below
// what the 12-bit weights resolve.
constexpr int kFractionBits = 32;
constexpr double kFractionScale = 4294967296.0;  // 2^32
constexpr int32_t kAnchorEvery = 64;
// A position is stored with half a weight step added, so that the weight
// truncated from it is the rounded one.
constexpr int64_t kRoundWeight = int64_t{1} << (kFractionBits - kWeightBits - 1);
// Linear entries beyond this could overflow the fixed-point walk.
constexpr double kMaxEntry = 1 << 20;
// How far inside the last pixel centre a position must be for both of its
// neighbours to exist without clamping, with room for the rounding above.
constexpr double kInteriorMargin = 1.0 / 256;

inline uint8_t Bilinear(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t t,
                        uint32_t u) {
  const uint32_t top = p00 * (kWeightOne - t) + p01 * t;
  const uint32_t bottom = p10 * (kWeightOne - t) + p11 * t;
  return static_cast<uint8_t>((top * (kWeightOne - u) + bottom * u + (1u << 23)) >> 24);
}

inline int32_t Cell(int64_t position) { return static_cast<int32_t>(position >> kFractionBits); }
inline uint32_t Weight(int64_t position) {
  return static_cast<uint32_t>(position >> (kFractionBits - kWeightBits)) & (kWeightOne - 1);
}

class GeneralPass final : public RowPass {
 public:
  GeneralPass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        map_(map),
        step_x_(std::llrint(map.XX * kFractionScale)),
        step_y_(std::llrint(map.YX * kFractionScale)) {}

  Span ActiveRows() const override { return {0, frame_.destination_height}; }

  void Rows(int32_t y0, int32_t y1) const override {
    const int32_t c = frame_.channels;
    const int32_t w = frame_.source_width;
    const int32_t h = frame_.source_height;
    const int32_t n = frame_.destination_width;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.DestinationRow(y);
      const double bx = map_.XY * y + map_.X0;
      const double by = map_.YY * y + map_.Y0;
      const Span inside = Intersect(LinearSpan(map_.XX, bx, -0.5, w - 0.5, n),
                                    LinearSpan(map_.YX, by, -0.5, h - 0.5, n));
      if (inside.Empty()) {
        ClearOutside(frame_, out, 0, int64_t{n} * c);
        continue;
      }
      ClearOutside(frame_, out, 0, int64_t{inside.first} * c);
      ClearOutside(frame_, out, int64_t{inside.end} * c, int64_t{n} * c);
      const Span interior = Intersect(
          inside, Intersect(LinearSpan(map_.XX, bx, kInteriorMargin, w - 1 - kInteriorMargin, n),
                            LinearSpan(map_.YX, by, kInteriorMargin, h - 1 - kInteriorMargin, n)));
      // Anchors sit at fixed columns, so a pixel's position does not depend on
      // how the row is cut into pieces.
      for (int32_t block = inside.first - inside.first % kAnchorEvery; block < inside.end;
           block += kAnchorEvery) {
        const int64_t anchor_x = Anchor(map_.XX * block + bx);
        const int64_t anchor_y = Anchor(map_.YX * block + by);
        const int32_t from = std::max(block, inside.first);
        const int32_t to = std::min(block + kAnchorEvery, inside.end);
        int64_t px = anchor_x + step_x_ * (from - block);
        int64_t py = anchor_y + step_y_ * (from - block);
        for (int32_t x = from; x < to;) {
          // The interior needs no clamping; the rim around it does.
          const bool fast = x >= interior.first && x < interior.end;
          const int32_t stop = fast ? std::min(to, interior.end)
                                    : (x < interior.first ? std::min(to, interior.first) : to);
          const int32_t run = std::max(stop, x + 1) - x;
          if (fast) {
            Interior(px, py, run, out + int64_t{x} * c);
          } else {
            Rim(px, py, run, out + int64_t{x} * c);
          }
          px += step_x_ * run;
          py += step_y_ * run;
          x += run;
        }
      }
    }
  }

 private:
  static int64_t Anchor(double position) {
    return std::llrint(position * kFractionScale) + kRoundWeight;
  }

  void Interior(int64_t px, int64_t py, int32_t count, uint8_t* out) const {
    const std::ptrdiff_t stride = frame_.source_stride;
    if (frame_.channels == 1) {
      for (int32_t i = 0; i < count; ++i, px += step_x_, py += step_y_) {
        const uint8_t* p = frame_.SourceRow(Cell(py)) + Cell(px);
        out[i] = Bilinear(p[0], p[1], p[stride], p[stride + 1], Weight(px), Weight(py));
      }
      return;
    }
    for (int32_t i = 0; i < count; ++i, px += step_x_, py += step_y_, out += 3) {
      const uint8_t* p = frame_.SourceRow(Cell(py)) + int64_t{Cell(px)} * 3;
      const uint32_t t = Weight(px);
      const uint32_t u = Weight(py);
      for (int ch = 0; ch < 3; ++ch) {
        out[ch] = Bilinear(p[ch], p[ch + 3], p[stride + ch], p[stride + ch + 3], t, u);
      }
    }
  }

  // Pixels near the edge: neighbours beyond the source repeat its edge.
  void Rim(int64_t px, int64_t py, int32_t count, uint8_t* out) const {
    const int32_t c = frame_.channels;
    const int32_t last_x = frame_.source_width - 1;
    const int32_t last_y = frame_.source_height - 1;
    for (int32_t i = 0; i < count; ++i, px += step_x_, py += step_y_, out += c) {
      const int32_t i0 = Cell(px);
      const int32_t j0 = Cell(py);
      const int64_t x0 = int64_t{std::clamp(i0, 0, last_x)} * c;
      const int64_t x1 = int64_t{std::clamp(i0 + 1, 0, last_x)} * c;
      const uint8_t* r0 = frame_.SourceRow(std::clamp(j0, 0, last_y));
      const uint8_t* r1 = frame_.SourceRow(std::clamp(j0 + 1, 0, last_y));
      const uint32_t t = Weight(px);
      const uint32_t u = Weight(py);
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
