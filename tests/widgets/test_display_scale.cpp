// The display on a scaled screen: CTest runs this program at several
// QT_SCALE_FACTORs (1, 1.5, 2). At 1:1 an image pixel is one device pixel, and
// the status note's zoom figure counts device pixels, so 100% is 1:1.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <cmath>

#include <zel/zel_display_ex.h>

namespace {

uint8_t Mixed(int x, int y, int c) { return uint8_t(x * 37 + y * 11 + c * 91); }

ZelImage MakeImage(QSize size, int colorMode) {
  ZelImage image;
  image.Reset(size.width(), size.height(), colorMode);
  for (int y = 0; y < size.height(); ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < size.width(); ++x) {
      for (int c = 0; c < image.Channels(); ++c) row[x * image.Channels() + c] = Mixed(x, y, c);
    }
  }
  return image;
}

// The scale factor this run was started with.
double ScaleFactor() {
  bool ok = false;
  const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok ? factor : 1.0;
}

}  // namespace

class TestDisplayScale : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void actualSizeIsOneDevicePixel_data();
  void actualSizeIsOneDevicePixel();
  void zoomFigureCountsDevicePixels();

 private:
  std::unique_ptr<ZelDisplayEx> display_;
};

void TestDisplayScale::init() {
  display_ = std::make_unique<ZelDisplayEx>();
  display_->resize(400, 300);
  display_->show();
  QVERIFY(QTest::qWaitForWindowExposed(display_.get()));
  // The platform honours the factor: the widget paints at device resolution.
  QCOMPARE(display_->devicePixelRatioF(), ScaleFactor());
}

void TestDisplayScale::cleanup() { display_.reset(); }

void TestDisplayScale::actualSizeIsOneDevicePixel_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<bool>("fromZoom");  // reached from a wheel zoom rather than the fit
  QTest::newRow("small gray") << QSize(120, 90) << int(ZelImage::kGray) << false;
  QTest::newRow("small colour") << QSize(130, 70) << int(ZelImage::kColor) << false;
  QTest::newRow("larger than the display, from a zoom")
      << QSize(1500, 1300) << int(ZelImage::kGray) << true;
}

// Each device pixel the picture covers shows exactly one image pixel, and its
// neighbour the next one: no picture pixel is drawn as a block.
void TestDisplayScale::actualSizeIsOneDevicePixel() {
  QFETCH(QSize, picture);
  QFETCH(int, colorMode);
  QFETCH(bool, fromZoom);
  const ZelImage image = MakeImage(picture, colorMode);
  display_->ShowImage(image);
  const QPointF centre = QRectF(display_->rect()).center();
  if (fromZoom) display_->ZoomBy(3, centre);
  display_->ShowActualSize();
  const double ratio = display_->devicePixelRatioF();
  const QRectF placed = display_->PictureRect();
  // The picture spans its own size in device pixels.
  QCOMPARE(placed.width() * ratio, double(picture.width()));
  QCOMPARE(placed.height() * ratio, double(picture.height()));

  const QImage shot = display_->grab().toImage().convertToFormat(QImage::Format_RGB888);
  QCOMPARE(shot.size(), (QSizeF(display_->size()) * ratio).toSize());
  // The image pixel at device pixel (X, Y), from the picture's top-left corner.
  const QPointF corner = display_->ImageToWidget(QPointF(0, 0)) * ratio;
  const int x0 = int(std::lround(corner.x()));
  const int y0 = int(std::lround(corner.y()));
  // Away from the notes, which sit at the display's edges.
  const int band = int(std::ceil(30 * ratio));
  const QRect checked = QRect(QPoint(0, 0), shot.size()).adjusted(0, band, 0, -band) &
                        QRect(x0, y0, picture.width(), picture.height());
  QVERIFY(checked.width() > 50 && checked.height() > 50);
  for (int y = checked.top(); y <= checked.bottom(); ++y) {
    for (int x = checked.left(); x <= checked.right(); ++x) {
      const QRgb got = shot.pixel(x, y);
      const int ix = x - x0;
      const int iy = y - y0;
      // Colour pixels are B, G, R in the image.
      const int expected[3] = {Mixed(ix, iy, colorMode == ZelImage::kColor ? 2 : 0),
                               Mixed(ix, iy, colorMode == ZelImage::kColor ? 1 : 0),
                               Mixed(ix, iy, 0)};
      if (qRed(got) != expected[0] || qGreen(got) != expected[1] || qBlue(got) != expected[2]) {
        QFAIL(qPrintable(QString("device pixel (%1, %2): %3, %4, %5 instead of image pixel "
                                 "(%6, %7)")
                             .arg(x)
                             .arg(y)
                             .arg(qRed(got))
                             .arg(qGreen(got))
                             .arg(qBlue(got))
                             .arg(ix)
                             .arg(iy)));
      }
    }
  }
}

// 100% is 1:1 whatever the scale, and the fitted figure counts device pixels too.
void TestDisplayScale::zoomFigureCountsDevicePixels() {
  const ZelImage image = MakeImage(QSize(200, 100), ZelImage::kGray);
  display_->ShowImage(image);
  const double ratio = display_->devicePixelRatioF();
  // Fitted: 400 x 200 widget pixels for 200 x 100 image pixels.
  const QString fit = QString::number(200.0 * ratio, 'f', 0) + u'%';
  QVERIFY2(display_->StatusText().endsWith(QStringLiteral("Fit ") + fit),
           qPrintable(display_->StatusText()));
  display_->ShowActualSize();
  QVERIFY2(display_->StatusText().endsWith(QStringLiteral("Zoom 100%")),
           qPrintable(display_->StatusText()));
  QCOMPARE(display_->ZoomFactor() * ratio, 1.0);
}

QTEST_MAIN(TestDisplayScale)
#include "test_display_scale.moc"
