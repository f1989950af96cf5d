// zel::Resize, Rotate, Warp, Zoom and Shift: Resize against a plain
// double-precision reference, quarter turns against transposes and flips, the
// calls ZelAffine also has against ZelAffine byte for byte, views (padded rows
// included) against images, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_affine_engine.h>
#include <zel/zel_transform.h>

#include "zel_kernels.h"

namespace {

using zel::ErrorCode;
using zel::Interpolation;

// A deterministic picture with a ramp and noise, different in every channel.
ZelImage Noisy(int32_t width, int32_t height, int32_t color_mode, uint32_t seed = 1) {
  // value() throws if Blank refuses, so callers must pass a size and mode that can be made.
  ZelImage image = ZelImage::Blank(width, height, color_mode).value();
  uint32_t state = seed;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < width * image.Channels(); ++x) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same picture on
      // every machine. The state runs on from row to row, so rows get different noise.
      state = state * 1664525u + 1013904223u;
      // x counts bytes, not pixels, which is what sets the channels of one pixel apart. The top
      // six bits of the state add 0 to 63: byte 10 of row 4 is (30 + 20) / 2 = 25 plus that noise.
      // Sums above 255 wrap in the cast.
      row[x] = static_cast<uint8_t>((x * 3 + y * 5) / 2 + (state >> 26));
    }
  }
  return image;
}

// Empty when both hold the same picture, else where they first differ.
std::string Difference(const ZelImage& a, const ZelImage& b) {
  // The formats must agree first, because the loops below index both pictures with the sizes of a.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.ColorMode() != b.ColorMode() ||
      a.BitDepth() != b.BitDepth()) {
    return "format " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " mode " +
           std::to_string(a.ColorMode()) + " depth " + std::to_string(a.BitDepth()) + " vs " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " mode " +
           std::to_string(b.ColorMode()) + " depth " + std::to_string(b.BitDepth());
  }
  // Counts the pixel bytes of a row only, so bytes between rows are never compared.
  const int32_t bytes = a.Width() * a.Channels();
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t i = 0; i < bytes; ++i) {
      if (a.Row(y)[i] != b.Row(y)[i]) {
        return "byte " + std::to_string(i) + " of row " + std::to_string(y) + ": " +
               std::to_string(a.Row(y)[i]) + " vs " + std::to_string(b.Row(y)[i]);
      }
    }
  }
  return {};
}

// The source pixels one destination index of a resized axis reads, with weights.
std::vector<std::pair<int32_t, double>> AxisWeights(int32_t source, int32_t destination, int32_t i,
                                                    Interpolation interpolation) {
  // Source pixels per destination pixel: above 1 the axis shrinks, below 1 it grows.
  const double scale = static_cast<double>(source) / destination;
  // From 100 pixels to 30, index 0 reads 1 * 100 / 60 = 1 and index 29 reads 59 * 100 / 60 = 98.
  // Integer division leaves no rounding to disagree about when a centre falls on a pixel border,
  // and 64 bits keep the product from overflowing.
  if (interpolation == Interpolation::kNearest) {
    // The pixel under the centre of the destination pixel, in integers.
    return {{static_cast<int32_t>((int64_t{2} * i + 1) * source / (int64_t{2} * destination)), 1}};
  }
  // The comparison is strict, so an unchanged size goes to the footprint branch below, where each
  // footprint is exactly one pixel of weight 1. Linear reduction also goes there and so equals the
  // area mean.
  if (scale < 1.0 && interpolation == Interpolation::kLinear) {
    // Enlarging: bilinear between the two nearest pixels, the edges repeated.
    const double position = (i + 0.5) * scale - 0.5;
    // floor, not a cast, because the position is negative at the first edge. From 31 pixels to 62,
    // index 0 lies at 0.5 * 0.5 - 0.5 = -0.25, so left is -1 and f is 0.75.
    const double left = std::floor(position);
    const double f = position - left;
    // Brings a neighbour outside the source back to the edge pixel. In the example above, -1
    // becomes 0, so pixel 0 is listed twice with weights 0.25 and 0.75 and still counts as 1 in
    // all.
    const auto clamp = [source](double k) {
      return static_cast<int32_t>(std::min<double>(std::max(k, 0.0), source - 1));
    };
    return {{clamp(left), 1 - f}, {clamp(left + 1), f}};
  }
  // Reducing, or the area sampler: the mean over the footprint
  // [i * scale, (i + 1) * scale), which lies within one or two pixels when enlarging.
  const double low = i * scale;
  // From 100 pixels to 30, index 1 covers 3.33 to 6.67: pixels 3 and 6 by two thirds each, 4 and 5
  // wholly. Divided by the scale of 3.33, the weights are 0.2, 0.3, 0.3 and 0.2.
  const double high = (i + 1) * scale;
  std::vector<std::pair<int32_t, double>> weights;
  // Starts at the pixel that holds the low end. The test against source stops the last footprint
  // from reading past the axis if high is rounded up.
  for (int32_t k = static_cast<int32_t>(low); k < source && k < high; ++k) {
    const double overlap = std::min<double>(k + 1, high) - std::max<double>(k, low);
    // Dividing by the footprint's length makes the weights add up to 1, and an empty overlap
    // caused by rounding is left out.
    if (overlap > 0) weights.emplace_back(k, overlap / scale);
  }
  return weights;
}

