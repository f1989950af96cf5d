/*
 * Checks the ZelDisplayEx widget from outside: how it copies, fits, zooms, pans, paints and labels
 * a picture. A test gives it an image through ShowImage() and a size in pixels, may send mouse,
 * wheel or key events, and then compares the rectangles, mappings and texts it reports with
 * numbers worked out by hand, often together with the pixels of a grab(). Most pictures are filled
 * by Mixed(), so the expected value of a pixel can be computed again from its coordinates. init()
 * builds a new window and display before each test and each data row, so zoom, hint, marker and
 * hover state do not carry over.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <zel/zel_display_ex.h>
#include <zel_test/sanitizers.h>
#include <zel_test/widget_find.h>

namespace {

// Asks `value` for each sample, with c as the channel within a pixel. The row pointer is fetched
// anew for each y, so nothing is assumed about where one row lies relative to the next.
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

// The sum wraps modulo 256: at (19, 9), channel 0, it is 703 + 99 = 802, which gives 34.
// Neighbours in x, y or c get different values, so a picture that is shifted by a pixel or has its
// channels swapped fails a comparison.
uint8_t Mixed(int x, int y, int c) { return uint8_t(x * 37 + y * 11 + c * 91); }

// Places the display at `size` pixels (15 twips a pixel at 96 dpi).
void SetPixelSize(ZelDisplayEx& display, QSize size) {
  // At 96 dpi 200 pixels become 3000 twips. At another resolution the result is another pixel
  // size, which is why callers follow up with resize().
  display.SetWidth(size.width() * 15.0f);
  display.SetHeight(size.height() * 15.0f);
}

// For a pixel with R = G = B, qGray() returns that very value, so gray pictures can be compared
// exactly.
int Gray(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

// `delta` is an angle in Qt's eighths of a degree, 120 for one notch of a usual wheel; the pixel
// delta stays null. sendEvent() returns after the widget has handled the event, so the caller can
// check the view at once.
void Wheel(QWidget* widget, QPointF at, int delta) {
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

// The move arrives in two steps, by way of the midpoint: from (100, 80) to (70, 100) it passes
// (85, 90). A display that adds up steps wrongly, or counts from the wrong start, ends in the
// wrong place.
void MouseDrag(QWidget* widget, Qt::MouseButton button, QPoint from, QPoint to) {
  QTest::mousePress(widget, button, Qt::NoModifier, from);
  QTest::mouseMove(widget, (from + to) / 2);
  QTest::mouseMove(widget, to);
  QTest::mouseRelease(widget, button, Qt::NoModifier, to);
}

// The readout expected over pixel (x, y). It holds for gray pictures filled by Mixed() alone, as
// it computes the value instead of reading it from the display.
QString Pixel(int x, int y) {
  return QString("X: %1  Y: %2  Gray: %3").arg(x).arg(y).arg(Mixed(x, y, 0));
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test it is named after, and init() and cleanup() run around each row.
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
  void zoomedViewMapsImagePixels_data();
  void zoomedViewMapsImagePixels();
  void viewKeysAndWheel_data();
  void viewKeysAndWheel();
  void panDrags();
  void viewFollowsThePicture();
  void statusNote_data();
  void statusNote();
  void statusPrefix();
  void focusFrame();
  void extremeShapes_data();
  void extremeShapes();

 private:
  // Owns the window and, as the Qt parent, all widgets the tests put in it.
  std::unique_ptr<QWidget> host_;
  // Not owned here: the host deletes it. It is valid from init() until cleanup() and must not be
  // used or deleted after that.
  ZelDisplayEx* display_ = nullptr;
};

// The host is larger than the displays the tests ask for, leaving room at x = 600 for the buttons
// and line edits that some of them add.
void TestDisplay::init() {
  host_ = std::make_unique<QWidget>();
  host_->resize(700, 600);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  // Set on the host so that the display inherits it as a child. The sizes of the hint, status and
  // readout boxes depend on this font.
  host_->setFont(font);
  // Made before host_->show(), so it is shown along with its parent. Widgets added later need a
  // show() of their own.
  display_ = new ZelDisplayEx(host_.get());
  display_->Initialize();
  host_->show();
  // Waits until the window is really on screen; a failure here makes Qt Test skip the test
  // function for this row.
  QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
}

// Deleting the host deletes the display and any button or line edit a test has added.
void TestDisplay::cleanup() { host_.reset(); }

// Expected geometry is twips / 15: 7935 x 7455 gives 529 x 497 pixels. `stored` is what the
// getters must return, which may differ from both: an infinite width is kept as infinite while the
// widget stops at QWIDGETSIZE_MAX.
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

// The getters are compared with == inside QVERIFY because QCOMPARE treats floats that are merely
// close as equal, and would let a value pass that had been rounded on its way through pixels.
void TestDisplay::twipsProperties() {
  QFETCH(QList<float>, given);
  QFETCH(QList<float>, stored);
  QFETCH(QRect, geometry);
  // The expected rectangles assume 15 twips a pixel, so they hold at 96 dpi alone.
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

// The scale is the smaller of the two side ratios and the rest is split evenly. For 3 x 7 in 100 x
// 100 it is 100 / 7, so the width 42.86 becomes 43 and the left edge (100 - 43) / 2 = 28.5 becomes
// 28. A side never shrinks to nothing: 1000 x 1 in 100 x 100 would be 0.1 pixel high and is drawn
// 1 high.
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
  // Without an area there is no scale, so there are no mappings to compare.
  if (expected.isEmpty()) return;
  // The picture's corners land on the drawn rectangle's, and the mappings
  // undo each other.
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(expected.topLeft()));
  // QRect::bottomRight() is the last pixel inside, one short of the far edge. For (0, 75, 200, 50)
  // it is (199, 124), while the picture's far corner maps to (200, 125).
  QCOMPARE(display_->ImageToWidget(QPointF(picture.width(), picture.height())),
           QPointF(expected.bottomRight() + QPoint(1, 1)));
  // The points lie inside pixels, not on their corners, so a mapping that rounds to whole pixels
  // would fail. The tolerance leaves room for floating point error and no more.
  for (const QPointF p : {QPointF(0.5, 0.5), QPointF(1.25, 0.75), QPointF(2.999, 0.001)}) {
    const QPointF back = display_->WidgetToImage(display_->ImageToWidget(p));
    QVERIFY2(
        std::abs(back.x() - p.x()) < 1e-9 && std::abs(back.y() - p.y()) < 1e-9,
        qPrintable(
            QString("%1,%2 came back as %3,%4").arg(p.x()).arg(p.y()).arg(back.x()).arg(back.y())));
  }
}

// Changes the caller's image after it was shown: the display must go on showing 30 until
// ShowImage() is called again. ShowCount() goes up by one with each call, also when the size is
// the same.
void TestDisplay::showImageTakesASnapshot() {
  display_->resize(40, 40);
  ZelImage image = MakeImage(4, 4, ZelImage::kGray, [](int, int, int) { return uint8_t(30); });
  display_->ShowImage(image);
  QCOMPARE(display_->ShowCount(), quint64(1));
  // A QImage copy shares its pixels with the original. Keeping one across the second ShowImage()
  // shows that the display does not overwrite a picture that was handed out.
  const QImage kept = display_->Picture();

  image.Fill(220);
  QCOMPARE(Gray(display_->Picture(), 2, 2), 30);
  // The 4 x 4 picture fills 40 x 40 at 10 times, so widget pixel (20, 20) shows image pixel (2,
  // 2).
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
    // Width 8 is the counterpart to the others: its rows take 8 or 24 bytes, both multiples of 4.
    QTest::addRow("gray, %d across", width) << width << int(ZelImage::kGray);
    QTest::addRow("colour, %d across", width) << width << int(ZelImage::kColor);
  }
}

// Three rows are needed because a wrong stride leaves the first row right and shifts those below
// it.
void TestDisplay::conversionHonoursStrides() {
  QFETCH(int, width);
  QFETCH(int, colorMode);
  const int height = 3;
  const ZelImage image = MakeImage(width, height, colorMode, Mixed);
  display_->ShowImage(image);
  const QImage& picture = display_->Picture();
  QCOMPARE(picture.size(), QSize(width, height));
  // Format_RGB888 keeps its bytes as R, G, B while the image has blue first, so the conversion has
  // to swap the outer two channels. The channel checks below would show a plain copy.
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
  // Despite its name `emptied` receives the 8 x 8 picture; the moved-from `source` is the one
  // shown first, as a display with an area but no picture.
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
  // The reverse case, a picture but no area: a negative width is taken as 0.
  display_->SetWidth(-300);
  display_->SetHeight(0);
  QCOMPARE(display_->size(), QSize(0, 0));
  // Marker and hint are set on purpose, so that their layout too is asked for in a display of 0 x
  // 0.
  display_->SetMarker(QRectF(1, 1, 4, 4), true);
  display_->SetHint(QStringLiteral("hint"));
  display_->repaint();
  (void)display_->grab();
  // Dividing by a scale of 0 would give infinity or NaN; the origin is the agreed answer.
  QCOMPARE(display_->WidgetToImage(QPointF(3, 3)), QPointF());
  Hover(display_, QPointF(0, 0));
  QVERIFY(display_->ReadoutText().isEmpty());
}

// Each of the four image pixels covers a block of 100 x 100, so the edges between them lie exactly
// between widget pixels 99 and 100.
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
  // The picture fills the whole display, which leaves no band for background or a status note to
  // add a fifth value.
  QCOMPARE(seen, (QSet<int>{10, 200, 90, 250}));
}

// Half size, so each widget pixel covers 2 x 2 image pixels, two black and two white. Their mean
// is 127.5, which may come out as 127 or 128, hence the tolerance of 1.
void TestDisplay::reducedIsAreaAveraged() {
  // One-pixel checks: sampling would give black or white, averaging mid gray.
  display_->ShowImage(MakeImage(400, 200, ZelImage::kColor,
                                [](int x, int y, int) { return uint8_t((x + y) % 2 ? 255 : 0); }));
  display_->resize(200, 160);
  QCOMPARE(display_->PictureRect(), QRectF(0, 30, 200, 100));
  const QImage shot = display_->grab().toImage();
  // The picture covers rows 30 to 129. These points are its first and last rows and the middle;
  // rows 29 and 130, checked further down, lie just outside it.
  for (const QPoint p : {QPoint(0, 30), QPoint(100, 80), QPoint(199, 129)}) {
    QVERIFY2(std::abs(Gray(shot, p.x(), p.y()) - 128) <= 1,
             qPrintable(QString::number(Gray(shot, p.x(), p.y()))));
  }
  // Above and below the picture: the background.
  QCOMPARE(shot.pixelColor(100, 29), ZelDisplayEx::BackgroundColor());
  QCOMPARE(shot.pixelColor(100, 130), ZelDisplayEx::BackgroundColor());
}

// The picture starts at (0, 30), so widget (55, 65) is image (5.5, 3.5), that is pixel (5, 3) with
// gray 185 + 33 = 218. Its far edge is exclusive: y = 129.5 is still row 9, while y = 130 maps to
// exactly 10 and gives no readout.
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
  // Sets the pixel size directly, so that the expected rectangle also holds on a screen that is
  // not at 96 dpi.
  display_->resize(200, 160);
  QCOMPARE(display_->PictureRect(), QRectF(0, 30, 200, 100));
  Hover(display_, at);
  QCOMPARE(display_->ReadoutText(), expected);
  // Off the picture there must be neither text nor an empty box left behind.
  if (expected.isEmpty()) {
    QVERIFY(display_->ReadoutRect().isEmpty());
    return;
  }
  // In a corner band clear of the picture, clear of the cursor, and drawn.
  const QRect box = display_->ReadoutRect();
  QVERIFY(display_->rect().contains(box));
  QVERIFY(!box.intersects(display_->PictureRect().toRect()));
  // A box under the cursor would hide the very pixel it describes.
  QVERIFY(!box.contains(at.toPoint()));
  QVERIFY(box.width() >= display_->fontMetrics().horizontalAdvance(expected));
  const QImage shot = display_->grab().toImage();
  QVERIFY(shot.pixelColor(box.topLeft()) != ZelDisplayEx::BackgroundColor());

  // The leave event is sent by hand because no real cursor moves here; the readout must vanish
  // with it.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(display_, &leave);
  QVERIFY(display_->ReadoutText().isEmpty());
}

// A drag held beyond the display reports cursor positions far outside it; on a
// picture many thousand pixels wide in a small display they map to image
// coordinates beyond any int.
void TestDisplay::readoutFarBeyondThePicture() {
  // One widget pixel stands for 50000 image pixels, so x = 60000 maps to 3,000,000,000, above the
  // largest 32-bit int. The range has to be checked before the coordinate is turned into an int.
  display_->ShowImage(MakeImage(100000, 1, ZelImage::kGray, Mixed));
  SetPixelSize(*display_, QSize(2, 2));
  display_->resize(2, 2);
  QCOMPARE(display_->PictureRect(), QRectF(0, 0, 2, 1));
  for (const QPointF at : {QPointF(60000, 0.5), QPointF(-60000, 0.5), QPointF(1, 1e9)}) {
    Hover(display_, at);
    QVERIFY(display_->ReadoutText().isEmpty());
  }
  // Back inside, 1.5 * 50000 is column 75000, which shows that the far positions left no lasting
  // effect.
  Hover(display_, QPointF(1.5, 0.5));
  QCOMPARE(display_->ReadoutText(), QString("X: 75000  Y: 0  Gray: %1").arg(Mixed(75000, 0, 0)));
}

// In 529 x 497 the 400 x 100 picture is drawn 132 high, which leaves bands of about 180 pixels for
// the hint. The 529 x 496 picture leaves a single row, so there the hint must cover the picture
// and has to take the end away from the marker.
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
    // toAlignedRect() rounds outwards, so pixels the marker covers only in part count as well.
    QVERIFY(!box.intersects(display_->MarkerWidgetRect().toAlignedRect()));
    if (where == "top") QVERIFY(box.top() < display_->height() / 2);
    if (where == "bottom") QVERIFY(box.top() > display_->height() / 2);
  }
  // The readout keeps off the hint.
  Hover(display_, display_->ImageToWidget(QPointF(picture.width() / 2.0, picture.height() / 2.0)));
  QVERIFY(!display_->ReadoutText().isEmpty());
  QVERIFY(!display_->ReadoutRect().intersects(box));
}

// At 8x about (100, 80) the fitted view has image point (20, 15) there, so the origin is 100 - 20
// * 8 = -60 and 80 - 15 * 8 = -40. At 64x about (199, 159) y would be 159 - 30.8 * 64 = -1812.2,
// leaving a gap below the 1920 high picture, so it is held at 160 - 1920 = -1760. A pan is limited
// the same way: -60 + 500 stops at 0, and -40 - 500 at 160 - 240 = -80.
void TestDisplay::zoomedViewMapsImagePixels_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<double>("zoom");
  QTest::addColumn<QPointF>("anchor");  // widget pixels
  QTest::addColumn<QPointF>("pan");
  QTest::addColumn<QPointF>("origin");  // where image (0, 0) lands, worked out by hand
  // 40 x 30 fitted in 200 x 160 at 5 times: (0, 5, 200, 150); the image point
  // under the anchor stays there.
  QTest::newRow("8x about the centre")
      << QSize(40, 30) << 8.0 << QPointF(100, 80) << QPointF() << QPointF(-60, -40);
  QTest::newRow("20x near the corner")
      << QSize(40, 30) << 20.0 << QPointF(10, 10) << QPointF() << QPointF(-30, -10);
  QTest::newRow("1:1, smaller than the display: centred")
      << QSize(40, 30) << 1.0 << QPointF(100, 80) << QPointF() << QPointF(80, 65);
  QTest::newRow("64x from the band: no gap at the bottom")
      << QSize(40, 30) << 64.0 << QPointF(199, 159) << QPointF() << QPointF(-2348.2, -1760);
  QTest::newRow("8x, panned") << QSize(40, 30) << 8.0 << QPointF(100, 80) << QPointF(30, -20)
                              << QPointF(-30, -60);
  QTest::newRow("8x, panned past the edge")
      << QSize(40, 30) << 8.0 << QPointF(100, 80) << QPointF(500, -500) << QPointF(0, -80);
  // 400 x 300 fitted at 0.5 times.
  QTest::newRow("0.8x of a large picture")
      << QSize(400, 300) << 0.8 << QPointF(100, 80) << QPointF() << QPointF(-60, -40);
}

// The readout names the pixel under the cursor in image pixels whatever the
// view, and, enlarged, the display draws that very pixel there.
void TestDisplay::zoomedViewMapsImagePixels() {
  QFETCH(QSize, picture);
  QFETCH(double, zoom);
  QFETCH(QPointF, anchor);
  QFETCH(QPointF, pan);
  QFETCH(QPointF, origin);
  display_->ShowImage(MakeImage(picture.width(), picture.height(), ZelImage::kGray, Mixed));
  display_->resize(200, 160);
  // The anchor is given in the fitted view, so the zoom has to come before the pan.
  display_->SetZoom(zoom, anchor);
  display_->Pan(pan);
  QVERIFY(!display_->IsFitted());
  QCOMPARE(display_->ZoomFactor(), zoom);
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), origin);
  QCOMPARE(display_->PictureRect(), QRectF(origin, QSizeF(picture) * zoom));
  // Taken before the first Hover() below, so no readout box covers the pixels that are probed.
  const QImage shot = display_->grab().toImage();
  for (const QPointF at :
       {QPointF(100.5, 80.5), QPointF(3.5, 4.5), QPointF(190.5, 150.5), QPointF(0.5, 159.5)}) {
    // floor() and not a plain cast: half a pixel left of the picture at 1:1 is -0.5, which a cast
    // would turn into column 0 and count as inside.
    const int x = int(std::floor((at.x() - origin.x()) / zoom));
    const int y = int(std::floor((at.y() - origin.y()) / zoom));
    const bool inside = x >= 0 && y >= 0 && x < picture.width() && y < picture.height();
    Hover(display_, at);
    QCOMPARE(display_->ReadoutText(), inside ? Pixel(x, y) : QString());
    if (!inside) {
      const QPoint pixel(int(at.x()), int(at.y()));
      // The status note may be drawn in a free band; a point under it does not show the
      // background.
      if (!display_->StatusRect().contains(pixel)) {
        QCOMPARE(shot.pixelColor(pixel), ZelDisplayEx::BackgroundColor());
      }
    } else if (zoom >= 1.0) {
      // Below 1:1 a widget pixel blends several image pixels, so no single value can be expected
      // there.
      QCOMPARE(Gray(shot, int(at.x()), int(at.y())), int(Mixed(x, y, 0)));
    }
    const QPointF back = display_->ImageToWidget(display_->WidgetToImage(at));
    QVERIFY(std::abs(back.x() - at.x()) < 1e-9 && std::abs(back.y() - at.y()) < 1e-9);
  }
  // The picture itself is untouched.
  QCOMPARE(display_->PictureSize(), picture);
  QCOMPARE(Gray(display_->Picture(), 7, 3), int(Mixed(7, 3, 0)));
}

// A notch is a factor of 1.25: 5 * 1.25 = 6.25 upwards and 8 / 1.25 = 6.4 downwards. Four notches
// down from 8 would give 8 / 2.4414 = 3.28, less than the fitted 5, so the view goes back to
// fitted. The first word of `input` picks the device and the last one is the amount or the key.
void TestDisplay::viewKeysAndWheel_data() {
  QTest::addColumn<QString>("input");
  QTest::addColumn<bool>("zoomedFirst");  // at 8x about the centre before the input
  QTest::addColumn<double>("expected");   // the zoom after it; 0: fitted
  // Fitted at 5 times; the focus is on a button of the window.
  QTest::newRow("wheel up") << "wheel 120" << false << 6.25;
  QTest::newRow("two notches") << "wheel 240" << false << 7.8125;
  QTest::newRow("wheel down from fitted stays fitted") << "wheel -120" << false << 0.0;
  QTest::newRow("wheel down to the fit: fitted") << "wheel -480" << true << 0.0;
  QTest::newRow("wheel down") << "wheel -120" << true << 6.4;
  QTest::newRow("1 shows 1:1") << "key 1" << false << 1.0;
  QTest::newRow("0 fits") << "key 0" << true << 0.0;
  QTest::newRow("Ctrl+=") << "key ctrl =" << false << 6.25;
  QTest::newRow("Ctrl++") << "key ctrl +" << false << 6.25;
  QTest::newRow("Ctrl+-") << "key ctrl -" << true << 6.4;
  QTest::newRow("1 while a line edit has the focus: typed, no zoom") << "edit 1" << false << 0.0;
}

void TestDisplay::viewKeysAndWheel() {
  QFETCH(QString, input);
  QFETCH(bool, zoomedFirst);
  QFETCH(double, expected);
  auto* button = new QPushButton(QStringLiteral("Command"), host_.get());
  button->setGeometry(600, 10, 80, 30);
  auto* edit = new QLineEdit(host_.get());
  edit->setGeometry(600, 50, 80, 30);
  button->show();
  edit->show();
  host_->activateWindow();
  // Without an active window no widget has the keyboard focus, and the key rows would test
  // nothing.
  QVERIFY(QTest::qWaitForWindowActive(host_.get()));
  button->setFocus();
  display_->ShowImage(MakeImage(40, 30, ZelImage::kGray, Mixed));
  display_->resize(200, 160);
  if (zoomedFirst) display_->SetZoom(8.0, QPointF(100, 80));
  const QPointF anchor(60, 40);
  // Remembered before the input, because the zoom changes the mapping.
  const QPointF under = display_->WidgetToImage(anchor);
  const QStringList words = input.split(u' ');
  if (words[0] == "wheel") {
    Wheel(display_, anchor, words[1].toInt());
  } else {
    const Qt::KeyboardModifiers mods = words.size() > 2 ? Qt::ControlModifier : Qt::NoModifier;
    const QChar key = words.last()[0];
    // Keys go to the button or the line edit, not to the display: the view keys must work while
    // the focus is elsewhere in the window, except where the key is text being typed.
    QWidget* const target = words[0] == "edit" ? static_cast<QWidget*>(edit) : button;
    if (words[0] == "edit") edit->setFocus();
    QTest::keyClick(target, key.toLatin1(), mods);
  }
  if (expected == 0.0) {
    QVERIFY(display_->IsFitted());
    QCOMPARE(display_->PictureRect(), QRectF(0, 5, 200, 150));
  } else {
    QVERIFY(!display_->IsFitted());
    QCOMPARE(display_->ZoomFactor(), expected);
  }
  // The image point under the cursor must stay there: one notch up at (60, 40) keeps (12, 7) and
  // moves the origin to (-15, -3.75).
  if (words[0] == "wheel" && expected > 0) {
    // About the cursor.
    QCOMPARE(display_->WidgetToImage(anchor), under);
  }
  // The character must arrive in the line edit, not merely fail to zoom.
  if (words[0] == "edit") QCOMPARE(edit->text(), QStringLiteral("1"));
}

// At 8x the 320 x 240 picture is larger than the 200 x 160 display, so its origin can move between
// -120 and 0 across and between -80 and 0 down. The drags below stay inside that range, so each
// moves the origin by its full length.
void TestDisplay::panDrags() {
  display_->ShowImage(MakeImage(40, 30, ZelImage::kGray, Mixed));
  display_->resize(200, 160);
  // Space is sent to the display itself further down, which therefore needs the focus.
  display_->setFocus();
  // Fitted, there is nothing to pan.
  MouseDrag(display_, Qt::MiddleButton, QPoint(100, 80), QPoint(70, 100));
  QVERIFY(display_->IsFitted());
  QCOMPARE(display_->PictureRect(), QRectF(0, 5, 200, 150));

  display_->SetZoom(8.0, QPointF(100, 80));  // the picture's corner at (-60, -40)
  MouseDrag(display_, Qt::MiddleButton, QPoint(100, 80), QPoint(70, 100));
  // The drag of (-30, +20) is added to (-60, -40).
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-90, -20));
  QVERIFY(!display_->IsPanning());
  // Space held: the left button pans too, and lets go with Space.
  QTest::keyPress(display_, Qt::Key_Space);
  QVERIFY(display_->PanKeyHeld());
  QCOMPARE(display_->cursor().shape(), Qt::OpenHandCursor);
  MouseDrag(display_, Qt::LeftButton, QPoint(50, 50), QPoint(60, 30));
  // This drag of (+10, -20) starts from where the middle button left the picture, at (-90, -20).
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-80, -40));
  QTest::keyRelease(display_, Qt::Key_Space);
  QVERIFY(!display_->PanKeyHeld());
  QVERIFY(display_->cursor().shape() != Qt::OpenHandCursor);
  // Without Space the left button does not pan.
  MouseDrag(display_, Qt::LeftButton, QPoint(50, 50), QPoint(60, 30));
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-80, -40));
}

// The size of the new picture decides whether the view is kept, not its contents or channels.
void TestDisplay::viewFollowsThePicture() {
  display_->resize(200, 160);
  display_->ShowImage(MakeImage(40, 30, ZelImage::kGray, Mixed));
  display_->SetZoom(8.0, QPointF(100, 80));
  // A new picture of the same size (a transform, a grab) keeps the view...
  display_->ShowImage(MakeImage(40, 30, ZelImage::kGray, [](int, int, int) { return 9; }));
  QCOMPARE(display_->ZoomFactor(), 8.0);
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-60, -40));
  QCOMPARE(Gray(display_->grab().toImage(), 100, 80), 9);
  // ... one of another size is fitted.
  display_->ShowImage(MakeImage(20, 30, ZelImage::kGray, Mixed));
  QVERIFY(display_->IsFitted());
  // Resized, a zoomed picture keeps its zoom, without gaps or centred.
  display_->ShowImage(MakeImage(40, 30, ZelImage::kGray, Mixed));
  // The anchor lies in the band below the fitted picture. y would be 160 - 31 * 8 = -88 and is
  // held at -80, so that the picture ends at the lower edge.
  display_->SetZoom(8.0, QPointF(200, 160));
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-120, -80));
  display_->resize(300, 200);
  // From -120 the 320 wide picture would end at 200, short of the new width 300, so its origin
  // moves to 300 - 320 = -20, and likewise to 200 - 240 = -40 down.
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(-20, -40));
  display_->resize(400, 300);
  // Now the display is larger than the picture on both sides, so it is centred: (400 - 320) / 2
  // and (300 - 240) / 2.
  QCOMPARE(display_->ImageToWidget(QPointF(0, 0)), QPointF(40, 30));
  QCOMPARE(display_->ZoomFactor(), 8.0);
}

// `band` follows from the sizes: 400 x 100 is drawn 50 high in 160 and leaves room, while at 4
// times it is 1600 x 400 and covers the display. The scale 200 / 100000 is 0.002, where a whole
// percentage would read 0, hence the expected 0.20%.
void TestDisplay::statusNote_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<double>("zoom");  // 0: fitted
  QTest::addColumn<bool>("band");    // the picture leaves a band for the note
  QTest::addColumn<QString>("expected");
  QTest::newRow("fitted, wide") << QSize(400, 100) << int(ZelImage::kGray) << 0.0 << true
                                << "400 x 100  8-bit gray  Fit 50%";
  QTest::newRow("colour") << QSize(400, 100) << int(ZelImage::kColor) << 0.0 << true
                          << "400 x 100  24-bit colour  Fit 50%";
  QTest::newRow("zoomed") << QSize(400, 100) << int(ZelImage::kGray) << 4.0 << false
                          << "400 x 100  8-bit gray  Zoom 400%";
  QTest::newRow("1:1 of a small picture")
      << QSize(40, 30) << int(ZelImage::kGray) << 1.0 << true << "40 x 30  8-bit gray  Zoom 100%";
  QTest::newRow("filling the display") << QSize(200, 160) << int(ZelImage::kGray) << 0.0 << false
                                       << "200 x 160  8-bit gray  Fit 100%";
  QTest::newRow("far reduced") << QSize(100000, 2) << int(ZelImage::kGray) << 0.0 << true
                               << "100000 x 2  8-bit gray  Fit 0.20%";
}

void TestDisplay::statusNote() {
  QFETCH(QSize, picture);
  QFETCH(int, colorMode);
  QFETCH(double, zoom);
  QFETCH(bool, band);
  QFETCH(QString, expected);
  display_->resize(200, 160);
  display_->ShowImage(MakeImage(picture.width(), picture.height(), colorMode, Mixed));
  if (zoom > 0) display_->SetZoom(zoom, QPointF(100, 80));
  // Rounded outwards, so the note may not touch even a partly covered pixel.
  const QRect fit = display_->PictureRect().toAlignedRect();
  if (band) {
    // Drawn in the band the picture leaves, always.
    QCOMPARE(display_->StatusText(), expected);
    const QRect box = display_->StatusRect();
    QVERIFY(display_->rect().contains(box));
    QVERIFY(!box.intersects(fit));
    const QImage shot = display_->grab().toImage();
    QVERIFY(shot.pixelColor(box.center()) != ZelDisplayEx::BackgroundColor());
  } else {
    // Over the picture only while the cursor is over the display.
    QVERIFY(display_->StatusText().isEmpty());
    QVERIFY(display_->StatusRect().isEmpty());
  }
  // With the cursor over the display the note is shown in both cases, next to the readout, and the
  // two must not overlap.
  Hover(display_, QPointF(100, 80));
  QCOMPARE(display_->StatusText(), expected);
  QVERIFY(!display_->StatusRect().intersects(display_->ReadoutRect()));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(display_, &leave);
  // Once the cursor has left, the note stays if it has a band and goes if it lay over the picture.
  QCOMPARE(display_->StatusText().isEmpty(), !band);
  // A hint (a selection) has the display's notes to itself.
  display_->SetHint(QStringLiteral("hint"));
  QVERIFY(display_->StatusText().isEmpty());
  display_->SetHint(QString());
  // Taking the hint away brings back the state from before it, which again depends on the band.
  QCOMPARE(display_->StatusText().isEmpty(), !band);
}

// Words in front of the note, kept across pictures and zooms until removed;
// the note is measured again for them, so it stays clear of the picture.
void TestDisplay::statusPrefix() {
  // 400 x 100 is drawn 300 x 75 here, and so is the 200 x 50 picture below at 1.5 times. The drawn
  // rectangle stays the same between them, while the text has to change.
  display_->resize(300, 160);
  display_->ShowImage(MakeImage(400, 100, ZelImage::kGray, Mixed));
  display_->SetStatusPrefix(QStringLiteral("Live 29.9 fps "));
  QCOMPARE(display_->StatusText(), QString("Live 29.9 fps 400 x 100  8-bit gray  Fit 75%"));
  const QRect picture = display_->PictureRect().toAlignedRect();
  QVERIFY(!display_->StatusRect().intersects(picture));
  // Compared with the width of the whole text, prefix included: a box still measured for the note
  // alone would be too narrow.
  QVERIFY(display_->StatusRect().width() >
          display_->fontMetrics().horizontalAdvance(display_->StatusText()));
  display_->ShowImage(MakeImage(200, 50, ZelImage::kGray, Mixed));
  QCOMPARE(display_->StatusText(), QString("Live 29.9 fps 200 x 50  8-bit gray  Fit 150%"));
  display_->SetStatusPrefix(QString());
  QCOMPARE(display_->StatusText(), QString("200 x 50  8-bit gray  Fit 150%"));
}

// The style's focus frame, near the edge only; the picture untouched inside it.
void TestDisplay::focusFrame() {
  // Lets the Tab key reach the display. The picture is one flat gray and fills the display, so any
  // pixel that differs between the two grabs comes from the focus.
  display_->setFocusPolicy(Qt::StrongFocus);
  display_->ShowImage(MakeImage(200, 160, ZelImage::kGray, [](int, int, int) { return 128; }));
  display_->resize(200, 160);
  auto* other = new QPushButton(host_.get());
  other->setGeometry(600, 10, 80, 30);
  other->show();
  // Puts the focus on the button first, so the first grab shows the display without it.
  other->setFocus();
  host_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(host_.get()));
  const QImage without = display_->grab().toImage();
  // A real Tab gives the focus change its keyboard reason, which setFocus() without arguments does
  // not; a style may draw its frame for keyboard focus alone.
  QTest::keyClick(other, Qt::Key_Tab);  // as the user moves the focus
  QVERIFY(display_->hasFocus());
  const QImage with = display_->grab().toImage();
  int changed = 0;
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      ++changed;
      // Distance to the nearest side, 0 for the outermost pixels, so a frame may use the outer
      // three at most.
      const int edge = std::min({x, y, with.width() - 1 - x, with.height() - 1 - y});
      QVERIFY2(edge < 3, qPrintable(QString("(%1, %2)").arg(x).arg(y)));
    }
  }
  // A closed frame one pixel wide has 2 * (200 + 160) - 4 = 716 pixels, and more than 720 must
  // change, so a thin or broken outline is not enough.
  QVERIFY(changed > 2 * (with.width() + with.height()));
}

// The short side would be far below one pixel and is drawn 1 wide or high. It is centred with the
// half dropped: (200 - 1) / 2 = 99 and (160 - 1) / 2 = 79.
void TestDisplay::extremeShapes_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QRect>("fit");  // in 200 x 160
  QTest::newRow("1 x 2^24") << QSize(1, 1 << 24) << QRect(99, 0, 1, 160);
  QTest::newRow("2^24 x 1") << QSize(1 << 24, 1) << QRect(0, 79, 200, 1);
  // The longest row an image holds: more than a QImage row may have.
  QTest::newRow("2^28 x 1") << QSize(1 << 28, 1) << QRect(0, 79, 200, 1);
}

// The snapshot holds the pixels packed (no padded rows) and any shape the image
// holds is shown.
void TestDisplay::extremeShapes() {
  QFETCH(QSize, picture);
  QFETCH(QRect, fit);
#if ZEL_TEST_ADDRESS_SANITIZER
  // Multiplied as 64-bit numbers. The two shapes of 2^24 pixels are not above the limit and still
  // run.
  if (int64_t{picture.width()} * picture.height() > (int64_t{1} << 24)) {
    QSKIP("a picture of 2^28 pixels is too large for the sanitizer build");
  }
#endif
  ZelImage image;
  // The result is checked because the largest row takes 2^28 bytes, and nothing below makes sense
  // if the image could not be made.
  QVERIFY(image.Reset(picture.width(), picture.height(), ZelImage::kGray));
  image.Fill(200);
  display_->resize(200, 160);
  display_->ShowImage(image);
  QCOMPARE(display_->PictureSize(), picture);
  const zel::ImageView view = display_->PictureView();
  // Rows padded to 4 bytes would make the 1 x 2^24 picture four times as large; the product shows
  // that no byte is added.
  QCOMPARE(int64_t{view.stride} * view.height, int64_t{picture.width()} * picture.height());
  QCOMPARE(display_->PictureRect(), QRectF(fit));
  image = ZelImage();  // the display keeps its own copy
  const QImage shot = display_->grab().toImage();
  QVERIFY(std::abs(Gray(shot, fit.center().x(), fit.center().y()) - 200) <= 1);
  // Picks a point in the free band of either shape: (0, 100) beside the column, (100, 0) above the
  // row.
  QCOMPARE(shot.pixelColor(fit.left() > 0 ? 0 : 100, fit.top() > 0 ? 0 : 100),
           ZelDisplayEx::BackgroundColor());
  // Half a pixel is added to aim at the middle of the drawn line, which is a single pixel thick.
  Hover(display_, QPointF(fit.center()) + QPointF(0.5, 0.5));
  QVERIFY(display_->ReadoutText().endsWith(QStringLiteral("Gray: 200")));
  // Zoomed in, only the part on screen is sampled.
  display_->SetZoom(8.0, QPointF(fit.center()));
  // The line is now 8 pixels thick and still covers the probed point. Enlarged pixels are not
  // averaged, so the value must be exact this time.
  QCOMPARE(Gray(display_->grab().toImage(), fit.center().x(), fit.center().y()), 200);
}

// Creates the QApplication that widgets need and runs the tests. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDisplay)
#include "test_display.moc"
