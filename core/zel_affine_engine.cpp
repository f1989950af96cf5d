#include <zel/zel_affine_engine.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include <zel/zel_geometry.h>

#include <zel/zel_thread_pool.h>

#include "zel_affine_paths.h"

namespace zel::affine {

namespace {

// Below this many destination pixels a thread would cost more than it saves.
constexpr int64_t kPixelsPerThread = int64_t{1} << 18;
// Bands a thread on average, so that uneven rows (a rotation's corners) even out.
constexpr int kBandsPerThread = 4;
// Side of the square tiles a quarter turn is copied in, so that the source
// columns it reads stay in the cache.
constexpr int32_t kTile = 64;
// Offsets beyond this are not whole pixels the permutation pass handles.
constexpr double kMaxWholeOffset = 1e15;

// The bytes a view spans, from the first pixel to the end of the last row.
std::pair<uintptr_t, uintptr_t> Extent(ImageView view) {
  const auto first = reinterpret_cast<uintptr_t>(view.data);
  const std::ptrdiff_t last_row = (view.height - 1) * view.stride;
  const uintptr_t low = first + static_cast<uintptr_t>(std::min<std::ptrdiff_t>(0, last_row));
  const uintptr_t high = first + static_cast<uintptr_t>(std::max<std::ptrdiff_t>(0, last_row)) +
                         static_cast<uintptr_t>(view.RowBytes());
  return {low, high};
}

bool Overlap(ImageView a, ImageView b) {
  const auto [a_low, a_high] = Extent(a);
  const auto [b_low, b_high] = Extent(b);
  return a_low < b_high && b_low < a_high;
}

bool IsWhole(double v) { return std::fabs(v) <= kMaxWholeOffset && v == std::floor(v); }
bool IsUnit(double v) { return v == 1.0 || v == -1.0; }

// The x in [0, n) with s = a * x + b in [0, size), for a = +1 or -1.
Span WholeSpan(int64_t a, int64_t b, int64_t size, int32_t n) {
  const int64_t first = a > 0 ? -b : b - size + 1;
  const int64_t end = a > 0 ? size - b : b + 1;
  return {static_cast<int32_t>(std::clamp<int64_t>(first, 0, n)),
          static_cast<int32_t>(std::clamp<int64_t>(end, 0, n))};
}

// Copies, flips and quarter turns: every destination pixel is one source pixel.
class PermutationPass final : public RowPass {
 public:
  PermutationPass(const Frame& frame, const InverseMap& map)
      : frame_(frame),
        swapped_(map.XX == 0.0),
        xx_(static_cast<int64_t>(map.XX)),
        xy_(static_cast<int64_t>(map.XY)),
        x0_(static_cast<int64_t>(map.X0)),
        yx_(static_cast<int64_t>(map.YX)),
        yy_(static_cast<int64_t>(map.YY)),
        y0_(static_cast<int64_t>(map.Y0)) {}

  Span ActiveRows() const override {
    if (frame_.outside == Outside::kZero) return {0, frame_.destination.height};
    // Rows whose constant source coordinate is inside.
    return swapped_ ? WholeSpan(xy_, x0_, frame_.source.width, frame_.destination.height)
                    : WholeSpan(yy_, y0_, frame_.source.height, frame_.destination.height);
  }

  void Rows(int32_t y0, int32_t y1) const override {
    if (swapped_) {
      QuarterTurnRows(y0, y1);
      return;
    }
    const int32_t c = frame_.source.channels;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* out = frame_.destination.Row(y);
      const Span span = RowSpan(y);
      ClearOutside(frame_, out, span);
      if (span.Empty()) continue;
      const uint8_t* in = frame_.source.Row(yy_ * y + y0_);
      const int64_t sx = xx_ * span.first + x0_;
      if (xx_ > 0) {
        std::memcpy(out + int64_t{span.first} * c, in + sx * c,
                    static_cast<std::size_t>(span.end - span.first) * c);
      } else if (c == 1) {
        for (int32_t x = span.first; x < span.end; ++x) out[x] = in[sx - (x - span.first)];
      } else {
        for (int32_t x = span.first; x < span.end; ++x) {
          const uint8_t* p = in + (sx - (x - span.first)) * c;
          uint8_t* q = out + int64_t{x} * c;
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
        }
      }
    }
  }

