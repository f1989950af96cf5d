/*
 * Tests for ZelImage, from the picture a new image starts with to the pixel views it hands out.
 * Plain tests each walk one image through a sequence of calls, while parameterised tests take
 * their rows from the small structs below, whose name field labels the row. Pixels are read
 * through Row() as bytes, one per gray pixel and three per colour pixel. Several tests check size
 * and format first and stop on a failure, because the pixel checks after that index by the
 * expected size and could run past a smaller buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <utility>

#include <zel/zel_image.h>
#include <zel_test/gtest_names.h>
#include <zel_test/image_compare.h>

namespace {

// A picture's size and format, as the tables give them.
struct Shape {
  const char* name;
  int colorMode;
  int width;
  int height;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so each overload has to stay in the same
// namespace as its struct. Without it a failing row would not be shown by its name.
void PrintTo(const Shape& row, std::ostream* out) { *out << row.name; }

struct Size {
  const char* name;
  int width;
  int height;
};
void PrintTo(const Size& row, std::ostream* out) { *out << row.name; }

// The channels stand in the order b, g, r, matching the bytes of a colour pixel, so red is written
// {0, 0, 255}.
struct Colour {
  const char* name;
  int b;
  int g;
  int r;
};
void PrintTo(const Colour& row, std::ostream* out) { *out << row.name; }

}  // namespace

// Other tests lean on this starting state: InvalidSize expects 512x480 to survive, and
// ResetReusesBufferAndChecksSize needs the first buffer to be large enough for its colour image.
TEST(Image, CreatedAs512x480Gray) {
  const ZelImage image;
  EXPECT_EQ(image.Width(), 512);
  EXPECT_EQ(image.Height(), 480);
  EXPECT_EQ(image.BitDepth(), 8);
  EXPECT_EQ(image.ColorMode(), 0);
  EXPECT_EQ(image.Channels(), 1);
  EXPECT_EQ(image.Stride(), 512);
  EXPECT_NE(image.Data(), nullptr);
}

TEST(Image, TestChartIsDeterministicAndNotFlat) {
  const ZelImage a;
  const ZelImage b;
  EXPECT_TRUE(std::equal(a.Data(), a.Data() + a.ByteSize(), b.Data()));
  const auto [lo, hi] = std::minmax_element(a.Data(), a.Data() + a.ByteSize());
  EXPECT_EQ(int(*lo), 0);
  EXPECT_EQ(int(*hi), 255);
  // Not symmetric: a rotation or a flip of the chart must look different.
  EXPECT_NE(a.Row(100)[45], a.Row(100)[511 - 45]);
  EXPECT_NE(a.Row(45)[100], a.Row(479 - 45)[100]);
}

// The fixture adds nothing to TestWithParam; it exists as a type of its own so that TEST_P and
// INSTANTIATE_TEST_SUITE_P can tie this table to this test.
class TestChartFormula : public testing::TestWithParam<Shape> {};

TEST_P(TestChartFormula, FollowsItsFormula) {
  const auto [name, colorMode, width, height] = GetParam();
  ZelImage image;
  image.Reset(width, height, colorMode);
  image.DrawTestChart();
  // The largest x + y in the picture, so the ramp ends at 255 in the bottom right corner; 512x480
  // gives 990. For one pixel the sum is 0, and the lower bound of 1 prevents a division by zero.
  const int64_t span = std::max<int64_t>(1, int64_t{width} + height - 2);
  // Mismatches are counted and checked once, so a wrong chart gives one failure instead of one per
  // byte.
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The chart pixel by pixel: ramp, grid in the contrasting tone, the "L".
      auto value = static_cast<uint8_t>((int64_t{x} + y) * 255 / span);
      const bool major = x % 128 == 0 || y % 128 == 0;
      const bool minor = x % 32 == 0 || y % 32 == 0;
      // Every major line is also a minor one, so major has to decide the tone. At 512x480, pixel
      // (128, 5) has ramp value 34 and becomes 255, while (32, 5) has 9 and becomes 192.
      if (major || minor) value = value < 128 ? (major ? 255 : 192) : (major ? 0 : 64);
      const bool stem = x >= 40 && x < 52 && y >= 40 && y < 112;
      const bool foot = x >= 40 && x < 88 && y >= 100 && y < 112;
      // The marker comes last and covers the grid: (64, 104) lies on a minor line but ends as 255.
      // In the row 45 pixels wide only columns 40 to 44 of it remain.
      if (stem || foot) value = 255;
      // Each channel must hold the same value, so the colour chart looks gray.
      for (int c = 0; c < image.Channels(); ++c) {
        wrong += image.Row(y)[x * image.Channels() + c] != value;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Image, TestChartFormula,
                         testing::Values(Shape{"working size", 0, 512, 480},
                                         Shape{"narrower than the marker", 0, 45, 130},
                                         Shape{"one pixel", 0, 1, 1}, Shape{"colour", 1, 300, 129}),
                         zel_test::RowName());

class ImageResize : public testing::TestWithParam<Shape> {};

TEST_P(ImageResize, KeepsTopLeftAndZeroFillsNew) {
  const auto [name, colorMode, width, height] = GetParam();
  ZelImage original;
  original.SetColorMode(colorMode);
  ZelImage image = original;
  image.SetWidth(width);
  image.SetHeight(height);
  EXPECT_EQ(image.Width(), width);
  EXPECT_EQ(image.Height(), height);
  EXPECT_EQ(image.ColorMode(), colorMode);
  ASSERT_FALSE(HasFailure());
  const int channels = image.Channels();
  for (int y = 0; y < height; ++y) {
    // x counts bytes, not pixels, so a colour row of width 7 is checked over 21 bytes.
    for (int x = 0; x < width * channels; ++x) {
      const bool inside = y < original.Height() && x < original.Width() * channels;
      const int expected = inside ? original.Row(y)[x] : 0;
      ASSERT_EQ(image.Row(y)[x], expected) << "pixel byte " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Image, ImageResize,
                         testing::Values(Shape{"gray larger", 0, 700, 600},
                                         Shape{"gray smaller", 0, 101, 33},
                                         Shape{"gray wider, shorter", 0, 1023, 1},
                                         Shape{"colour larger", 1, 513, 481},
                                         Shape{"colour smaller", 1, 7, 5}),
                         zel_test::RowName());

class InvalidSize : public testing::TestWithParam<Size> {};

TEST_P(InvalidSize, IsRefused) {
  const auto [name, width, height] = GetParam();
  ZelImage image;
  const ZelImage before = image;
  // The setters run one at a time, so each is judged against the other side's current value. With
  // 1 << 20, the width alone would already mean 1048576 x 480 pixels and has to be refused.
  image.SetWidth(width);
  image.SetHeight(height);
  EXPECT_EQ(image.Width(), 512);
  EXPECT_EQ(image.Height(), 480);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(std::equal(image.Data(), image.Data() + image.ByteSize(), before.Data()));
  // Reset takes both sides at once, reports the refusal by returning false and must leave the old
  // width in place.
  EXPECT_FALSE(image.Reset(width, height, 0));
  EXPECT_EQ(image.Width(), 512);
}

INSTANTIATE_TEST_SUITE_P(Image, InvalidSize,
                         testing::Values(Size{"zero width", 0, 480},
                                         Size{"negative height", 512, -1},
                                         Size{"too many pixels", 1 << 20, 1 << 20},
                                         Size{"int max", INT32_MAX, INT32_MAX}),
                         zel_test::RowName());

TEST(Image, ReformatToWorkingFormat) {
  ZelImage image;
  ASSERT_TRUE(image.Reset(33, 17, ZelImage::kColor));
  image.Fill(200);
  EXPECT_EQ(image.BitDepth(), 24);
  image.SetBitDepth(8);
  image.SetColorMode(0);
  image.SetWidth(512);
  image.SetHeight(480);
  EXPECT_EQ(image.BitDepth(), 8);
  EXPECT_EQ(image.ColorMode(), 0);
  EXPECT_EQ(image.Width(), 512);
  EXPECT_EQ(image.Height(), 480);
  EXPECT_EQ(image.Stride(), 512);
  ASSERT_FALSE(HasFailure());
  // Pixel (32, 16) is the last one of the 33x17 picture and keeps its 200 through the change to
  // gray; the line below it is new and therefore zero.
  EXPECT_EQ(int(image.Row(16)[32]), 200);
  EXPECT_EQ(int(image.Row(17)[32]), 0);
  EXPECT_EQ(int(image.Row(479)[511]), 0);
}

class ColorToGray : public testing::TestWithParam<Colour> {};

TEST_P(ColorToGray, UsesLumaWeights) {
  const auto [name, b, g, r] = GetParam();
  ZelImage image;
  ASSERT_TRUE(image.Reset(3, 2, ZelImage::kColor));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      image.Row(y)[3 * x] = uint8_t(b);
      image.Row(y)[3 * x + 1] = uint8_t(g);
      image.Row(y)[3 * x + 2] = uint8_t(r);
    }
  }
  image.SetColorMode(0);
  // The weights add up to 1, so white stays 255. The "half" row gives 127.712, which must round to
  // 128; cutting off the fraction would give 127.
  const int expected = int(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
  ASSERT_EQ(image.Channels(), 1);
  EXPECT_EQ(int(image.Row(1)[2]), expected);
  image.SetColorMode(1);
  // Going back to colour does not restore the old channels. Byte 8 is the r byte of the last pixel
  // and now holds the gray value.
  EXPECT_EQ(int(image.Row(1)[8]), expected);
}

INSTANTIATE_TEST_SUITE_P(Image, ColorToGray,
                         testing::Values(Colour{"white", 255, 255, 255}, Colour{"black", 0, 0, 0},
                                         Colour{"red", 0, 0, 255}, Colour{"green", 0, 255, 0},
                                         Colour{"blue", 255, 0, 0}, Colour{"mixed", 10, 130, 250},
                                         Colour{"half", 128, 127, 129}),
                         zel_test::RowName());

TEST(Image, CopyToGivesSizeFormatAndPicture) {
  ZelImage scratch;
  ASSERT_TRUE(scratch.Reset(641, 481, ZelImage::kGray));
  for (int y = 0; y < 481; ++y)
    for (int x = 0; x < 641; ++x) scratch.Row(y)[x] = uint8_t(x * 7 + y);
  // The depth changes but the bytes do not: the last pixel is still expected to be 96 (4960 modulo
  // 256), more than four bits can hold.
  scratch.SetBitDepth(4);
  ZelImage working;
  ASSERT_TRUE(working.Reset(5, 5, ZelImage::kColor));
  scratch.CopyTo(working);
  EXPECT_EQ(working.Width(), 641);
  EXPECT_EQ(working.Height(), 481);
  EXPECT_EQ(working.ColorMode(), 0);
  EXPECT_EQ(working.BitDepth(), 4);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(std::equal(working.Data(), working.Data() + working.ByteSize(), scratch.Data()));
  EXPECT_EQ(int(scratch.Row(480)[640]), int(uint8_t(640 * 7 + 480)));
}

TEST(Image, ResetReusesBufferAndChecksSize) {
  ZelImage image;
  const uint8_t* const buffer = image.Data();
  ASSERT_TRUE(image.Reset(100, 100, ZelImage::kColor));
  // 100 x 100 x 3 is 30000 bytes, well within the 245760 of the initial picture, so the same
  // buffer must be kept.
  EXPECT_EQ(image.Data(), buffer);
  EXPECT_EQ(image.Stride(), 300);
  EXPECT_FALSE(image.Reset(1, 1, 7));
  EXPECT_EQ(image.Width(), 100);
}

TEST(Image, MoveLeavesEmptyImageThatCopiesAndRecovers) {
  ZelImage source;
  ASSERT_TRUE(source.Reset(9, 4, ZelImage::kColor));
  source.Fill(77);
  source.SetBitDepth(16);
  const ZelImage original = source;

  ZelImage moved(std::move(source));
  EXPECT_TRUE(SamePicture(moved, original));
  // Reading source after the move is deliberate: ZelImage is expected to leave a defined 0x0 image
  // behind, and the steps below build on it.
  EXPECT_EQ(source.Width(), 0);
  EXPECT_EQ(source.Height(), 0);
  EXPECT_EQ(source.ByteSize(), std::size_t{0});

  // An empty image copies as an empty one, whichever way it is copied.
  ZelImage target;
  source.CopyTo(target);
  EXPECT_EQ(target.Width(), 0);
  EXPECT_EQ(target.Height(), 0);
  EXPECT_EQ(target.ByteSize(), std::size_t{0});
  const ZelImage constructed(source);
  EXPECT_EQ(constructed.Width(), 0);
  ZelImage assigned;
  assigned = source;
  EXPECT_EQ(assigned.Height(), 0);
  // Nothing is drawn into it, and writing a size does not bring it back.
  source.Fill(1);
  source.SetWidth(5);
  EXPECT_EQ(source.Width(), 0);

  // An empty image takes a picture again by copy, move or Reset.
  original.CopyTo(target);
  EXPECT_TRUE(SamePicture(target, original));
  source = std::move(moved);
  EXPECT_TRUE(SamePicture(source, original));
  // The reference makes the next line a move of the image onto itself, which must leave the
  // picture intact.
  ZelImage& alias = source;
  source = std::move(alias);
  EXPECT_TRUE(SamePicture(source, original));
  // The move back into source emptied this image, so Reset has to give it a buffer again.
  ASSERT_TRUE(moved.Reset(3, 2, ZelImage::kGray));
  EXPECT_EQ(moved.Stride(), 3);
  EXPECT_NE(moved.Data(), nullptr);
}

class ImageViews : public testing::TestWithParam<Shape> {};

TEST_P(ImageViews, DescribeThePixels) {
  const auto [name, colorMode, width, height] = GetParam();
  ZelImage image;
  if (width == 0) {
    // Moving the pixels out leaves image empty, a state Reset cannot produce because it refuses a
    // zero width.
    ZelImage taken = std::move(image);
  } else {
    ASSERT_TRUE(image.Reset(width, height, colorMode));
  }
  const zel::MutableImageView view = image.View();
  // as_const selects the const View(), which gives a read-only view; the next line gets the same
  // type by converting the mutable one.
  const zel::ImageView read = std::as_const(image).View();
  const zel::ImageView converted = view;
  for (const zel::ImageView& v : {read, converted}) {
    EXPECT_EQ(v.data, image.Data());
    EXPECT_EQ(v.stride, image.Stride());
    EXPECT_EQ(v.width, image.Width());
    EXPECT_EQ(v.height, image.Height());
    EXPECT_EQ(v.channels, image.Channels());
    EXPECT_EQ(v.Empty(), width == 0);
  }
  // An empty image has no last row, and height - 1 would be -1 below.
  if (width == 0 || HasFailure()) return;
  EXPECT_EQ(view.RowBytes(), int64_t{width} * image.Channels());
  view.Row(height - 1)[0] = 42;
  EXPECT_EQ(int(image.Row(height - 1)[0]), 42);
  // This compares addresses, not pixel values: the view must point into the image's own buffer.
  EXPECT_EQ(read.Row(height - 1), image.Row(height - 1));
}

INSTANTIATE_TEST_SUITE_P(Image, ImageViews,
                         testing::Values(Shape{"gray", int(ZelImage::kGray), 7, 3},
                                         Shape{"colour", int(ZelImage::kColor), 5, 4},
                                         Shape{"empty", int(ZelImage::kGray), 0, 0}),
                         zel_test::RowName());