// Works out each destination pixel on its own as a double sum over the rows and columns
// AxisWeights lists. The weight of a source pixel is the product of its two axis weights, so the
// axes may use different branches, one shrinking while the other grows.
ZelImage ReferenceResize(const ZelImage& source, int32_t width, int32_t height,
                         Interpolation interpolation) {
  ZelImage out = ZelImage::Blank(width, height, source.ColorMode()).value();
  const int32_t c = source.Channels();
  for (int32_t y = 0; y < height; ++y) {
    const auto down = AxisWeights(source.Height(), height, y, interpolation);
    for (int32_t x = 0; x < width; ++x) {
      const auto across = AxisWeights(source.Width(), width, x, interpolation);
      for (int32_t ch = 0; ch < c; ++ch) {
        double sum = 0;
        for (const auto& [sy, wy] : down) {
          for (const auto& [sx, wx] : across) sum += wy * wx * source.Row(sy)[sx * c + ch];
        }
        // Rounds once, at the very end. The weights are not negative and add up to 1, so the sum
        // stays within 0 to 255 and the cast cannot wrap.
        out.Row(y)[x * c + ch] = static_cast<uint8_t>(std::lround(sum));
      }
    }
  }
  return out;
}

// One size change. The name becomes part of a test name, where GoogleTest takes only letters,
// digits and underscores.
struct ResizeCase {
  const char* name;
  int32_t source_width, source_height, width, height;
};

class ResizeTest : public ::testing::TestWithParam<std::tuple<ResizeCase, Interpolation, int32_t>> {
};

TEST_P(ResizeTest, MatchesThePlainReference) {
  const auto& [size, interpolation, mode] = GetParam();
  const ZelImage source = Noisy(size.source_width, size.source_height, mode);
  const zel::Result<ZelImage> resized = zel::Resize(source, size.width, size.height, interpolation);
  ASSERT_TRUE(resized) << resized.error().Message();
  // Size and mode are asserted before the loops, which index both pictures by the size asked for.
  ASSERT_EQ(resized->Width(), size.width);
  ASSERT_EQ(resized->Height(), size.height);
  ASSERT_EQ(resized->ColorMode(), mode);
  EXPECT_EQ(resized->BitDepth(), mode == ZelImage::kColor ? 24 : 8);
  const ZelImage expected = ReferenceResize(source, size.width, size.height, interpolation);
  // The fixed-point and single-precision sums are within one level of the
  // exact mean; the nearest pixel is exact.
  const int tolerance = interpolation == Interpolation::kNearest ? 0 : 1;
  const int32_t bytes = size.width * resized->Channels();
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t i = 0; i < bytes; ++i) {
      // The bytes are promoted to int before the subtraction, so the difference can be negative
      // and abs sees its true size.
      ASSERT_LE(std::abs(resized->Row(y)[i] - expected.Row(y)[i]), tolerance)
          << "byte " << i << " of row " << y;
    }
  }
}

// Chosen to reach the different branches of AxisWeights: whole and fractional ratios both ways, an
// axis that shrinks beside one that grows (40 to 9 and 6 to 19), a single source pixel whose two
// neighbours are both clamped to it, and a footprint as long as the whole axis.
const ResizeCase kResizeCases[] = {
    {"half", 64, 48, 32, 24},          {"three_tenths", 100, 70, 30, 21},
    {"twice", 31, 24, 62, 48},         {"odd_reduction", 97, 61, 13, 7},
    {"odd_enlargement", 7, 5, 23, 17}, {"reduce_x_enlarge_y", 40, 6, 9, 19},
    {"one_pixel_up", 1, 1, 5, 3},      {"to_one_pixel", 33, 9, 1, 1},
    {"same_size", 17, 11, 17, 11},
};

