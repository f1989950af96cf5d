/*
 * Checks ZelImage from the outside: default state, test chart, resizing, refusal of bad sizes,
 * colour conversion, copying, moving and views. Each test builds its own images, so no state
 * passes from one to the next. A slot whose name ends in _data fills a table, and Qt Test runs the
 * slot of the same name once for each row of it. Expected pixels are worked out again in the test
 * or come from a copy made beforehand, and are compared with what Row or Data gives.
 */
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <zel/zel_image.h>
#include <zel_test/image_compare.h>

class TestImage : public QObject {
  Q_OBJECT

 private slots:
  void createdAs512x480Gray();
  void testChartIsDeterministicAndNotFlat();
  void testChartFollowsItsFormula_data();
  void testChartFollowsItsFormula();
  void resizeKeepsTopLeftAndZeroFillsNew_data();
  void resizeKeepsTopLeftAndZeroFillsNew();
  void invalidSizeIsRefused_data();
  void invalidSizeIsRefused();
  void reformatToWorkingFormat();
  void colorToGrayUsesLumaWeights_data();
  void colorToGrayUsesLumaWeights();
  void copyToGivesSizeFormatAndPicture();
  void resetReusesBufferAndChecksSize();
  void moveLeavesEmptyImageThatCopiesAndRecovers();
  void viewsDescribeThePixels_data();
  void viewsDescribeThePixels();
};

void TestImage::createdAs512x480Gray() {
  const ZelImage image;
  QCOMPARE(image.Width(), 512);
  QCOMPARE(image.Height(), 480);
  QCOMPARE(image.BitDepth(), 8);
  QCOMPARE(image.ColorMode(), 0);
  QCOMPARE(image.Channels(), 1);
  QCOMPARE(image.Stride(), 512);
  QVERIFY(image.Data() != nullptr);
}

void TestImage::testChartIsDeterministicAndNotFlat() {
  const ZelImage a;
  const ZelImage b;
  QVERIFY(std::equal(a.Data(), a.Data() + a.ByteSize(), b.Data()));
  const auto [lo, hi] = std::minmax_element(a.Data(), a.Data() + a.ByteSize());
  QCOMPARE(int(*lo), 0);
  QCOMPARE(int(*hi), 255);
  // Not symmetric: a rotation or a flip of the chart must look different.
  QVERIFY(a.Row(100)[45] != a.Row(100)[511 - 45]);
  // The ramp alone separates these two rows: 145 * 255 / 990 gives 37 in row 45, and 534 * 255 /
  // 990 gives 137 in row 434. In the check before it, column 45 lies on the marker (255) and
  // column 466 on the ramp (145).
  QVERIFY(a.Row(45)[100] != a.Row(479 - 45)[100]);
}

void TestImage::testChartFollowsItsFormula_data() {
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::newRow("working size") << 0 << 512 << 480;
  // 45 columns cut the marker off after column 44, while row 128 still brings in a major grid
  // line.
  QTest::newRow("narrower than the marker") << 0 << 45 << 130;
  // Width + height - 2 is 0 here, the case in which the ramp's divisor has to be raised to 1.
  QTest::newRow("one pixel") << 0 << 1 << 1;
  QTest::newRow("colour") << 1 << 300 << 129;
}

