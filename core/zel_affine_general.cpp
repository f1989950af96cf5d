// The general pass of the affine engine: bilinear interpolation in fixed point
// for maps that mix the axes (rotations). Gray interior pixels go through the
// active kernel set (zel_kernels.h); every set gives the scalar formula's bits.
#include <algorithm>
#include <climits>
#include <cmath>

#include "zel_kernels.h"

namespace zel::affine {

namespace {

constexpr double kFractionScale = 4294967296.0;  // 2^32
// Width of the column strips a band is walked in.
constexpr int32_t kStrip = kMaxRun;
// Rows whose plans a band holds at a time: 8 KB on the stack.
constexpr int32_t kPlanRows = 256;
// Half a weight step, added to every position.
constexpr int64_t kRoundWeight = int64_t{1} << (kPositionBits - kWeightBits - 1);
// Linear entries beyond this could overflow the fixed-point walk.
constexpr double kMaxEntry = 1 << 20;
// How far inside the last pixel centre a position must be for both of its
// neighbours to exist without clamping, with room for the rounding above.
constexpr double kInteriorMargin = 1.0 / 256;

// Positions are walked in fixed point with 32 fractional bits, from an anchor
// computed in double every kAnchorEvery pixels, so the error stays far below
// what the 12-bit weights resolve.
static_assert(kPositionBits == 32, "the kernels split positions into 32-bit words");

class GeneralPass final : public RowPass {
 public:
  GeneralPass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        map_(map),
        step_x_(std::llrint(map.XX * kFractionScale)),
        step_y_(std::llrint(map.YX * kFractionScale)),
        kernels_(ActiveKernels().general),
        wide_rows_(WideRows(step_y_)),
        wide_(frame.source.channels == 1 && IsWide(frame.source.stride, frame.source.width,
                                                   frame.source.height, step_x_, step_y_)) {
    for (int32_t k = 0; k < kWideLanes; ++k) {
      const int64_t x = step_x_ * k;
      const int64_t y = step_y_ * k;
      lanes_.cell_x[k] = static_cast<int32_t>(x >> kPositionBits);
      lanes_.fraction_x[k] = static_cast<int32_t>(static_cast<uint32_t>(x));
      lanes_.cell_y[k] = static_cast<int32_t>(y >> kPositionBits);
      lanes_.fraction_y[k] = static_cast<int32_t>(static_cast<uint32_t>(y));
    }
  }

  Span ActiveRows() const override { return {0, frame_.destination.height}; }

  void Rows(int32_t y0, int32_t y1) const override { Write(y0, y1, {0, frame_.destination.width}); }

  bool SplitsRows() const override { return true; }

  void Part(int32_t y0, int32_t y1, int32_t x0, int32_t x1) const override {
    Write(y0, y1, {x0, x1});
  }

 private:
  // The pixels of a row by where their source positions fall, as spans nested
  // in one another: interior in inside.
  struct RowPlan {
    double bx = 0;  // source position of the row's x = 0
    double by = 0;
    Span inside;    // pixels whose source position is inside
    Span interior;  // those whose four neighbours are all in the source
  };

  // Writes the pixels `columns` of rows [y0, y1), kPlanRows rows at a time, so
  // that the plans take the same few kilobytes for any height of picture.
  void Write(int32_t y0, int32_t y1, Span columns) const {
    RowPlan plans[kPlanRows];
    for (int32_t first = y0; first < y1; first += kPlanRows) {
      const int32_t end = std::min(y1, first + kPlanRows);
      for (int32_t y = first; y < end; ++y) Plan(y, columns, plans[y - first]);
      WriteStrips(plans, first, end, columns);
    }
  }

  // The plan of row y, and its pixels `columns` outside the source cleared.
  void Plan(int32_t y, Span columns, RowPlan& plan) const {
    const int32_t w = frame_.source.width;
    const int32_t h = frame_.source.height;
    const int32_t n = frame_.destination.width;
    plan.bx = map_.XY * y + map_.X0;
    plan.by = map_.YY * y + map_.Y0;
    plan.inside = Intersect(InsideSpan(map_.XX, plan.bx, w, n), InsideSpan(map_.YX, plan.by, h, n));
    if (columns.first == 0 && columns.end == n) {
      ClearOutside(frame_, frame_.destination.Row(y), plan.inside);
    } else {
      ClearOutside(frame_, frame_.destination.Row(y), plan.inside, columns);
    }
    if (plan.inside.Empty()) {
      plan.inside = {};
      plan.interior = {};
      return;
    }
    plan.interior = Intersect(
        plan.inside,
        Intersect(LinearSpan(map_.XX, plan.bx, kInteriorMargin, w - 1 - kInteriorMargin, n),
                  LinearSpan(map_.YX, plan.by, kInteriorMargin, h - 1 - kInteriorMargin, n)));
    if (plan.interior.Empty()) plan.interior = {plan.inside.end, plan.inside.end};
  }

  // Column strips down the planned rows [y0, y1): the source pixels one strip
  // reads stay in the cache from one row to the next, which a whole rotated row
  // would not. Strips start at multiples of kStrip, cut to `columns`. The
  // interior gray pixels of kMaxRuns rows go to the kernels together.
  void WriteStrips(const RowPlan* plans, int32_t y0, int32_t y1, Span columns) const {
    GrayBatch batch[kMaxRuns];
    int32_t batched = 0;
    const auto flush = [&] {
      if (batched == 0) return;
      GrayRun runs[kMaxRuns];
      for (int32_t i = 0; i < batched; ++i) runs[i] = batch[i].run;
      (wide_ ? kernels_.wide : kernels_.interior)(runs, batched);
      batched = 0;
    };
    for (int32_t strip = columns.first - columns.first % kStrip; strip < columns.end;
         strip += kStrip) {
      const Span within = Intersect(columns, {strip, strip + kStrip});
      for (int32_t y = y0; y < y1; ++y) {
        const RowPlan& plan = plans[y - y0];
        const Span span = Intersect(plan.inside, within);
        if (!span.Empty() && Pixels(plan, span, frame_.destination.Row(y), batch[batched])) {
          ++batched;
        }
        if (batched == kMaxRuns) flush();
      }
      flush();
    }
  }