 private:
  // The destination pixels of row y whose source pixel is inside (empty when none is).
  Span RowSpan(int32_t y) const {
    const int32_t n = frame_.destination.width;
    if (swapped_) {
      const int64_t sx = xy_ * y + x0_;
      if (sx < 0 || sx >= frame_.source.width) return {};
      return WholeSpan(yx_, y0_, frame_.source.height, n);
    }
    const int64_t sy = yy_ * y + y0_;
    if (sy < 0 || sy >= frame_.source.height) return {};
    return WholeSpan(xx_, x0_, frame_.source.width, n);
  }

  // Destination row y reads source column xy * y + x0, walking it with x.
  void QuarterTurnRows(int32_t y0, int32_t y1) const {
    const int32_t c = frame_.source.channels;
    const std::ptrdiff_t step = yx_ * frame_.source.stride;
    for (int32_t ty = y0; ty < y1; ty += kTile) {
      const int32_t ty_end = std::min(y1, ty + kTile);
      for (int32_t y = ty; y < ty_end; ++y) {
        ClearOutside(frame_, frame_.destination.Row(y), RowSpan(y));
      }
      for (int32_t tx = 0; tx < frame_.destination.width; tx += kTile) {
        const int32_t tx_end = std::min(frame_.destination.width, tx + kTile);
        for (int32_t y = ty; y < ty_end; ++y) {
          const Span span = Intersect(RowSpan(y), {tx, tx_end});
          if (span.Empty()) continue;
          uint8_t* out = frame_.destination.Row(y) + int64_t{span.first} * c;
          const uint8_t* in = frame_.source.Row(yx_ * span.first + y0_) + (xy_ * y + x0_) * c;
          const int32_t count = span.end - span.first;
          if (c == 1) {
            for (int32_t i = 0; i < count; ++i, in += step) out[i] = *in;
          } else {
            for (int32_t i = 0; i < count; ++i, in += step, out += 3) {
              out[0] = in[0];
              out[1] = in[1];
              out[2] = in[2];
            }
          }
        }
      }
    }
  }

  Frame frame_;
  bool swapped_;
  int64_t xx_, xy_, x0_, yx_, yy_, y0_;
};

}  // namespace

Span LinearSpan(double a, double b, double lo, double hi, int32_t n) {
  if (n <= 0) return {};
  if (a == 0.0) return b >= lo && b < hi ? Span{0, n} : Span{};
  // Both tests are false then true as x grows: "entered" the band from the
  // side a * x + b comes from, and "left" it on the other side.
  const auto entered = [&](int32_t x) {
    const double v = a * x + b;
    return a > 0 ? v >= lo : v < hi;
  };
  const auto left = [&](int32_t x) {
    const double v = a * x + b;
    return a > 0 ? v >= hi : v < lo;
  };
  // The first x in [low, high) whose test holds, or high.
  const auto search = [](const auto& test, int32_t low, int32_t high) {
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      if (test(mid)) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return low;
  };
  // The first x in [0, n) whose test holds, or n: found from where the band's
  // edge lies in exact arithmetic, in a few tests, by widening steps outward.
  const auto first_true = [n, &search](const auto& test, double edge) {
    const int32_t guess = edge > 0 ? (edge < n - 1 ? static_cast<int32_t>(edge) : n - 1) : 0;
    int32_t step = 1;
    if (test(guess)) {
      int32_t high = guess;
      while (high > 0) {
        const int32_t low = high > step ? high - step : 0;
        if (!test(low)) return search(test, low + 1, high);
        high = low;
        step *= 2;
      }
      return 0;
    }
    int32_t low = guess + 1;
    while (low < n) {
      const int32_t high = n - low > step ? low + step : n;
      if (high == n || test(high)) return search(test, low, high);
      low = high + 1;
      step *= 2;
    }
    return n;
  };
  const double near_edge = ((a > 0 ? lo : hi) - b) / a;
  const double far_edge = ((a > 0 ? hi : lo) - b) / a;
  const int32_t first = first_true(entered, near_edge);
  return {first, std::max(first, first_true(left, far_edge))};
}

