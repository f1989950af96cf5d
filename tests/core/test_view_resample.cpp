// ResampleView, the part of a zoomed and panned view on screen: the fitted
// view against the engine's fit map, parts of a view against a naive reference
// and the engine, long footprints, and the engine's clamping of positions
// outside the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include <zel/zel_affine_engine.h>
#include <zel/zel_thread_pool.h>
#include <zel/zel_view_resample.h>
#include <zel_test/gtest_names.h>

namespace {

struct Extent {
  int width;
  int height;
};
struct Index {
  int x;
  int y;
};
struct Position {
  double x;
  double y;
};

// A packed picture whose every pixel differs from its neighbours.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint8_t> bytes;

  Pixels(int w, int h, int c) : width(w), height(h), channels(c), bytes(std::size_t(w) * h * c) {
    uint32_t state = 7;
    for (uint8_t& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = uint8_t(state >> 24);
    }
  }
  zel::ImageView View() const {
    return {bytes.data(), std::ptrdiff_t(width) * channels, width, height, channels};
  }
  zel::MutableImageView View() {
    return {bytes.data(), std::ptrdiff_t(width) * channels, width, height, channels};
  }
};

// The mean over the footprint [s + 1/2 - w/2, s + 1/2 + w/2) of each axis, in
// double precision, the ends folded into the end pixels.
double NaiveArea(const Pixels& in, int c, double sx, double wx, double sy, double wy) {
  const auto weights = [](double s, double w, int n) {
    std::vector<double> out(std::size_t(n), 0.0);
    const double lo = s + 0.5 - w / 2;
    const double hi = lo + w;
    for (int k = 0; k < n; ++k) {
      const double left = k == 0 ? lo : std::max(lo, double(k));
      const double right = k == n - 1 ? hi : std::min(hi, k + 1.0);
      out[k] = std::max(0.0, right - left) / w;
    }
    return out;
  };
  const std::vector<double> x = weights(sx, wx, in.width);
  const std::vector<double> y = weights(sy, wy, in.height);
  double sum = 0;
  for (int j = 0; j < in.height; ++j) {
    if (y[j] == 0) continue;
    for (int i = 0; i < in.width; ++i) {
      if (x[i] != 0)
        sum += x[i] * y[j] * in.bytes[(std::size_t(j) * in.width + i) * in.channels + c];
    }
  }
  return sum;
}

struct FitRow {
  const char* name;
  Extent source;
  Extent view;
  int channels;
  bool area;
};
void PrintTo(const FitRow& row, std::ostream* out) { *out << row.name; }

struct FitPartRow {
  const char* name;
  Extent source;
  Extent view;
  bool area;
};
void PrintTo(const FitPartRow& row, std::ostream* out) { *out << row.name; }

struct ViewPartRow {
  const char* name;
  double scale;     // source pixels a view pixel
  Position offset;  // source position of view index 0
  Index first;      // the part's first view index
  int channels;
};
void PrintTo(const ViewPartRow& row, std::ostream* out) { *out << row.name; }

struct ClampRow {
  const char* name;
  double scale;
  Position origin;  // source position of destination (0, 0)
  bool area;
};
void PrintTo(const ClampRow& row, std::ostream* out) { *out << row.name; }

}  // namespace

class FitIsTheEngines : public testing::TestWithParam<FitRow> {};

// The fitted view is the engine's pass on the fit map, byte for byte, with one
// thread and with all.
TEST_P(FitIsTheEngines, OneThreadAndAll) {
  const auto [name, source, view, channels, area] = GetParam();
  const Pixels in(source.width, source.height, channels);
  Pixels expected(view.width, view.height, channels);
  zel::affine::Warp(in.View(), expected.View(),
                    zel::affine::FitMap(source.width, source.height, view.width, view.height),
                    zel::affine::Outside::kZero,
                    area ? zel::affine::Sampler::kArea : zel::affine::Sampler::kNearest);
  for (const int threads : {1, 0}) {
    ZelThreadPool::Shared().SetConcurrency(threads);
    Pixels out(view.width, view.height, channels);
    zel::ResampleView(in.View(), out.View(), zel::FitAxis(source.width, view.width),
                      zel::FitAxis(source.height, view.height),
                      area ? zel::ViewSampler::kArea : zel::ViewSampler::kNearest);
    EXPECT_TRUE(out.bytes == expected.bytes) << (threads == 1 ? "one thread" : "all threads");
  }
  ZelThreadPool::Shared().SetConcurrency(0);
}

