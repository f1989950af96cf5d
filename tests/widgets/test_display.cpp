#include <QApplication>
#include <QMouseEvent>
#include <QSet>
#include <QTest>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <zel/zel_display_ex.h>
#include <zel_test/widget_find.h>

namespace {

ZelImage MakeImage(int width, int height, int colorMode,
                   const std::function<uint8_t(int x, int y, int c)>& value) {
  ZelImage image;
  image.Reset(width, height, colorMode);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < image.Channels(); ++c) row[x * image.Channels() + c] = value(x, y, c);
    }
  }
  return image;
}

uint8_t Mixed(int x, int y, int c) { return uint8_t(x * 37 + y * 11 + c * 91); }

// Places the display at `size` pixels (15 twips a pixel at 96 dpi).
void SetPixelSize(ZelDisplayEx& display, QSize size) {
  display.SetWidth(size.width() * 15.0f);
  display.SetHeight(size.height() * 15.0f);
}

int Gray(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

}  // namespace

class TestDisplay : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void twipsProperties_data();
  void twipsProperties();
  void fitKeepsAspect_data();
  void fitKeepsAspect();
  void showImageTakesASnapshot();
  void conversionHonoursStrides_data();
  void conversionHonoursStrides();
  void noPictureOrNoAreaPaintsBackground();
  void enlargedIsCrisp();
  void reducedIsAreaAveraged();
  void readoutShowsHoveredPixel_data();
  void readoutShowsHoveredPixel();
  void readoutFarBeyondThePicture();
  void notesHideLittleOfThePicture_data();
  void notesHideLittleOfThePicture();

 private:
  std::unique_ptr<QWidget> host_;
  ZelDisplayEx* display_ = nullptr;
};

void TestDisplay::init() {
  host_ = std::make_unique<QWidget>();
  host_->resize(700, 600);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  host_->setFont(font);
  display_ = new ZelDisplayEx(host_.get());
  display_->Initialize();
  host_->show();
  QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
}

void TestDisplay::cleanup() { host_.reset(); }

void TestDisplay::twipsProperties_data() {
  QTest::addColumn<QList<float>>("given");  // left, top, width, height
  QTest::addColumn<QList<float>>("stored");
  QTest::addColumn<QRect>("geometry");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  QTest::newRow("designed place") << QList<float>{1800, 60, 7935, 7455}
                                  << QList<float>{1800, 60, 7935, 7455} << QRect(120, 4, 529, 497);
  QTest::newRow("fractions kept") << QList<float>{1800.5f, 60.25f, 8000.7f, 7440.3f}
                                  << QList<float>{1800.5f, 60.25f, 8000.7f, 7440.3f}
                                  << QRect(120, 4, 533, 496);
  QTest::newRow("negative size is 0") << QList<float>{1800, 60, -2000, -0.5f}
                                      << QList<float>{1800, 60, 0, 0} << QRect(120, 4, 0, 0);
  QTest::newRow("negative place kept") << QList<float>{-150, -30, 150, 30}
                                       << QList<float>{-150, -30, 150, 30} << QRect(-10, -2, 10, 2);
  QTest::newRow("NaN is 0") << QList<float>{nan, nan, nan, nan} << QList<float>{0, 0, 0, 0}
                            << QRect(0, 0, 0, 0);
  QTest::newRow("infinite size is bounded")
      << QList<float>{0, 0, inf, 15} << QList<float>{0, 0, inf, 15}
      << QRect(0, 0, QWIDGETSIZE_MAX, 1);
}

void TestDisplay::twipsProperties() {
  QFETCH(QList<float>, given);
  QFETCH(QList<float>, stored);
  QFETCH(QRect, geometry);
  if (display_->logicalDpiX() != 96 || display_->logicalDpiY() != 96) {
    QSKIP("the screen is not at 96 dpi");
  }
  display_->SetLeft(given[0]);
  display_->SetTop(given[1]);
  display_->SetWidth(given[2]);
  display_->SetHeight(given[3]);
  // Exact values back, not merely close ones.
  QVERIFY(display_->Left() == stored[0]);
  QVERIFY(display_->Top() == stored[1]);
  QVERIFY(display_->Width() == stored[2]);
  QVERIFY(display_->Height() == stored[3]);
  QCOMPARE(display_->geometry(), geometry);
}