Span InsideSpan(double a, double b, int32_t source_length, int32_t n) {
  return LinearSpan(a, b, -0.5, source_length - 0.5, n);
}

void ClearOutside(const Frame& frame, uint8_t* row, Span inside) {
  if (frame.outside != Outside::kZero) return;
  const int32_t c = frame.destination.channels;
  const int64_t row_bytes = frame.destination.RowBytes();
  if (inside.Empty()) {
    std::memset(row, 0, static_cast<std::size_t>(row_bytes));
    return;
  }
  std::memset(row, 0, static_cast<std::size_t>(inside.first) * c);
  const int64_t end = int64_t{inside.end} * c;
  std::memset(row + end, 0, static_cast<std::size_t>(row_bytes - end));
}

void ClearOutside(const Frame& frame, uint8_t* row, Span inside, Span piece) {
  if (frame.outside != Outside::kZero) return;
  const int32_t c = frame.destination.channels;
  const auto clear = [&](Span s) {
    if (!s.Empty()) {
      std::memset(row + int64_t{s.first} * c, 0, static_cast<std::size_t>(s.end - s.first) * c);
    }
  };
  if (inside.Empty()) {
    clear(piece);
    return;
  }
  clear(Intersect(piece, {0, inside.first}));
  clear(Intersect(piece, {inside.end, frame.destination.width}));
}

Span AlignedActiveRows(const Frame& frame, Span across, Span down) {
  if (frame.outside == Outside::kZero) return {0, frame.destination.height};
  return across.Empty() ? Span{} : down;
}

std::unique_ptr<RowPass> MakePermutationPass(const Frame& frame, const InverseMap& map) {
  const bool straight = map.XY == 0.0 && map.YX == 0.0 && IsUnit(map.XX) && IsUnit(map.YY);
  const bool swapped = map.XX == 0.0 && map.YY == 0.0 && IsUnit(map.XY) && IsUnit(map.YX);
  if ((!straight && !swapped) || !IsWhole(map.X0) || !IsWhole(map.Y0)) return nullptr;
  return std::make_unique<PermutationPass>(frame, map);
}

int BandCount(int32_t width, int32_t height) {
  const int64_t pixels = int64_t{std::max(width, 0)} * std::max(height, 0);
  const int64_t threads =
      std::min<int64_t>(ZelThreadPool::Shared().Concurrency(), pixels / kPixelsPerThread);
  if (threads <= 1) return 1;
  return static_cast<int>(std::min<int64_t>(height, threads * kBandsPerThread));
}

namespace {

// FitMap's scale and offset along one axis, written once so that IsFitAxis
// recognises FitMap's maps entry for entry.
double FitScale(int32_t source_length, int32_t length) {
  return static_cast<double>(source_length) / length;
}

double FitOffset(double scale) { return 0.5 * scale - 0.5; }

}  // namespace

FitPart FitOf(FitPart given, Span inside, int32_t length, int32_t source_length, double scale,
              double offset) {
  if (given.length > 0) return given;
  const double fit = FitScale(source_length, length);
  if (inside.first == 0 && inside.end == length && scale == fit && offset == FitOffset(fit)) {
    return {length, 0};
  }
  return {};
}