  static int64_t Anchor(double position) {
    return std::llrint(position * kFractionScale) + kRoundWeight;
  }

  // The position of pixel x of a row, walked from the anchor before it.
  // Anchors sit at fixed columns, so a pixel's position does not depend on how
  // the row is cut into pieces.
  void Position(const RowPlan& plan, int32_t x, int64_t& px, int64_t& py) const {
    const int32_t block = x - x % kAnchorEvery;
    px = Anchor(map_.XX * block + plan.bx) + step_x_ * (x - block);
    py = Anchor(map_.YX * block + plan.by) + step_y_ * (x - block);
  }

  // Calls write(px, py, count, out) for the pieces of `span` between anchors.
  template <typename Write>
  void Blocks(const RowPlan& plan, Span span, uint8_t* out, const Write& write) const {
    const int32_t c = frame_.source.channels;
    for (int32_t x = span.first; x < span.end;) {
      const int32_t to = std::min(x - x % kAnchorEvery + kAnchorEvery, span.end);
      int64_t px = 0;
      int64_t py = 0;
      Position(plan, x, px, py);
      write(px, py, to - x, out + int64_t{x} * c);
      x = to;
    }
  }

  // A gray run and the anchors it points to.
  struct GrayBatch {
    GrayRun run;
    int64_t anchors[2 * (kMaxRun / kAnchorEvery + 1)];
  };

  // Writes the pixels `span` of a row: the interior ones, whose neighbours
  // all exist, and the rim around them. Gray interior pixels are left to the
  // kernels: true when `gray` holds them.
  bool Pixels(const RowPlan& plan, Span span, uint8_t* out, GrayBatch& gray) const {
    const auto rim = [this](int64_t px, int64_t py, int32_t count, uint8_t* to) {
      Rim(px, py, count, to);
    };
    const Span interior = Intersect(span, plan.interior);
    if (interior.Empty()) {
      Blocks(plan, span, out, rim);
      return false;
    }
    Blocks(plan, {span.first, interior.first}, out, rim);
    Blocks(plan, {interior.end, span.end}, out, rim);
    if (frame_.source.channels == 1) {
      Gray(plan, interior, out, gray);
      return true;
    }
    Blocks(plan, interior, out, [this](int64_t px, int64_t py, int32_t count, uint8_t* to) {
      InteriorColour(px, py, count, to);
    });
    return false;
  }

  // Interior gray pixels, as one run of the kernels.
  void Gray(const RowPlan& plan, Span span, uint8_t* out, GrayBatch& gray) const {
    const int32_t first_block = span.first - span.first % kAnchorEvery;
    int32_t n = 0;
    for (int32_t block = first_block + kAnchorEvery; block < span.end; block += kAnchorEvery) {
      gray.anchors[n++] = Anchor(map_.XX * block + plan.bx);
      gray.anchors[n++] = Anchor(map_.YX * block + plan.by);
    }
    int64_t px = 0;
    int64_t py = 0;
    Position(plan, span.first, px, py);
    gray.run = {frame_.source.data,
                frame_.source.stride,
                px,
                py,
                step_x_,
                step_y_,
                span.end - span.first,
                out + span.first,
                first_block + kAnchorEvery - span.first,
                gray.anchors,
                wide_rows_,
                frame_.source.height - wide_rows_,
                frame_.source.width - kWideColumns,
                &lanes_};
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
  const GeneralKernels& kernels_;
  int32_t wide_rows_;
  // Whether the wide kernels may take this map and source.
  bool wide_;
  LaneSteps lanes_;
};

}  // namespace

bool IsWide(std::ptrdiff_t stride, int32_t width, int32_t height, int64_t step_x, int64_t step_y) {
  const int32_t rows = WideRows(step_y);
  if (WideColumns(step_x) > kWideColumns || rows > kWideMaxRows || width < kWideColumns ||
      height < rows || stride < -INT32_MAX || stride > INT32_MAX) {
    return false;
  }
  // Every offset row * stride + column within 31 bits.
  const std::ptrdiff_t magnitude = stride < 0 ? -stride : stride;
  const std::ptrdiff_t room = std::ptrdiff_t{INT32_MAX} - width;
  return magnitude <= room / (height - 1);
}

int32_t WideRows(int64_t step_y) { return WideColumns(step_y); }

int32_t WideColumns(int64_t step_x) {
  // ceil(7 * |step|) + 2, saturated far above what the kernels take.
  const uint64_t magnitude = step_x < 0 ? 0 - static_cast<uint64_t>(step_x) : step_x;
  if (magnitude > (uint64_t{1} << 40)) return INT32_MAX;
  const uint64_t span = (7 * magnitude + (uint64_t{1} << kPositionBits) - 1) >> kPositionBits;
  return static_cast<int32_t>(span) + 2;
}

std::unique_ptr<RowPass> MakeGeneralPass(const Frame& frame, const InverseMap& map) {
  if (std::fabs(map.XX) > kMaxEntry || std::fabs(map.YX) > kMaxEntry ||
      std::fabs(map.XY) > kMaxEntry || std::fabs(map.YY) > kMaxEntry) {
    return nullptr;
  }
  return std::make_unique<GeneralPass>(frame, map);
}

}  // namespace zel::affine