void TestDisplay::fitKeepsAspect_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("area");
  QTest::addColumn<QRect>("expected");
  QTest::newRow("wide") << QSize(400, 100) << QSize(200, 200) << QRect(0, 75, 200, 50);
  QTest::newRow("tall") << QSize(100, 400) << QSize(200, 200) << QRect(75, 0, 50, 200);
  QTest::newRow("odd, enlarged") << QSize(3, 7) << QSize(100, 100) << QRect(28, 0, 43, 100);
  QTest::newRow("same size") << QSize(200, 150) << QSize(200, 150) << QRect(0, 0, 200, 150);
  QTest::newRow("working image") << QSize(512, 480) << QSize(529, 497) << QRect(0, 0, 529, 496);
  QTest::newRow("reduced") << QSize(4096, 4096) << QSize(300, 200) << QRect(50, 0, 200, 200);
  QTest::newRow("one pixel high") << QSize(1000, 1) << QSize(100, 100) << QRect(0, 49, 100, 1);
  QTest::newRow("no area") << QSize(64, 48) << QSize(0, 0) << QRect();
}

void TestDisplay::fitKeepsAspect() {
  QFETCH(QSize, picture);
  QFETCH(QSize, area);
  QFETCH(QRect, expected);
  display_->ShowImage(MakeImage(picture.width(), picture.height(), ZelImage::kGray, Mixed));
  display_->resize(area);
  QCOMPARE(display_->PictureSize(), picture);
  QCOMPARE(display_->PictureRect(), QRectF(expected));
  if (expected.isEmpty()) return;
  // The picture's corners land on the drawn rectangle's, and the mappings
  // undo each other.
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(expected.topLeft()));
  QCOMPARE(display_->ImageToWidget(QPointF(picture.width(), picture.height())),
           QPointF(expected.bottomRight() + QPoint(1, 1)));
  for (const QPointF p : {QPointF(0.5, 0.5), QPointF(1.25, 0.75), QPointF(2.999, 0.001)}) {
    const QPointF back = display_->WidgetToImage(display_->ImageToWidget(p));
    QVERIFY2(
        std::abs(back.x() - p.x()) < 1e-9 && std::abs(back.y() - p.y()) < 1e-9,
        qPrintable(
            QString("%1,%2 came back as %3,%4").arg(p.x()).arg(p.y()).arg(back.x()).arg(back.y())));
  }
}

void TestDisplay::showImageTakesASnapshot() {
  display_->resize(40, 40);
  ZelImage image = MakeImage(4, 4, ZelImage::kGray, [](int, int, int) { return uint8_t(30); });
  display_->ShowImage(image);
  QCOMPARE(display_->ShowCount(), quint64(1));
  const QImage kept = display_->Picture();

  image.Fill(220);
  QCOMPARE(Gray(display_->Picture(), 2, 2), 30);
  QCOMPARE(Gray(display_->grab().toImage(), 20, 20), 30);

  display_->ShowImage(image);
  QCOMPARE(display_->ShowCount(), quint64(2));
  QCOMPARE(Gray(display_->Picture(), 2, 2), 220);
  QCOMPARE(Gray(display_->grab().toImage(), 20, 20), 220);
  // A copy taken earlier keeps the earlier picture.
  QCOMPARE(Gray(kept, 2, 2), 30);
}

void TestDisplay::conversionHonoursStrides_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("colorMode");
  // Widths whose rows are not a multiple of 4 bytes in the image.
  for (const int width : {1, 3, 5, 8}) {
    QTest::addRow("gray, %d across", width) << width << int(ZelImage::kGray);
    QTest::addRow("colour, %d across", width) << width << int(ZelImage::kColor);
  }
}

void TestDisplay::conversionHonoursStrides() {
  QFETCH(int, width);
  QFETCH(int, colorMode);
  const int height = 3;
  const ZelImage image = MakeImage(width, height, colorMode, Mixed);
  display_->ShowImage(image);
  const QImage& picture = display_->Picture();
  QCOMPARE(picture.size(), QSize(width, height));
  QCOMPARE(picture.format(),
           colorMode == ZelImage::kGray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb rgb = picture.pixel(x, y);
      if (colorMode == ZelImage::kGray) {
        QCOMPARE(qGray(rgb), int(Mixed(x, y, 0)));
      } else {  // the image holds B, G, R
        QCOMPARE(qBlue(rgb), int(Mixed(x, y, 0)));
        QCOMPARE(qGreen(rgb), int(Mixed(x, y, 1)));
        QCOMPARE(qRed(rgb), int(Mixed(x, y, 2)));
      }
    }
  }
}