InverseMap FitMap(int32_t source_width, int32_t source_height, int32_t destination_width,
                  int32_t destination_height) {
  const double xx = FitScale(source_width, destination_width);
  const double yy = FitScale(source_height, destination_height);
  return {xx, 0.0, FitOffset(xx), 0.0, yy, FitOffset(yy)};
}

namespace {

// Calls part(i) for every i in [0, count) on the shared pool. A part that runs
// out of memory is called again on this thread once the others have ended,
// when the working memory its pass reserved is free (RowPass::Reserve): a part
// writes its pixels the same way each time, so the second call gives the same
// bytes.
void RunParts(int count, const std::function<void(int)>& part) {
  std::vector<char> done(static_cast<std::size_t>(count), 0);
  try {
    ZelThreadPool::Shared().Run(count, [&](int i) {
      try {
        part(i);
        done[i] = 1;
      } catch (const std::bad_alloc&) {
      }
    });
  } catch (const std::bad_alloc&) {
    // The pool could not start its workers; the parts run below.
  }
  for (int i = 0; i < count; ++i) {
    if (!done[i]) part(i);
  }
}

// Halvings whose footprints are two whole pixels an axis, every one within the
// source (FitMap's halving, and parts of it): the area sampler's means are then
// exact quarters of four pixels, rounded, which are the box sampler's sums bit
// for bit; its scale pass forms them faster.
bool HalvesInPairs(const Frame& frame, const InverseMap& map) {
  const auto axis = [](double scale, double offset, int32_t length, int32_t source_length) {
    return scale == 2.0 && offset >= 0.5 && offset - std::floor(offset) == 0.5 &&
           2.0 * (length - 1) + offset + 1.5 <= source_length;
  };
  return axis(map.XX, map.X0, frame.destination.width, frame.source.width) &&
         axis(map.YY, map.Y0, frame.destination.height, frame.source.height);
}

// Enlargements by whole factors that fit the source onto the destination
// (FitMap's, or a part of such a view): each area footprint lies within one
// source pixel and takes its value exactly, which is the pixel the nearest
// pass finds, in integers too, faster.
bool EnlargesWhole(const Frame& frame, const InverseMap& map) {
  const auto axis = [&frame](FitPart given, double scale, double offset, int32_t source_length,
                             int32_t length) {
    const Span inside = AlignedInside(frame.outside, scale, offset, source_length, length);
    const FitPart fit = FitOf(given, inside, length, source_length, scale, offset);
    return fit.length > 0 && fit.length % source_length == 0;
  };
  return axis(frame.fit_x, map.XX, map.X0, frame.source.width, frame.destination.width) &&
         axis(frame.fit_y, map.YY, map.Y0, frame.source.height, frame.destination.height);
}

// WarpFrame on a frame it has checked; memory running out is thrown.
WarpResult WarpOrThrow(const Frame& frame, const InverseMap& map, Sampler sampler) {
  const ImageView source = frame.source;
  const MutableImageView destination = frame.destination;
  const Outside outside = frame.outside;
  const bool axis_aligned = map.XY == 0.0 && map.YX == 0.0;
  if (outside == Outside::kClamp && (!axis_aligned || sampler == Sampler::kBox)) {
    return WarpResult::kRefused;
  }
  const int32_t c = source.channels;
  if (axis_aligned && sampler == Sampler::kBox && source.width == 1 && destination.width == 1 &&
      destination.height > 1 && source.stride == c && destination.stride == c) {
    // One column of pixels, one after the other in memory: the same sums as a
    // row of them, which the passes split into pieces, not into rows of a pixel.
    if (!(map.X0 >= -0.5 && map.X0 < 0.5)) {
      // Every position is beside the column.
      if (outside == Outside::kZero) {
        std::memset(destination.data, 0, static_cast<std::size_t>(destination.height) * c);
      }
      return WarpResult::kWritten;
    }
    return WarpOrThrow(
        Frame{{source.data, int64_t{source.height} * c, source.height, 1, c},
              {destination.data, int64_t{destination.height} * c, destination.height, 1, c},
              outside,
              {},
              {}},
        {map.YY, 0.0, map.Y0, 0.0, 1.0, 0.0}, sampler);
  }
  // A copy or flip leaves positions outside alone; clamped ones take the table passes.
  std::unique_ptr<RowPass> pass =
      outside == Outside::kClamp ? nullptr : MakePermutationPass(frame, map);
  if (!pass && (sampler == Sampler::kNearest ||
                (sampler == Sampler::kArea && axis_aligned && EnlargesWhole(frame, map)))) {
    pass = MakeNearestPass(frame, map);
  }
  if (!pass && axis_aligned) {
    pass = sampler == Sampler::kArea && !HalvesInPairs(frame, map) ? MakeAreaPass(frame, map)
                                                                   : MakeScalePass(frame, map);
  }
  if (!pass) pass = MakeGeneralPass(frame, map);
  if (!pass) return WarpResult::kRefused;

  const Span rows = pass->ActiveRows();
  const Span columns = pass->ActiveColumns(frame.destination.width);
  if (rows.Empty() || columns.Empty()) return WarpResult::kWritten;
  const int32_t count = rows.end - rows.first;
  const int32_t width = columns.end - columns.first;
  const int64_t threads = std::min<int64_t>(ZelThreadPool::Shared().Concurrency(),
                                            int64_t{width} * count / kPixelsPerThread);
  if (pass->SplitsRows() && threads > 1 && count < threads * kBandsPerThread) {
    // A few long rows: split their columns with work into pieces instead, each
    // a multiple of 64 pixels wide but the last.
    const int64_t pieces = std::min<int64_t>(threads * kBandsPerThread, (width + 63) / 64);
    const auto at = [&](int64_t p) {
      return columns.first +
             static_cast<int32_t>(std::min<int64_t>(width, (p * width / pieces + 63) / 64 * 64));
    };
    int32_t widest = 0;
    for (int64_t p = 0; p < pieces; ++p) widest = std::max(widest, at(p + 1) - at(p));
    pass->Reserve(widest);
    RunParts(static_cast<int>(pieces),
             [&](int piece) { pass->Part(rows.first, rows.end, at(piece), at(piece + 1)); });
    return WarpResult::kWritten;
  }
  pass->Reserve(0);
  // Counted as often as the source values each pixel reads.
  const int64_t weighted = std::min<int64_t>(int64_t{count} * pass->ReadsPerPixel(), INT32_MAX);
  const int bands = std::min(count, BandCount(width, static_cast<int32_t>(weighted)));
  if (bands <= 1) {
    pass->Rows(rows.first, rows.end);
    return WarpResult::kWritten;
  }
  RunParts(bands, [&](int band) {
    const auto at = [&](int64_t b) { return rows.first + static_cast<int32_t>(b * count / bands); };
    pass->Rows(at(band), at(band + 1));
  });
  return WarpResult::kWritten;
}

}  // namespace

WarpResult Warp(ImageView source, MutableImageView destination, const InverseMap& map,
                Outside outside, Sampler sampler) {
  return WarpFrame(Frame{source, destination, outside, {}, {}}, map, sampler);
}

WarpResult WarpFrame(const Frame& frame, const InverseMap& map, Sampler sampler) {
  const ImageView source = frame.source;
  const MutableImageView destination = frame.destination;
  if (source.Empty() || destination.Empty() || source.channels != destination.channels ||
      (source.channels != 1 && source.channels != 3) || Overlap(source, destination) ||
      !AllFinite({map.XX, map.XY, map.X0, map.YX, map.YY, map.Y0})) {
    return WarpResult::kRefused;
  }
  try {
    return WarpOrThrow(frame, map, sampler);
  } catch (const std::bad_alloc&) {
    return WarpResult::kOutOfMemory;
  }
}

}  // namespace zel::affine