INSTANTIATE_TEST_SUITE_P(
    ViewResample, FitIsTheEngines,
    testing::Values(FitRow{"reduced, gray", {1024, 960}, {529, 496}, 1, true},
                    FitRow{"reduced, colour", {640, 480}, {333, 250}, 3, true},
                    FitRow{"reduced a little, gray", {512, 480}, {509, 477}, 1, true},
                    FitRow{"reduced a little, colour", {300, 200}, {251, 190}, 3, true},
                    FitRow{"reduced, odd ratios", {997, 13}, {61, 7}, 1, true},
                    FitRow{"one column", {1, 5000}, {1, 97}, 1, true},
                    FitRow{"one row", {5000, 1}, {97, 1}, 3, true},
                    FitRow{"enlarged", {512, 480}, {529, 496}, 1, false},
                    FitRow{"enlarged, colour", {3, 7}, {43, 100}, 3, false},
                    FitRow{"reduced one way", {50, 300}, {100, 200}, 1, false}),
    zel_test::RowName());

class FitPartIsTheWhole : public testing::TestWithParam<FitPartRow> {};

// Any rectangle of a fitted view has the bytes of the whole view there, so a
// view drawn in pieces shows no seam.
TEST_P(FitPartIsTheWhole, NoSeam) {
  const auto [name, source, view, area] = GetParam();
  const zel::ViewSampler sampler = area ? zel::ViewSampler::kArea : zel::ViewSampler::kNearest;
  const Pixels in(source.width, source.height, 1);
  Pixels whole(view.width, view.height, 1);
  const zel::ViewAxis x = zel::FitAxis(source.width, view.width);
  const zel::ViewAxis y = zel::FitAxis(source.height, view.height);
  zel::ResampleView(in.View(), whole.View(), x, y, sampler);
  for (const Index first : {Index{1, 1}, Index{37, 101}, Index{view.width - 40, 0}}) {
    Pixels part(40, 23, 1);
    zel::ViewAxis px = x;
    zel::ViewAxis py = y;
    px.first = first.x;
    py.first = first.y;
    zel::ResampleView(in.View(), part.View(), px, py, sampler);
    for (int j = 0; j < part.height; ++j) {
      for (int i = 0; i < part.width; ++i) {
        ASSERT_EQ(int(part.bytes[std::size_t(j) * part.width + i]),
                  int(whole.bytes[std::size_t(first.y + j) * whole.width + first.x + i]))
            << "part at (" << first.x << ", " << first.y << "), pixel (" << i << ", " << j << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ViewResample, FitPartIsTheWhole,
                         testing::Values(FitPartRow{"reduced", {997, 613}, {331, 203}, true},
                                         FitPartRow{
                                             "reduced a little", {512, 480}, {509, 477}, true},
                                         FitPartRow{"enlarged", {61, 37}, {500, 301}, false}),
                         zel_test::RowName());

class ViewPart : public testing::TestWithParam<ViewPartRow> {};

// A part of a zoomed view: nearest pixels exactly, area means within rounding of
// a naive double-precision mean, and the engine's bytes for the same map.
TEST_P(ViewPart, NaiveAndEngine) {
  const auto [name, scale, offset, first, channels] = GetParam();
  const Pixels in(97, 61, channels);
  const int w = 23;
  const int h = 11;
  const bool area = scale > 1.0;
  zel::ViewAxis x{scale, offset.x, 0, first.x};
  zel::ViewAxis y{scale, offset.y, 0, first.y};
  Pixels out(w, h, channels);
  zel::ResampleView(in.View(), out.View(), x, y,
                    area ? zel::ViewSampler::kArea : zel::ViewSampler::kNearest);
  // The engine draws the same part when the map starts at the part.
  const zel::affine::InverseMap map{scale, 0,     scale * first.x + offset.x,
                                    0,     scale, scale * first.y + offset.y};
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const double sx = scale * (first.x + i) + offset.x;
      const double sy = scale * (first.y + j) + offset.y;
      for (int c = 0; c < channels; ++c) {
        const int got = out.bytes[(std::size_t(j) * w + i) * channels + c];
        if (area) {
          const double mean = NaiveArea(in, c, sx, scale, sy, scale);
          ASSERT_LE(std::abs(got - mean), 0.5 + 1e-3)
              << "(" << i << ", " << j << "): " << got << " for " << mean;
        } else {
          const int kx = std::clamp(int(std::floor(sx + 0.5)), 0, in.width - 1);
          const int ky = std::clamp(int(std::floor(sy + 0.5)), 0, in.height - 1);
          ASSERT_EQ(got, int(in.bytes[(std::size_t(ky) * in.width + kx) * channels + c]))
              << "(" << i << ", " << j << ")";
        }
      }
    }
  }
  Pixels engine(w, h, channels);
  zel::affine::Warp(in.View(), engine.View(), map, zel::affine::Outside::kZero,
                    area ? zel::affine::Sampler::kArea : zel::affine::Sampler::kNearest);
  // Compared where every footprint lies inside the source (the engine clears the rest).
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const double sx = map.XX * i + map.X0;
      const double sy = map.YY * j + map.Y0;
      if (sx < 0 || sy < 0 || sx > in.width - 1 || sy > in.height - 1) continue;
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = (std::size_t(j) * w + i) * channels + c;
        ASSERT_EQ(int(out.bytes[at]), int(engine.bytes[at])) << "(" << i << ", " << j << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ViewResample, ViewPart,
    testing::Values(ViewPartRow{"zoomed out 3.3 times", 3.3, {1.15, 1.15}, {0, 0}, 1},
                    ViewPartRow{"zoomed out, a part further on", 2.5, {-7.25, 3}, {40, 17}, 3},
                    ViewPartRow{"zoomed out a little", 1.25, {0.125, -0.4}, {5, 5}, 1},
                    ViewPartRow{"zoomed in 4 times", 0.25, {-0.375, -0.375}, {100, 30}, 1},
                    ViewPartRow{"zoomed in 1.7 times", 1 / 1.7, {10.2, 4.9}, {3, 2}, 3}),
    zel_test::RowName());

// Footprints of thousands of pixels along a row and down a column: means
// within rounding of the exact ones, however long the footprint.
TEST(ViewResample, LongFootprints) {
  for (const Extent source : {Extent{300001, 3}, Extent{2, 200003}, Extent{1000, 1}}) {
    const Pixels in(source.width, source.height, 1);
    const Extent view{std::min(source.width, 53), std::min(source.height, 41)};
    Pixels out(view.width, view.height, 1);
    const zel::ViewAxis x = zel::FitAxis(source.width, view.width);
    const zel::ViewAxis y = zel::FitAxis(source.height, view.height);
    zel::ResampleView(in.View(), out.View(), x, y, zel::ViewSampler::kArea);
    for (int j = 0; j < view.height; ++j) {
      for (int i = 0; i < view.width; ++i) {
        const double mean =
            NaiveArea(in, 0, x.scale * i + x.offset, x.scale, y.scale * j + y.offset, y.scale);
        const int got = out.bytes[std::size_t(j) * view.width + i];
        ASSERT_LE(std::abs(got - mean), 0.5 + 1e-3)
            << source.width << " x " << source.height << " at (" << i << ", " << j << "): " << got
            << " for " << mean;
      }
    }
  }
}

class EngineClampsOutside : public testing::TestWithParam<ClampRow> {};

// With Outside::kClamp every destination pixel is written: a position outside
// takes the nearest end pixel, a footprint past an end folds into it.
TEST_P(EngineClampsOutside, EveryPixelWritten) {
  const auto [name, scale, origin, area] = GetParam();
  const Pixels in(29, 17, 1);
  Pixels out(31, 19, 1);
  std::fill(out.bytes.begin(), out.bytes.end(), uint8_t{0});
  const zel::affine::InverseMap map{scale, 0, origin.x, 0, scale, origin.y};
  zel::affine::Warp(in.View(), out.View(), map, zel::affine::Outside::kClamp,
                    area ? zel::affine::Sampler::kArea : zel::affine::Sampler::kNearest);
  for (int j = 0; j < out.height; ++j) {
    for (int i = 0; i < out.width; ++i) {
      const double sx = scale * i + origin.x;
      const double sy = scale * j + origin.y;
      const int got = out.bytes[std::size_t(j) * out.width + i];
      if (area) {
        const double mean = NaiveArea(in, 0, sx, scale, sy, scale);
        ASSERT_LE(std::abs(got - mean), 0.5 + 1e-3)
            << "(" << i << ", " << j << "): " << got << " for " << mean;
      } else {
        const int kx = std::clamp(int(std::floor(sx + 0.5)), 0, in.width - 1);
        const int ky = std::clamp(int(std::floor(sy + 0.5)), 0, in.height - 1);
        ASSERT_EQ(got, int(in.bytes[std::size_t(ky) * in.width + kx]))
            << "(" << i << ", " << j << ")";
      }
    }
  }
  // Only the nearest and area passes clamp, and only on axis-aligned maps: the
  // others write nothing rather than leave the edge to another rule.
  Pixels untouched(31, 19, 1);
  std::fill(untouched.bytes.begin(), untouched.bytes.end(), uint8_t{77});
  const std::vector<uint8_t> before = untouched.bytes;
  zel::affine::Warp(in.View(), untouched.View(), map, zel::affine::Outside::kClamp,
                    zel::affine::Sampler::kBox);
  zel::affine::Warp(in.View(), untouched.View(), {0.8, -0.6, 3.0, 0.6, 0.8, -2.0},
                    zel::affine::Outside::kClamp, zel::affine::Sampler::kNearest);
  EXPECT_TRUE(untouched.bytes == before);
}

INSTANTIATE_TEST_SUITE_P(
    ViewResample, EngineClampsOutside,
    testing::Values(ClampRow{"nearest, enlarged, before the source", 0.25, {-6.3, -3.1}, false},
                    ClampRow{"nearest, reduced, past the source", 2.0, {20.2, 9.7}, false},
                    ClampRow{"nearest, whole pixels", 1.0, {-5, 8}, false},
                    ClampRow{"area, before the source", 1.7, {-9.4, -4.2}, true},
                    ClampRow{"area, past the source", 3.0, {15.5, 2.5}, true}),
    zel_test::RowName());