void TestDisplay::noPictureOrNoAreaPaintsBackground() {
  display_->resize(30, 20);
  ZelImage source = MakeImage(8, 8, ZelImage::kGray, Mixed);
  const ZelImage emptied = std::move(source);  // leaves `source` 0 x 0
  display_->ShowImage(source);
  QVERIFY(display_->PictureSize().isEmpty());
  QVERIFY(display_->PictureRect().isEmpty());
  const QImage shot = display_->grab().toImage();
  for (const QPoint p : {QPoint(0, 0), QPoint(15, 10), QPoint(29, 19)}) {
    QCOMPARE(shot.pixelColor(p), ZelDisplayEx::BackgroundColor());
  }
  // A display given no size must still paint and map without faults.
  display_->ShowImage(emptied);
  display_->SetWidth(-300);
  display_->SetHeight(0);
  QCOMPARE(display_->size(), QSize(0, 0));
  display_->SetMarker(QRectF(1, 1, 4, 4), true);
  display_->SetHint(QStringLiteral("hint"));
  display_->repaint();
  (void)display_->grab();
  QCOMPARE(display_->WidgetToImage(QPointF(3, 3)), QPointF());
  Hover(display_, QPointF(0, 0));
  QVERIFY(display_->ReadoutText().isEmpty());
}

void TestDisplay::enlargedIsCrisp() {
  const uint8_t values[2][2] = {{10, 200}, {90, 250}};
  display_->ShowImage(
      MakeImage(2, 2, ZelImage::kGray, [&](int x, int y, int) { return values[y][x]; }));
  display_->resize(200, 200);
  const QImage shot = display_->grab().toImage();
  QCOMPARE(Gray(shot, 0, 0), 10);
  QCOMPARE(Gray(shot, 99, 99), 10);
  QCOMPARE(Gray(shot, 100, 99), 200);
  QCOMPARE(Gray(shot, 99, 100), 90);
  QCOMPARE(Gray(shot, 100, 100), 250);
  QCOMPARE(Gray(shot, 199, 199), 250);
  // Nothing in between: no interpolated values anywhere.
  QSet<int> seen;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) seen.insert(Gray(shot, x, y));
  }
  QCOMPARE(seen, (QSet<int>{10, 200, 90, 250}));
}

void TestDisplay::reducedIsAreaAveraged() {
  // One-pixel checks: sampling would give black or white, averaging mid gray.
  display_->ShowImage(MakeImage(400, 200, ZelImage::kColor,
                                [](int x, int y, int) { return uint8_t((x + y) % 2 ? 255 : 0); }));
  display_->resize(200, 160);
  QCOMPARE(display_->PictureRect(), QRectF(0, 30, 200, 100));
  const QImage shot = display_->grab().toImage();
  for (const QPoint p : {QPoint(0, 30), QPoint(100, 80), QPoint(199, 129)}) {
    QVERIFY2(std::abs(Gray(shot, p.x(), p.y()) - 128) <= 1,
             qPrintable(QString::number(Gray(shot, p.x(), p.y()))));
  }
  // Above and below the picture: the background.
  QCOMPARE(shot.pixelColor(100, 29), ZelDisplayEx::BackgroundColor());
  QCOMPARE(shot.pixelColor(100, 130), ZelDisplayEx::BackgroundColor());
}

void TestDisplay::readoutShowsHoveredPixel_data() {
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<QPointF>("at");  // widget pixels; the picture is 20 x 10 at 10x
  QTest::addColumn<QString>("expected");
  QTest::newRow("gray") << int(ZelImage::kGray) << QPointF(55, 65)
                        << QString("X: 5  Y: 3  Gray: %1").arg(Mixed(5, 3, 0));
  QTest::newRow("gray, last pixel") << int(ZelImage::kGray) << QPointF(199.5, 129.5)
                                    << QString("X: 19  Y: 9  Gray: %1").arg(Mixed(19, 9, 0));
  QTest::newRow("colour") << int(ZelImage::kColor) << QPointF(5, 35)
                          << QString("X: 0  Y: 0  B,G,R: %1, %2, %3")
                                 .arg(Mixed(0, 0, 0))
                                 .arg(Mixed(0, 0, 1))
                                 .arg(Mixed(0, 0, 2));
  QTest::newRow("above the picture") << int(ZelImage::kGray) << QPointF(55, 20) << QString();
  QTest::newRow("below the picture") << int(ZelImage::kGray) << QPointF(55, 130) << QString();
}