std::string ResizeName(const ::testing::TestParamInfo<ResizeTest::ParamType>& info) {
  // Indexed by the integer value of the Interpolation, so the order here has to follow the
  // enumerators.
  const char* const samplers[] = {"linear", "area", "nearest"};
  return std::string(std::get<0>(info.param).name) + "_" +
         samplers[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param) == ZelImage::kColor ? "_colour" : "_gray");
}

// Nine sizes, three samplers and two colour modes make 54 tests.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizeTest,
                         ::testing::Combine(::testing::ValuesIn(kResizeCases),
                                            ::testing::Values(Interpolation::kLinear,
                                                              Interpolation::kArea,
                                                              Interpolation::kNearest),
                                            ::testing::Values(ZelImage::kGray, ZelImage::kColor)),
                         ResizeName);

// A halving whose boxes cover two pixels an axis (FitMap's, and others with
// an offset of a half), reaching past the ends or not: every kernel set gives
// the reference set's bytes, which are the tables'.
TEST(ResizeTest, HalvingsGiveTheSameBytesWithEveryKernelSet) {
  // KernelSets sets count to the length of the array it returns. Entry 0 is the reference the
  // others are compared with.
  int count = 0;
  const zel::affine::KernelSet* const* sets = zel::affine::KernelSets(count);
  // The map leads from destination to source. In the third case source x is 2 * x - 3.5, which
  // runs from -3.5 to 54.5 over 30 columns and so leaves the 41-pixel source at both ends. The
  // last case has a factor of -2 and reads its rows from right to left.
  const struct {
    int32_t width, height, channels, out_width, out_height;
    zel::affine::InverseMap map;
  } cases[] = {
      {64, 48, 1, 32, 24, zel::affine::FitMap(64, 48, 32, 24)},
      {130, 66, 3, 65, 33, zel::affine::FitMap(130, 66, 65, 33)},
      {41, 30, 1, 30, 20, {2, 0, -3.5, 0, 2, 1.5}},
      {40, 31, 3, 25, 19, {2, 0, 0.5, 0, 2, -0.5}},
      {9, 7, 1, 6, 5, {-2, 0, 9.5, 0, 2, -1.5}},
  };
  for (const auto& k : cases) {
    const ZelImage source = Noisy(k.width, k.height, k.channels == 3 ? 1 : 0, 7);
    const auto run = [&](const zel::affine::KernelSet* kernels) {
      // The choice of kernels outlasts this call, so run undoes it with nullptr before returning.
      // Otherwise later warps would go on using the set tested last.
      zel::affine::ForceKernels(kernels);
      // Filled with 99 and not 0, so that a set which leaves an outside pixel alone differs from
      // one that writes the zero asked for.
      ZelImage out = ZelImage::Blank(k.out_width, k.out_height, source.ColorMode(), 99).value();
      zel::affine::Warp(source.View(), out.View(), k.map, zel::affine::Outside::kZero);
      zel::affine::ForceKernels(nullptr);
      return out;
    };
    const ZelImage expected = run(sets[0]);
    for (int i = 1; i < count; ++i) {
      // A set this processor cannot run is passed over.
      if (!zel::affine::IsSupported(*sets[i])) continue;
      EXPECT_EQ(Difference(run(sets[i]), expected), "")
          << sets[i]->name << ", " << k.width << "x" << k.height << " X0 " << k.map.X0;
    }
  }
}

