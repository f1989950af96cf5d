// The nearest pass of the affine engine: every destination pixel copies the
// source pixel whose unit square holds its source position.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zel_affine_paths.h"

namespace zel::affine {

namespace {

// Relative nudge towards the later pixel: far above the rounding of a position
// (about 2^-52 of it), far below the gap between a boundary and any other
// position of a map whose entries are ratios of picture sizes.
constexpr double kTie = 1.0 / 1099511627776.0;  // 2^-40

// The cell of [0, length) whose unit square holds the inside position s.
inline int32_t NearestCell(double s, int32_t length) {
  const double k = std::floor(s + 0.5 + kTie * std::max(1.0, std::fabs(s)));
  return static_cast<int32_t>(std::clamp(k, 0.0, length - 1.0));
}

// The source cell of each destination index of one axis whose position is inside.
struct AxisCells {
  Span inside;
  std::vector<int32_t> cell;  // an entry an index of `inside`
};

AxisCells BuildCells(int32_t length, int32_t source_length, double scale, double offset,
                     Outside outside, FitPart fit) {
  AxisCells axis;
  const Span inside = AlignedInside(outside, scale, offset, source_length, length);
  if (inside.Empty()) return axis;
  axis.inside = inside;
  axis.cell.resize(static_cast<std::size_t>(inside.end - inside.first));
  fit = FitOf(fit, inside, length, source_length, scale, offset);
  if (fit.length > 0) {
    // Part of a whole source onto a whole view, exact in integers: the centre
    // of view index v lies at (2v + 1) * n / 2m source pixels.
    const int64_t n = source_length;
    const int64_t m = fit.length;
    for (int32_t i = 0; i < length; ++i) {
      const int64_t v = int64_t{fit.first} + i;
      axis.cell[i] = static_cast<int32_t>(std::min<int64_t>((2 * v + 1) * n / (2 * m), n - 1));
    }
    return axis;
  }
  for (int32_t i = inside.first; i < inside.end; ++i) {
    axis.cell[i - inside.first] = NearestCell(scale * i + offset, source_length);
  }
  return axis;
}

inline void CopyPixel(const uint8_t* in, int32_t channels, uint8_t* out) {
  out[0] = in[0];
  if (channels == 3) {
    out[1] = in[1];
    out[2] = in[2];
  }
}

class NearestPass final : public RowPass {
 public:
  NearestPass(const Frame& frame, const InverseMap& map)
      : frame_(frame), map_(map), axis_aligned_(map.XY == 0.0 && map.YX == 0.0) {
    if (axis_aligned_) {
      x_ = BuildCells(frame.destination.width, frame.source.width, map.XX, map.X0, frame.outside,
                      frame.fit_x);
      y_ = BuildCells(frame.destination.height, frame.source.height, map.YY, map.Y0, frame.outside,
                      frame.fit_y);
    }
  }

  Span ActiveRows() const override {
    if (!axis_aligned_) return {0, frame_.destination.height};
    return AlignedActiveRows(frame_, x_.inside, y_.inside);
  }

  void Rows(int32_t y0, int32_t y1) const override {
    if (axis_aligned_) {
      TableRows(y0, y1);
    } else {
      MixedRows(y0, y1);
    }
  }

 private:
  void TableRows(int32_t y0, int32_t y1) const {
    const int32_t c = frame_.source.channels;
    const Span across = x_.inside;
    const std::size_t inside_bytes = static_cast<std::size_t>(across.end - across.first) * c;
    const int32_t* column = x_.cell.data();
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.destination.Row(y);
      const Span span = AlignedRowSpan(across, y_.inside, y);
      ClearOutside(frame_, out, span);
      if (span.Empty()) continue;
      out += int64_t{across.first} * c;
      const int32_t row = y_.cell[y - y_.inside.first];
      // Enlarged rows repeat: copy the row just made.
      if (y > y0 && y > y_.inside.first && y_.cell[y - 1 - y_.inside.first] == row) {
        std::memcpy(out, out - frame_.destination.stride, inside_bytes);
        continue;
      }
      const uint8_t* in = frame_.source.Row(row);
      const int32_t count = across.end - across.first;
      if (c == 1) {
        for (int32_t i = 0; i < count; ++i) out[i] = in[column[i]];
      } else {
        for (int32_t i = 0; i < count; ++i) {
          CopyPixel(in + static_cast<std::ptrdiff_t>(column[i]) * 3, 3, out + i * 3);
        }
      }
    }
  }

  // Maps that mix the axes: each pixel's position computed as written.
  void MixedRows(int32_t y0, int32_t y1) const {
    const int32_t c = frame_.source.channels;
    const int32_t w = frame_.source.width;
    const int32_t h = frame_.source.height;
    const int32_t n = frame_.destination.width;
    for (int32_t y = y0; y < y1; ++y) {
      const double bx = map_.XY * y + map_.X0;
      const double by = map_.YY * y + map_.Y0;
      const Span inside = Intersect(InsideSpan(map_.XX, bx, w, n), InsideSpan(map_.YX, by, h, n));
      uint8_t* out = frame_.destination.Row(y);
      ClearOutside(frame_, out, inside);
      if (inside.Empty()) continue;
      for (int32_t x = inside.first; x < inside.end; ++x) {
        const int32_t sx = NearestCell(map_.XX * x + bx, w);
        const int32_t sy = NearestCell(map_.YX * x + by, h);
        CopyPixel(frame_.source.Row(sy) + static_cast<std::ptrdiff_t>(sx) * c, c,
                  out + static_cast<std::ptrdiff_t>(x) * c);
      }
    }
  }

  Frame frame_;
  InverseMap map_;
  bool axis_aligned_;
  AxisCells x_;
  AxisCells y_;
};

}  // namespace

std::unique_ptr<RowPass> MakeNearestPass(const Frame& frame, const InverseMap& map) {
  return std::make_unique<NearestPass>(frame, map);
}

}  // namespace zel::affine