void TestDisplay::readoutShowsHoveredPixel() {
  QFETCH(int, colorMode);
  QFETCH(QPointF, at);
  QFETCH(QString, expected);
  display_->ShowImage(MakeImage(20, 10, colorMode, Mixed));
  SetPixelSize(*display_, QSize(200, 160));
  display_->resize(200, 160);
  QCOMPARE(display_->PictureRect(), QRectF(0, 30, 200, 100));
  Hover(display_, at);
  QCOMPARE(display_->ReadoutText(), expected);
  if (expected.isEmpty()) {
    QVERIFY(display_->ReadoutRect().isEmpty());
    return;
  }
  // In a corner band clear of the picture, clear of the cursor, and drawn.
  const QRect box = display_->ReadoutRect();
  QVERIFY(display_->rect().contains(box));
  QVERIFY(!box.intersects(display_->PictureRect().toRect()));
  QVERIFY(!box.contains(at.toPoint()));
  QVERIFY(box.width() >= display_->fontMetrics().horizontalAdvance(expected));
  const QImage shot = display_->grab().toImage();
  QVERIFY(shot.pixelColor(box.topLeft()) != ZelDisplayEx::BackgroundColor());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(display_, &leave);
  QVERIFY(display_->ReadoutText().isEmpty());
}

// A drag held beyond the display reports cursor positions far outside it; on a
// picture many thousand pixels wide in a small display they map to image
// coordinates beyond any int.
void TestDisplay::readoutFarBeyondThePicture() {
  display_->ShowImage(MakeImage(100000, 1, ZelImage::kGray, Mixed));
  SetPixelSize(*display_, QSize(2, 2));
  display_->resize(2, 2);
  QCOMPARE(display_->PictureRect(), QRectF(0, 0, 2, 1));
  for (const QPointF at : {QPointF(60000, 0.5), QPointF(-60000, 0.5), QPointF(1, 1e9)}) {
    Hover(display_, at);
    QVERIFY(display_->ReadoutText().isEmpty());
  }
  Hover(display_, QPointF(1.5, 0.5));
  QCOMPARE(display_->ReadoutText(), QString("X: 75000  Y: 0  Gray: %1").arg(Mixed(75000, 0, 0)));
}

void TestDisplay::notesHideLittleOfThePicture_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QRectF>("marker");  // image pixels; empty for none
  QTest::addColumn<QString>("where");  // "band", "top" or "bottom"
  const QString hint =
      "Drag to mark the range - Enter or double click: zoom - Esc or right "
      "click: cancel";
  QTest::newRow("wide picture: in a band") << QSize(400, 100) << QRectF() << "band";
  QTest::newRow("filled, marker at top")
      << QSize(529, 496) << QRectF(100, 10, 100, 100) << "bottom";
  QTest::newRow("filled, marker at bottom")
      << QSize(529, 496) << QRectF(100, 420, 100, 70) << "top";
}

void TestDisplay::notesHideLittleOfThePicture() {
  QFETCH(QSize, picture);
  QFETCH(QRectF, marker);
  QFETCH(QString, where);
  display_->ShowImage(MakeImage(picture.width(), picture.height(), ZelImage::kGray, Mixed));
  display_->resize(529, 497);
  if (!marker.isEmpty()) display_->SetMarker(marker, true);
  display_->SetHint(
      "Drag to mark the range - Enter or double click: zoom - Esc or right click: cancel");
  const QRect box = display_->HintRect();
  QVERIFY(display_->rect().contains(box));
  // The text fits its box at the window's 8.25 point font, wrapped if need be.
  const QRect text = display_->fontMetrics().boundingRect(
      box.adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap, display_->Hint());
  QVERIFY(box.contains(text));
  const QRect fit = display_->PictureRect().toRect();
  if (where == "band") {
    QVERIFY(!box.intersects(fit));
  } else {
    QVERIFY(!box.intersects(display_->MarkerWidgetRect().toAlignedRect()));
    if (where == "top") QVERIFY(box.top() < display_->height() / 2);
    if (where == "bottom") QVERIFY(box.top() > display_->height() / 2);
  }
  // The readout keeps off the hint.
  Hover(display_, display_->ImageToWidget(QPointF(picture.width() / 2.0, picture.height() / 2.0)));
  QVERIFY(!display_->ReadoutText().isEmpty());
  QVERIFY(!display_->ReadoutRect().intersects(box));
}

QTEST_MAIN(TestDisplay)
#include "test_display.moc"
