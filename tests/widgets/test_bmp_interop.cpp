// BMP files and Qt's own BMP reader and writer: what one writes, the other
// reads as the same picture.
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include <zel/zel_file_access.h>
#include <zel_test/bmp_size_rows.h>
#include <zel_test/image_compare.h>

namespace {

int32_t LastError(const ZelFileAccess& access) {
  int32_t code = -1;
  access.GetLastError(code);
  return code;
}

// Largest difference of one sample between the image and Qt's picture; a gray
// image is compared with the picture's gray value. -1 when the sizes differ.
int MaxDifference(const ZelImage& image, const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  if (rgb.width() != image.Width() || rgb.height() != image.Height()) return -1;
  int worst = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const QRgb c = rgb.pixel(x, y);
      if (image.ColorMode() == ZelImage::kGray) {
        // A gray picture has R = G = B; anything else is a difference too.
        worst = std::max({worst, std::abs(row[x] - qRed(c)), std::abs(row[x] - qGreen(c)),
                          std::abs(row[x] - qBlue(c))});
      } else {
        const uint8_t* p = row + 3 * x;
        worst = std::max({worst, std::abs(p[0] - qBlue(c)), std::abs(p[1] - qGreen(c)),
                          std::abs(p[2] - qRed(c))});
      }
    }
  }
  return worst;
}

}  // namespace

class TestBmpInterop : public QObject {
  Q_OBJECT

 private slots:
  void sizes_data();
  void savedFileReadsInQt_data() { sizes_data(); }
  void savedFileReadsInQt();
  void qtFileLoads_data() { sizes_data(); }
  void qtFileLoads();
};

void TestBmpInterop::sizes_data() { AddBmpSizeRows(); }

// A saved file is a standard BMP: Qt's reader sees the same picture.
void TestBmpInterop::savedFileReadsInQt() {
  QFETCH(int, colorMode);
  QFETCH(int, width);
  QFETCH(int, height);
  QTemporaryDir dir;
  const QString path = dir.filePath("picture.bmp");
  const ZelImage saved = DistinctPicture(width, height, colorMode);
  ZelFileAccess access;
  access.SetFileName(path.toStdString());
  access.SaveImage(saved);
  QCOMPARE(LastError(access), 0);

  const QImage other(path, "BMP");
  QVERIFY(!other.isNull());
  QCOMPARE(MaxDifference(saved, other), 0);
}

// A file Qt's writer made loads as the picture it holds: 8-bit with a gray
// palette from a gray picture, 24-bit from a colour one.
void TestBmpInterop::qtFileLoads() {
  QFETCH(int, colorMode);
  QFETCH(int, width);
  QFETCH(int, height);
  const ZelImage expected = DistinctPicture(width, height, colorMode);
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = expected.Row(y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + x * expected.Channels();
      picture.setPixel(x, y, colorMode ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[0], p[0]));
    }
  }
  if (colorMode == ZelImage::kGray) picture = picture.convertToFormat(QImage::Format_Grayscale8);
  QTemporaryDir dir;
  const QString path = dir.filePath("qt.bmp");
  QVERIFY(picture.save(path, "BMP"));

  ZelImage loaded;
  ZelFileAccess access;
  access.SetFileName(path.toStdString());
  access.LoadImage(loaded);
  QCOMPARE(LastError(access), 0);
  QCOMPARE(loaded.ColorMode(), colorMode);
  QCOMPARE(MaxDifference(loaded, picture), 0);
}

QTEST_GUILESS_MAIN(TestBmpInterop)
#include "test_bmp_interop.moc"