// The area sampler's halvings in two-by-two pixels take the scale pass, with
// the bytes of the area pass: the same map into a picture one pixel larger,
// whose last footprints reach past the source, takes the area pass.
TEST(ResizeTest, AreaHalvingsInPairsKeepTheAreaPassBytes) {
  const struct {
    int32_t width, height, mode;
    double x0, y0;
  } cases[] = {
      {64, 48, ZelImage::kGray, 0.5, 0.5},   // FitMap's halving
      {66, 50, ZelImage::kColor, 0.5, 0.5},  // FitMap's, colour
      {80, 60, ZelImage::kGray, 10.5, 4.5},  // a part of a halved view
      {81, 61, ZelImage::kColor, 3.5, 0.5},
  };
  for (const auto& k : cases) {
    const ZelImage source = Noisy(k.width, k.height, k.mode, 3);
    // The last column whose pair of pixels still lies in the source. With a width of 80 and x0 of
    // 10.5, (80 - 10.5 - 1.5) / 2 + 1 gives 35 columns. Column 34 lies at 78.5, between pixels 78
    // and 79, while column 35 would lie at 80.5, past the end.
    const int32_t w = static_cast<int32_t>((k.width - k.x0 - 1.5) / 2) + 1;
    const int32_t h = static_cast<int32_t>((k.height - k.y0 - 1.5) / 2) + 1;
    const zel::affine::InverseMap map{2, 0, k.x0, 0, 2, k.y0};
    ZelImage fast = ZelImage::Blank(w, h, k.mode).value();
    // One more column and row than fit, which is what sends the same map through the other pass.
    ZelImage wider = ZelImage::Blank(w + 1, h + 1, k.mode).value();
    for (ZelImage* out : {&fast, &wider}) {
      ASSERT_EQ(zel::affine::Warp(source.View(), out->View(), map, zel::affine::Outside::kZero,
                                  zel::affine::Sampler::kArea),
                zel::affine::WarpResult::kWritten);
    }
    for (int32_t y = 0; y < h; ++y) {
      // Compares only the w columns and h rows both pictures share. The extra column and row,
      // which reach past the source, have no counterpart in fast.
      ASSERT_EQ(
          std::memcmp(fast.Row(y), wider.Row(y), static_cast<std::size_t>(w) * fast.Channels()), 0)
          << "row " << y << " of " << k.width << "x" << k.height;
    }
  }
}

// Area enlargements by whole factors repeat every pixel exactly: each
// footprint lies within one source pixel.
TEST(ResizeTest, AreaEnlargementsByWholeFactorsRepeatPixels) {
  // kx and ky are the factors across and down. A factor of 1 leaves that axis as it is while the
  // other grows.
  const struct {
    int32_t width, height, mode, kx, ky;
  } cases[] = {
      {31, 24, ZelImage::kGray, 2, 2}, {17, 9, ZelImage::kColor, 3, 3},
      {13, 11, ZelImage::kGray, 1, 4}, {5, 7, ZelImage::kColor, 5, 1},
      {1, 1, ZelImage::kGray, 7, 3},
  };
  for (const auto& k : cases) {
    const ZelImage source = Noisy(k.width, k.height, k.mode, 5);
    const ZelImage big =
        zel::Resize(source, k.width * k.kx, k.height * k.ky, Interpolation::kArea).value();
    const int32_t c = source.Channels();
    for (int32_t y = 0; y < big.Height(); ++y) {
      for (int32_t x = 0; x < big.Width(); ++x) {
        // The division has to come before the multiplication by c: with kx of 3 in colour, x of 7
        // belongs to source pixel 2, which starts at byte 6.
        ASSERT_EQ(std::memcmp(big.Row(y) + x * c, source.Row(y / k.ky) + x / k.kx * c,
                              static_cast<std::size_t>(c)),
                  0)
            << x << "," << y << " of " << k.width << "x" << k.height << " times " << k.kx << ","
            << k.ky;
      }
    }
  }
}

// Quarter and half turns are exact: transposes and flips of the source.
TEST(RotateTest, QuarterAndHalfTurnsAboutTheCentreAreExact) {
  for (const int32_t mode : {ZelImage::kGray, ZelImage::kColor}) {
    // The centre of 8 pixels lies between two of them, at 3.5, and that of 9 on a pixel, at 4.
    // Both must map pixels onto pixels.
    for (const int32_t n : {8, 9}) {
      const ZelImage square = Noisy(n, n, mode);
      const int32_t c = square.Channels();
      const ZelImage quarter = zel::Rotate(square, 90).value();
      const ZelImage back = zel::Rotate(square, -90).value();
      const ZelImage half = zel::Rotate(square, 180).value();
      for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) {
          for (int32_t ch = 0; ch < c; ++ch) {
            // Counter-clockwise on the screen: the right column becomes the top row.
            ASSERT_EQ(quarter.Row(y)[x * c + ch], square.Row(x)[(n - 1 - y) * c + ch]);
            // Clockwise: the left column, read from the bottom up, becomes the top row.
            ASSERT_EQ(back.Row(y)[x * c + ch], square.Row(n - 1 - x)[y * c + ch]);
            ASSERT_EQ(half.Row(y)[x * c + ch], square.Row(n - 1 - y)[(n - 1 - x) * c + ch]);
          }
        }
      }
    }
  }
}