void TestImage::testChartFollowsItsFormula() {
  QFETCH(int, colorMode);
  QFETCH(int, width);
  QFETCH(int, height);
  ZelImage image;
  image.Reset(width, height, colorMode);
  image.DrawTestChart();
  // The largest x + y, so that the ramp reaches 255 in the bottom right corner: 511 + 479 = 990 at
  // the working size.
  const int64_t span = std::max<int64_t>(1, int64_t{width} + height - 2);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The chart pixel by pixel: ramp, grid in the contrasting tone, the "L".
      auto value = static_cast<uint8_t>((int64_t{x} + y) * 255 / span);
      const bool major = x % 128 == 0 || y % 128 == 0;
      const bool minor = x % 32 == 0 || y % 32 == 0;
      // Every multiple of 128 is also a multiple of 32, so major has to be asked first. At the
      // working size, x = 384, y = 200 has ramp 150 and becomes 0; x = 32, y = 10 has ramp 10 and
      // becomes 192.
      if (major || minor) value = value < 128 ? (major ? 255 : 192) : (major ? 0 : 64);
      const bool stem = x >= 40 && x < 52 && y >= 40 && y < 112;
      const bool foot = x >= 40 && x < 88 && y >= 100 && y < 112;
      if (stem || foot) value = 255;
      for (int c = 0; c < image.Channels(); ++c) {
        // Adds 1 for each byte that differs; in colour, all channels of a pixel must hold the same
        // tone.
        wrong += image.Row(y)[x * image.Channels() + c] != value;
      }
    }
  }
  QCOMPARE(wrong, 0);
}

void TestImage::resizeKeepsTopLeftAndZeroFillsNew_data() {
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::newRow("gray larger") << 0 << 700 << 600;
  QTest::newRow("gray smaller") << 0 << 101 << 33;
  QTest::newRow("gray wider, shorter") << 0 << 1023 << 1;
  QTest::newRow("colour larger") << 1 << 513 << 481;
  QTest::newRow("colour smaller") << 1 << 7 << 5;
}

void TestImage::resizeKeepsTopLeftAndZeroFillsNew() {
  QFETCH(int, colorMode);
  QFETCH(int, width);
  QFETCH(int, height);
  ZelImage original;
  original.SetColorMode(colorMode);
  ZelImage image = original;
  // The setters work one after the other, so "gray wider, shorter" passes through 1023 x 480
  // before it ends at 1023 x 1.
  image.SetWidth(width);
  image.SetHeight(height);
  QCOMPARE(image.Width(), width);
  QCOMPARE(image.Height(), height);
  QCOMPARE(image.ColorMode(), colorMode);
  const int channels = image.Channels();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * channels; ++x) {
      // x counts bytes, not pixels. At 513 x 481 in colour, bytes 0 to 1535 of a row come from the
      // original and 1536 to 1538 must be 0, as must the whole of row 480.
      const bool inside = y < original.Height() && x < original.Width() * channels;
      const int expected = inside ? original.Row(y)[x] : 0;
      if (image.Row(y)[x] != expected) QFAIL(qPrintable(QString("pixel byte %1,%2").arg(x).arg(y)));
    }
  }
}

void TestImage::invalidSizeIsRefused_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  // In this row and the next, the valid value equals the default, because the test expects 512 x
  // 480 after both setters have run.
  QTest::newRow("zero width") << 0 << 480;
  QTest::newRow("negative height") << 512 << -1;
  // Each setter meets its value with the other side still at the default: 2^20 * 480 is about 503
  // million pixels and has to be refused as well.
  QTest::newRow("too many pixels") << (1 << 20) << (1 << 20);
  // The low 32 bits of this product are 1, so a limit checked on a 32-bit product would let it
  // pass.
  QTest::newRow("int max") << INT32_MAX << INT32_MAX;
}

void TestImage::invalidSizeIsRefused() {
  QFETCH(int, width);
  QFETCH(int, height);
  ZelImage image;
  const ZelImage before = image;
  image.SetWidth(width);
  image.SetHeight(height);
  QCOMPARE(image.Width(), 512);
  QCOMPARE(image.Height(), 480);
  QVERIFY(std::equal(image.Data(), image.Data() + image.ByteSize(), before.Data()));
  QVERIFY(!image.Reset(width, height, 0));
  QCOMPARE(image.Width(), 512);
}