TEST(RotateTest, OutputSizeCentresTheSource) {
  const int32_t w = 12;
  const int32_t h = 7;
  const ZelImage source = Noisy(w, h, ZelImage::kGray);
  // A quarter turn into the turned size keeps every pixel.
  const ZelImage turned = zel::Rotate(source, 90, h, w).value();
  ASSERT_EQ(turned.Width(), h);
  ASSERT_EQ(turned.Height(), w);
  for (int32_t y = 0; y < w; ++y) {
    for (int32_t x = 0; x < h; ++x) ASSERT_EQ(turned.Row(y)[x], source.Row(x)[w - 1 - y]);
  }
  // No turn into a smaller and a larger picture: a centred crop, a centred frame.
  const ZelImage crop = zel::Rotate(source, 0, w - 4, h - 2).value();
  // Four columns and two rows fewer take 2 columns and 1 row off each side, hence the offsets.
  for (int32_t y = 0; y < h - 2; ++y) {
    for (int32_t x = 0; x < w - 4; ++x) ASSERT_EQ(crop.Row(y)[x], source.Row(y + 1)[x + 2]);
  }
  // A full turn must be as exact as no turn. Six more columns and four more rows leave a frame of
  // 3 and 2 on each side, which holds zeros.
  const ZelImage framed = zel::Rotate(source, 360, w + 6, h + 4).value();
  for (int32_t y = 0; y < h + 4; ++y) {
    for (int32_t x = 0; x < w + 6; ++x) {
      const bool inside = x >= 3 && x < w + 3 && y >= 2 && y < h + 2;
      ASSERT_EQ(framed.Row(y)[x], inside ? source.Row(y - 2)[x - 3] : 0) << x << "," << y;
    }
  }
}

// The calls ZelAffine also makes, and their results from a fresh destination.
struct AffineCase {
  const char* name;
  double a, b, c, d;  // Zoom: factors and centre; Shift: amount; Rotate: angle
  enum { kZoom, kShift, kRotate } op;
};

// Makes the call under test. Rotate breaks out of the switch to the return at the end, so each op
// returns a result.
zel::Result<ZelImage> Ours(const ZelImage& source, const AffineCase& k) {
  switch (k.op) {
    case AffineCase::kZoom:
      return zel::Zoom(source, k.a, k.b, {k.c, k.d});
    case AffineCase::kShift:
      return zel::Shift(source, {k.a, k.b});
    case AffineCase::kRotate:
      break;
  }
  return zel::Rotate(source, k.a);
}

// Makes the same call through ZelAffine, starting from an empty destination, so the size and
// format of the result come from the call and are compared as well.
ZelImage Theirs(const ZelImage& source, const AffineCase& k) {
  ZelImage destination = ZelImage::Empty();
  ZelAffine affine;
  switch (k.op) {
    case AffineCase::kZoom:
      affine.Zoom(source, destination, k.a, k.b, {k.c, k.d});
      break;
    case AffineCase::kShift:
      affine.Shift(source, destination, {k.a, k.b});
      break;
    case AffineCase::kRotate:
      // ZelAffine takes the centre as an argument. This is the middle pixel position, (22, 18.5)
      // for the 45 x 38 source, which zel::Rotate has to find by itself.
      affine.Rotate(source, destination, k.a,
                    {(source.Width() - 1) / 2.0, (source.Height() - 1) / 2.0});
      break;
  }
  return destination;
}

class AffineTest : public ::testing::TestWithParam<AffineCase> {};

// The calls must succeed even for the extreme parameters, and the bytes must match exactly, with
// no tolerance.
TEST_P(AffineTest, SameBytesAsZelAffine) {
  const AffineCase& k = GetParam();
  for (const int32_t mode : {ZelImage::kGray, ZelImage::kColor}) {
    const ZelImage source = Noisy(45, 38, mode);
    const zel::Result<ZelImage> ours = Ours(source, k);
    ASSERT_TRUE(ours) << ours.error().Message();
    EXPECT_EQ(Difference(*ours, Theirs(source, k)), "") << "colour mode " << mode;
  }
}