void TestImage::reformatToWorkingFormat() {
  ZelImage image;
  QVERIFY(image.Reset(33, 17, ZelImage::kColor));
  image.Fill(200);
  QCOMPARE(image.BitDepth(), 24);
  // From here the image goes to the working format one property at a time, and the picture has to
  // survive each step.
  image.SetBitDepth(8);
  image.SetColorMode(0);
  image.SetWidth(512);
  image.SetHeight(480);
  QCOMPARE(image.BitDepth(), 8);
  QCOMPARE(image.ColorMode(), 0);
  QCOMPARE(image.Width(), 512);
  QCOMPARE(image.Height(), 480);
  QCOMPARE(image.Stride(), 512);
  // The last pixel of the old 33 x 17 picture. It stays 200 as gray because the three weights add
  // up to 1. Row 17 is the first new one and must be zero.
  QCOMPARE(int(image.Row(16)[32]), 200);
  QCOMPARE(int(image.Row(17)[32]), 0);
  QCOMPARE(int(image.Row(479)[511]), 0);
}

void TestImage::colorToGrayUsesLumaWeights_data() {
  QTest::addColumn<int>("b");
  QTest::addColumn<int>("g");
  QTest::addColumn<int>("r");
  QTest::newRow("white") << 255 << 255 << 255;
  QTest::newRow("black") << 0 << 0 << 0;
  QTest::newRow("red") << 0 << 0 << 255;
  QTest::newRow("green") << 0 << 255 << 0;
  QTest::newRow("blue") << 255 << 0 << 0;
  QTest::newRow("mixed") << 10 << 130 << 250;
  // The weighted sum is 38.571 + 74.549 + 14.592 = 127.712, so 128 is expected; cutting off the
  // fraction would give 127.
  QTest::newRow("half") << 128 << 127 << 129;
}

void TestImage::colorToGrayUsesLumaWeights() {
  QFETCH(int, b);
  QFETCH(int, g);
  QFETCH(int, r);
  ZelImage image;
  QVERIFY(image.Reset(3, 2, ZelImage::kColor));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      image.Row(y)[3 * x] = uint8_t(b);
      image.Row(y)[3 * x + 1] = uint8_t(g);
      image.Row(y)[3 * x + 2] = uint8_t(r);
    }
  }
  image.SetColorMode(0);
  const int expected = int(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
  QCOMPARE(image.Channels(), 1);
  QCOMPARE(int(image.Row(1)[2]), expected);
  image.SetColorMode(1);
  // Byte 8 is 3 * 2 + 2, the third channel of the last pixel. It must hold the gray value, not the
  // old red.
  QCOMPARE(int(image.Row(1)[8]), expected);
}

void TestImage::copyToGivesSizeFormatAndPicture() {
  ZelImage scratch;
  QVERIFY(scratch.Reset(641, 481, ZelImage::kGray));
  for (int y = 0; y < 481; ++y)
    for (int x = 0; x < 641; ++x) scratch.Row(y)[x] = uint8_t(x * 7 + y);
  // Changing the depth must leave the bytes alone: the last check still finds 4960 mod 256 = 96 in
  // the bottom right pixel.
  scratch.SetBitDepth(4);
  ZelImage working;
  QVERIFY(working.Reset(5, 5, ZelImage::kColor));
  scratch.CopyTo(working);
  QCOMPARE(working.Width(), 641);
  QCOMPARE(working.Height(), 481);
  QCOMPARE(working.ColorMode(), 0);
  QCOMPARE(working.BitDepth(), 4);
  QVERIFY(std::equal(working.Data(), working.Data() + working.ByteSize(), scratch.Data()));
  QCOMPARE(int(scratch.Row(480)[640]), int(uint8_t(640 * 7 + 480)));
}

void TestImage::resetReusesBufferAndChecksSize() {
  ZelImage image;
  const uint8_t* const buffer = image.Data();
  // This takes 100 * 100 * 3 = 30000 bytes, fewer than the 245760 of the default image, so the
  // buffer is large enough and its address must stay the same.
  QVERIFY(image.Reset(100, 100, ZelImage::kColor));
  QCOMPARE(image.Data(), buffer);
  QCOMPARE(image.Stride(), 300);
  // The size is valid and only the colour mode is not; the refusal must leave the earlier size in
  // place.
  QVERIFY(!image.Reset(1, 1, 7));
  QCOMPARE(image.Width(), 100);
}