// The zoom centre is the amount added after scaling: with a factor of 2 and -22, x = 22 goes to 44
// - 22 and stays in place. In the case of 1e-10 and 1e300, undoing the scale would give an offset
// of 1e310, more than a double can hold. The shift by 1e300 moves the whole picture out of sight.
INSTANTIATE_TEST_SUITE_P(
    Calls, AffineTest,
    ::testing::Values(
        AffineCase{"zoom_twice_about_the_middle", 2, 2, -22, -18.5, AffineCase::kZoom},
        AffineCase{"zoom_half", 0.5, 0.5, 0, 0, AffineCase::kZoom},
        AffineCase{"zoom_uneven_and_flipped", 0.3, -1.7, 30.25, 60, AffineCase::kZoom},
        AffineCase{"zoom_centre_beyond_a_double", 1e-10, 1, 1e300, 0, AffineCase::kZoom},
        AffineCase{"shift_fraction", 12.5, -3, 0, 0, AffineCase::kShift},
        AffineCase{"shift_whole", -7, 4, 0, 0, AffineCase::kShift},
        AffineCase{"shift_far_off", 1e300, 0, 0, 0, AffineCase::kShift},
        AffineCase{"rotate_30", 30, 0, 0, 0, AffineCase::kRotate},
        AffineCase{"rotate_minus_270", -270, 0, 0, 0, AffineCase::kRotate}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WarpTest, ForwardMapIsInvertedAsZoomDoes) {
  // x' = 2 x + c is Zoom by 2 about c: the inverse is formed exactly.
  const ZelImage source = Noisy(40, 30, ZelImage::kColor);
  // The six numbers are two rows, x' = 2 x - 19 and y' = 2 y - 14.5, and lead from source to
  // destination.
  const zel::Result<ZelImage> warped = zel::Warp(source, {2, 0, -19, 0, 2, -14.5}, 40, 30);
  ASSERT_TRUE(warped) << warped.error().Message();
  EXPECT_EQ(Difference(*warped, zel::Zoom(source, 2, 2, {-19, -14.5}).value()), "");
  // A flip of the axes into a picture of the turned size: every pixel kept.
  const ZelImage transposed =
      zel::Warp(source, {0, 1, 0, 1, 0, 0}, 30, 40, Interpolation::kNearest).value();
  // The map swaps the axes, so source pixel (5, 2) arrives at (2, 5), and the output is 30 wide
  // and 40 high for a source of 40 by 30.
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      ASSERT_EQ(std::memcmp(transposed.Row(y) + x * 3, source.Row(x) + y * 3, 3), 0);
    }
  }
}

// Every source format and call, read through a view whose rows are padded
// with bytes that must not show.
TEST(ViewTest, ViewsGiveTheImagesBytes) {
  for (const int32_t mode : {ZelImage::kGray, ZelImage::kColor}) {
    const ZelImage image = Noisy(37, 29, mode);
    const int32_t row_bytes = image.Width() * image.Channels();
    // Gray rows of 37 bytes lie 50 bytes apart, colour rows of 111 bytes 124 apart.
    const std::ptrdiff_t stride = row_bytes + 13;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(stride) * image.Height(), 0xA5);
    for (int32_t y = 0; y < image.Height(); ++y) {
      // Copies the pixel bytes alone, so the 13 bytes after each row keep 0xA5. A call that took
      // rows as packed would mix them in and differ from the image's result.
      std::memcpy(buffer.data() + y * stride, image.Row(y), static_cast<std::size_t>(row_bytes));
    }
    const zel::ImageView view{buffer.data(), stride, image.Width(), image.Height(),
                              image.Channels()};
    // A general map with no zero entries. Its determinant is 1 * 0.9 + 0.2 * 0.1 = 0.92, so it can
    // be inverted.
    const zel::Affine shear{1, 0.2, 3, -0.1, 0.9, 1};
    const std::pair<zel::Result<ZelImage>, zel::Result<ZelImage>> pairs[] = {
        {zel::Resize(view, 20, 50, Interpolation::kLinear),
         zel::Resize(image, 20, 50, Interpolation::kLinear)},
        {zel::Resize(view, 11, 9, Interpolation::kArea),
         zel::Resize(image, 11, 9, Interpolation::kArea)},
        {zel::Resize(view, 70, 9, Interpolation::kNearest),
         zel::Resize(image, 70, 9, Interpolation::kNearest)},
        {zel::Rotate(view, 17), zel::Rotate(image, 17)},
        {zel::Rotate(view, 17, 50, 40), zel::Rotate(image, 17, 50, 40)},
        {zel::Warp(view, shear, 45, 31), zel::Warp(image, shear, 45, 31)},
        {zel::Zoom(view, 1.5, 0.7, {-3, 2}), zel::Zoom(image, 1.5, 0.7, {-3, 2})},
        {zel::Shift(view, {2.5, -1.25}), zel::Shift(image, {2.5, -1.25})},
    };
    for (const auto& [from_view, from_image] : pairs) {
      // Both results must hold a picture before they are dereferenced, and two matching refusals
      // do not pass.
      ASSERT_TRUE(from_view && from_image);
      EXPECT_EQ(Difference(*from_view, *from_image), "") << "colour mode " << mode;
    }
  }
}

// Refusals come back as errors, never as exceptions, and name the cause.
TEST(RefusalTest, BadArgumentsAreErrors) {
  const ZelImage image = Noisy(8, 6, ZelImage::kGray);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  uint8_t pixels[12] = {};
  // Two rows of 4 bytes fit in the buffer and in the stride, so the channel count is the only
  // thing wrong.
  const zel::ImageView two_channels{pixels, 4, 2, 2, 2};
  // Rows of 3 bytes only 2 bytes apart: the second would begin on the last byte of the first.
  const zel::ImageView overlapping_rows{pixels, 2, 3, 2, 1};
  // The calls run while the table is built, so an exception from one would end the test before the
  // loop. The singular warp has determinant 1 * 4 - 2 * 2 = 0. For the zoom by 1e-310 the inverse
  // factor would be 1e310, beyond the range of a double.
  const struct {
    const char* name;
    zel::Result<ZelImage> result;
    ErrorCode code;
  } cases[] = {
      {"resize to 0 wide", zel::Resize(image, 0, 5), ErrorCode::kInvalidArgument},
      {"resize to a negative height", zel::Resize(image, 5, -1), ErrorCode::kInvalidArgument},
      {"resize beyond the largest picture", zel::Resize(image, 1 << 15, 1 << 14),
       ErrorCode::kTooLarge},
      {"unknown interpolation", zel::Resize(image, 4, 4, Interpolation(7)),
       ErrorCode::kInvalidArgument},
      {"empty image", zel::Resize(ZelImage::Empty(), 4, 4), ErrorCode::kInvalidArgument},
      {"a view of 2 channels", zel::Shift(two_channels, {1, 1}), ErrorCode::kInvalidArgument},
      {"a view with overlapping rows", zel::Zoom(overlapping_rows, 2, 2, {0, 0}),
       ErrorCode::kInvalidArgument},
      {"rotate by NaN", zel::Rotate(image, nan), ErrorCode::kInvalidArgument},
      {"rotate into 0 rows", zel::Rotate(image, 10, 5, 0), ErrorCode::kInvalidArgument},
      {"zoom by 0", zel::Zoom(image, 0, 1, {0, 0}), ErrorCode::kInvalidArgument},
      {"zoom too small to invert", zel::Zoom(image, 1e-310, 1, {0, 0}),
       ErrorCode::kInvalidArgument},
      {"zoom about an infinite centre", zel::Zoom(image, 2, 2, {inf, 0}),
       ErrorCode::kInvalidArgument},
      {"shift by NaN", zel::Shift(image, {nan, 0}), ErrorCode::kInvalidArgument},
      {"singular warp", zel::Warp(image, {1, 2, 0, 2, 4, 0}, 8, 6), ErrorCode::kInvalidArgument},
      {"warp onto a point", zel::Warp(image, {0, 0, 3, 0, 0, 3}, 8, 6),
       ErrorCode::kInvalidArgument},
      {"warp with an infinite entry", zel::Warp(image, {1, 0, inf, 0, 1, 0}, 8, 6),
       ErrorCode::kInvalidArgument},
      {"warp whose inverse overflows", zel::Warp(image, {1e-200, 0, 0, 0, 1e-200, 0}, 8, 6),
       ErrorCode::kInvalidArgument},
  };
  for (const auto& k : cases) {
    ASSERT_FALSE(k.result) << k.name;
    EXPECT_EQ(k.result.error().code, k.code) << k.name;
    EXPECT_FALSE(k.result.error().reason.empty()) << k.name;
    // The same refusal becomes an exception only when the caller asks for the value.
    EXPECT_THROW((void)k.result.value(), zel::Exception) << k.name;
  }
}

}  // namespace