void TestImage::moveLeavesEmptyImageThatCopiesAndRecovers() {
  ZelImage source;
  QVERIFY(source.Reset(9, 4, ZelImage::kColor));
  source.Fill(77);
  source.SetBitDepth(16);
  const ZelImage original = source;

  ZelImage moved(std::move(source));
  QVERIFY(SamePicture(moved, original));
  QCOMPARE(source.Width(), 0);
  QCOMPARE(source.Height(), 0);
  QCOMPARE(source.ByteSize(), std::size_t{0});

  // An empty image copies as an empty one, whichever way it is copied.
  ZelImage target;
  // The target holds a full default picture at this point, so the copy has to clear it and not
  // just skip the work.
  source.CopyTo(target);
  QCOMPARE(target.Width(), 0);
  QCOMPARE(target.Height(), 0);
  QCOMPARE(target.ByteSize(), std::size_t{0});
  const ZelImage constructed(source);
  QCOMPARE(constructed.Width(), 0);
  ZelImage assigned;
  assigned = source;
  QCOMPARE(assigned.Height(), 0);
  // Nothing is drawn into it, and writing a size does not bring it back.
  source.Fill(1);
  source.SetWidth(5);
  QCOMPARE(source.Width(), 0);

  // An empty image takes a picture again by copy, move or Reset.
  original.CopyTo(target);
  QVERIFY(SamePicture(target, original));
  source = std::move(moved);
  QVERIFY(SamePicture(source, original));
  ZelImage& alias = source;
  // Moves the image onto itself through a reference. An assignment that dropped its own pixels
  // before taking the other's would lose the picture here.
  source = std::move(alias);
  QVERIFY(SamePicture(source, original));
  QVERIFY(moved.Reset(3, 2, ZelImage::kGray));
  QCOMPARE(moved.Stride(), 3);
  QVERIFY(moved.Data() != nullptr);
}

void TestImage::viewsDescribeThePixels_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("colorMode");
  QTest::newRow("gray") << 7 << 3 << int(ZelImage::kGray);
  QTest::newRow("colour") << 5 << 4 << int(ZelImage::kColor);
  QTest::newRow("empty") << 0 << 0 << int(ZelImage::kGray);
}

void TestImage::viewsDescribeThePixels() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, colorMode);
  ZelImage image;
  if (width == 0) {
    // Reset refuses a width of 0, so the empty case is made by moving the pixels out of the image.
    ZelImage taken = std::move(image);
  } else {
    QVERIFY(image.Reset(width, height, colorMode));
  }
  const zel::MutableImageView view = image.View();
  const zel::ImageView read = std::as_const(image).View();
  const zel::ImageView converted = view;
  for (const zel::ImageView& v : {read, converted}) {
    QCOMPARE(v.data, image.Data());
    QCOMPARE(v.stride, image.Stride());
    QCOMPARE(v.width, image.Width());
    QCOMPARE(v.height, image.Height());
    QCOMPARE(v.channels, image.Channels());
    QCOMPARE(v.Empty(), width == 0);
  }
  // An empty image has no last row: height - 1 would be -1 below.
  if (width == 0) return;
  QCOMPARE(view.RowBytes(), int64_t{width} * image.Channels());
  // The value written through the view must show up in the image, which proves that both refer to
  // the same pixels.
  view.Row(height - 1)[0] = 42;
  QCOMPARE(int(image.Row(height - 1)[0]), 42);
  QCOMPARE(read.Row(height - 1), image.Row(height - 1));
}

QTEST_APPLESS_MAIN(TestImage)
#include "test_image.moc"
