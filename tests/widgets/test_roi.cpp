/*
 * Plays mouse, keyboard and window events into a running region selection, then checks the result
 * code, the rectangle and the state left behind. SelectRegion returns only when the selection is
 * over, so a test hands its input to Select as a function, and a zero timer runs it from inside
 * the selection's event loop. What can be seen only during the selection, such as marker, hint or
 * cursor, is copied into locals there and checked after the call. A result of 1 means accepted; 0
 * means abandoned, or ended without a selection. The fixture is rebuilt for each data row, and the
 * expected rectangles rest on its scale of 1.5 and its picture offset of (0, 45).
 */
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <limits>
#include <memory>

#include <zel/zel_display_ex.h>
#include <zel/zel_roi.h>
#include <zel_test/image_compare.h>
#include <zel_test/widget_find.h>

namespace {

// Both points are in widget pixels. The move stops halfway before it reaches the end, so (150, 60)
// to (270, 180) passes through (210, 120) and the widget sees a drag in progress, not just a jump
// to the release point.
void Drag(QWidget* widget, QPoint from, QPoint to) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(widget, (from + to) / 2);
  QTest::mouseMove(widget, to);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

// Data rows carry these as int, because the enum is not declared as a metatype; the tests cast
// them back before calling Finish.
enum Finish { kReturn, kEnter, kDoubleClick, kEscape, kRightClick, kCloseWindow };

// Exact comparison is enough because the expected corners are whole image pixels. A NaN coordinate
// equals nothing, itself included, so it makes the comparison fail.
bool SameRect(const ZelRect& a, const ZelRect& b) {
  return a.StartX == b.StartX && a.StartY == b.StartY && a.EndX == b.EndX && a.EndY == b.EndY;
}

QString Describe(const ZelRect& r) {
  return QString("(%1, %2)-(%3, %4)").arg(r.StartX).arg(r.StartY).arg(r.EndX).arg(r.EndY);
}

}  // namespace

// Needed for test data columns of this type, and it has to stand at global scope ahead of the
// first addColumn<ZelRect>.
Q_DECLARE_METATYPE(ZelRect)

class TestRoi : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void finishes_data();
  void finishes();
  void drawsNewRectInImagePixels_data();
  void drawsNewRectInImagePixels();
  void movesAndResizesStartRect_data();
  void movesAndResizesStartRect();
  void otherWidgetsTakeNoInput();
  void reentrantCallReturnsAtOnce();
  void displayDestroyedDuringSelection();
  void selectorDestroyedDuringSelection();
  void selectFlagKeepsAcceptedRect_data();
  void selectFlagKeepsAcceptedRect();
  void displayShowsTheSelectedImage();
  void startRectNotFiniteMarksNothing();
  void windowDestroyedDuringSelection_data();
  void windowDestroyedDuringSelection();
  void keyboardMovesAndSizes_data();
  void keyboardMovesAndSizes();
  void clickElsewhereKeepsTheKeyboard_data();
  void clickElsewhereKeepsTheKeyboard();
  void marksImagePixelsWhenZoomed_data();
  void marksImagePixelsWhenZoomed();
  void gripsAndNoteAtThePicturesEdge();
  void viewPansDuringSelection();

 private:
  // Runs a selection on `image_` with `steps` played inside its loop; a
  // watchdog ends a selection that the steps failed to end.
  int32_t Select(const std::function<void()>& steps);
  // Goes through the display's current view, so the result changes with zoom and pan. It is
  // rounded to whole widget pixels: in the fixture's view (40, 25) maps to (60, 82.5) and gives
  // (60, 83).
  QPoint At(double x, double y) const { return display_->ImageToWidget(QPointF(x, y)).toPoint(); }
  void Finish(Finish how);

  // Owns the widgets and the selector below through Qt parentage, so the raw pointers must not be
  // deleted in cleanup. A test that destroys one of them early also sets its pointer to null.
  std::unique_ptr<QWidget> window_;
  // Null once a test has destroyed the display; the watchdog in Select relies on that to choose
  // how to end the selection.
  ZelDisplayEx* display_ = nullptr;
  QPushButton* button_ = nullptr;
  ZelROI* roi_ = nullptr;
  ZelImage image_;
  // Set only by the watchdog. Its Escape yields 0, the same as a proper abandon, so a test that
  // expects 0 needs this flag to tell the two apart.
  bool timed_out_ = false;
};

// Runs before each test function and each data row, so no zoom, marker or flag carries over from
// one row to the next.
void TestRoi::init() {
  window_ = std::make_unique<QWidget>();
  window_->resize(480, 300);
  display_ = new ZelDisplayEx(window_.get());
  display_->SetLeft(0);
  display_->SetTop(0);
  display_->SetWidth(300 * 15.0f);
  display_->SetHeight(240 * 15.0f);
  display_->resize(300, 240);  // whatever the screen's dpi
  display_->Initialize();
  button_ = new QPushButton(QStringLiteral("Command"), window_.get());
  button_->setGeometry(320, 10, 120, 30);
  roi_ = new ZelROI(*display_, window_.get());
  // 200 x 100 pixels shown at 1.5 times: 300 x 150 at (0, 45).
  image_ = DistinctPicture(200, 100, ZelImage::kGray);
  display_->ShowImage(image_);
  // The start rectangle most tests build on. On the widget it covers (30, 60) to (90, 105), so a
  // drag that is meant to draw a new rectangle has to begin outside that area.
  roi_->SetRect(ZelRect{20, 10, 60, 40});
  window_->show();
  // The display has to be visible before a selection can run on it; on a hidden one SelectRegion
  // returns 0 at once.
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // Guards the geometry that the hand-computed widget coordinates depend on. The scale is the
  // smaller of 300 / 200 and 240 / 100, that is 1.5, and the 90 rows left over are split into 45
  // above and 45 below.
  QCOMPARE(display_->PictureRect(), QRectF(0, 45, 300, 150));
  timed_out_ = false;
}

// Deleting the window deletes its children too. If a test has already reset the pointer, this does
// nothing.
void TestRoi::cleanup() { window_.reset(); }

int32_t TestRoi::Select(const std::function<void()>& steps) {
  // Queued before the selection starts, so it fires from the selection's own event loop. The
  // display is the context object: if it is destroyed first, the steps are dropped instead of
  // running on a dead widget.
  QTimer::singleShot(0, display_, steps);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  connect(&watchdog, &QTimer::timeout, this, [this] {
    timed_out_ = true;
    // A test may have deleted the display in its steps; closing the window is then the way left to
    // end the selection.
    if (display_ != nullptr) {
      QTest::keyClick(display_, Qt::Key_Escape);
    } else {
      window_->close();
    }
  });
  watchdog.start(20000);
  // Neither 0 nor 1, so a call that never writes its result cannot pass for an abandoned or an
  // accepted selection.
  int32_t result = -1;
  roi_->SelectRegion(image_, result);
  return result;
}

// Inside the class the method's name hides the enum's, so the type has to be written as "enum
// Finish" here and in the casts.
void TestRoi::Finish(enum Finish how) {
  // The middle of the start rectangle, away from its edges. The clicks that use it land in the
  // area that moves the range, and since they travel nowhere the range stays as it was.
  const QPoint inside = At(40, 25);
  switch (how) {
    case kReturn:
      QTest::keyClick(display_, Qt::Key_Return);
      break;
    case kEnter:
      QTest::keyClick(display_, Qt::Key_Enter);
      break;
    case kDoubleClick:
      // What a double click delivers: press, release, double click, release.
      QTest::mouseClick(display_, Qt::LeftButton, Qt::NoModifier, inside);
      QTest::mouseDClick(display_, Qt::LeftButton, Qt::NoModifier, inside);
      QTest::mouseRelease(display_, Qt::LeftButton, Qt::NoModifier, inside);
      break;
    case kEscape:
      QTest::keyClick(display_, Qt::Key_Escape);
      break;
    case kRightClick:
      QTest::mouseClick(display_, Qt::RightButton, Qt::NoModifier, inside);
      break;
    case kCloseWindow:
      window_->close();
      break;
  }
}

void TestRoi::finishes_data() {
  QTest::addColumn<int>("how");
  QTest::addColumn<int>("expected");
  QTest::newRow("Return accepts") << int(kReturn) << 1;
  QTest::newRow("Enter accepts") << int(kEnter) << 1;
  QTest::newRow("double click accepts") << int(kDoubleClick) << 1;
  QTest::newRow("Escape abandons") << int(kEscape) << 0;
  QTest::newRow("right click abandons") << int(kRightClick) << 0;
  QTest::newRow("closing the window abandons") << int(kCloseWindow) << 0;
}

void TestRoi::finishes() {
  QFETCH(int, how);
  QFETCH(int, expected);
  // Puts the focus on a widget other than the display, so that the test can see the selection take
  // it and give it back.
  button_->setFocus();
  QSignalSpy started(roi_, &ZelROI::selectionStarted);
  QSignalSpy finished(roi_, &ZelROI::selectionFinished);
  bool selecting = false;
  bool focused = false;
  QString hint;
  std::optional<QRectF> marker;
  // The state is read before Finish ends the selection, because hint and marker are cleared by the
  // time Select returns.
  const int32_t result = Select([&] {
    selecting = roi_->IsSelecting();
    focused = display_->hasFocus();
    hint = display_->Hint();
    marker = display_->Marker();
    Finish(static_cast<enum Finish>(how));
  });
  // Checked first: the abandoning rows expect 0, which the watchdog's Escape would also produce.
  QVERIFY(!timed_out_);
  QCOMPARE(result, expected);
  QCOMPARE(roi_->RegionState(), expected);
  QVERIFY(selecting);
  QVERIFY(!roi_->IsSelecting());
  QCOMPARE(started.count(), 1);
  QCOMPARE(finished.count(), 1);
  // While it ran: the start rectangle drawn, the hint shown, the focus on the display.
  QCOMPARE(marker, std::optional<QRectF>(QRectF(20, 10, 40, 30)));
  QCOMPARE(hint, roi_->Hint());
  QVERIFY(!hint.isEmpty());
  // Skipped for the row that closes the window, since a hidden window's widgets cannot hold the
  // focus.
  if (window_->isVisible()) {
    QVERIFY(focused);
    QVERIFY(button_->hasFocus());  // given back
  }
  // Afterwards: neither hint nor rectangle, the cursor as before, the range unchanged.
  QVERIFY(display_->Hint().isEmpty());
  QVERIFY(!display_->Marker());
  // Qt sets this attribute in setCursor and clears it in unsetCursor, so it shows that the display
  // has no cursor of its own left, whatever the shape was.
  QVERIFY(!display_->testAttribute(Qt::WA_SetCursor));
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, ZelRect{20, 10, 60, 40}), qPrintable(Describe(rect)));
  // The close went on.
  QCOMPARE(window_->isVisible(), how != kCloseWindow);
}

void TestRoi::drawsNewRectInImagePixels_data() {
  QTest::addColumn<QSize>("imageSize");
  QTest::addColumn<QPoint>("from");  // widget pixels
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<ZelRect>("expected");
  // Shown at 1.5 times: image x = widget x / 1.5, image y = (widget y - 45) / 1.5.
  QTest::newRow("enlarged") << QSize(200, 100) << QPoint(150, 60) << QPoint(270, 180)
                            << ZelRect{100, 10, 180, 90};
  QTest::newRow("drawn up and left: corners ordered")
      << QSize(200, 100) << QPoint(270, 180) << QPoint(150, 60) << ZelRect{100, 10, 180, 90};
  // (400, 250) maps to about (266.7, 136.7), outside the 200 x 100 picture, and is held at (200,
  // 100).
  QTest::newRow("beyond the picture: kept within")
      << QSize(200, 100) << QPoint(150, 60) << QPoint(400, 250) << ZelRect{100, 10, 200, 100};
  // The press at y = 5 is 40 rows above the picture and maps to a negative y, held at 0. The other
  // corner is 171 / 1.5 = 114 and (66 - 45) / 1.5 = 14.
  QTest::newRow("from the band above")
      << QSize(200, 100) << QPoint(150, 5) << QPoint(171, 66) << ZelRect{100, 0, 114, 14};
  // Rounds to the nearest pixel, not down: 151 / 1.5 = 100.67 gives 101, while 269 / 1.5 = 179.33
  // gives 179.
  QTest::newRow("corners snap to whole pixels")
      << QSize(200, 100) << QPoint(151, 61) << QPoint(269, 179) << ZelRect{101, 11, 179, 89};
  // 800 x 400 shown at 0.375 times: image = widget / 0.375.
  QTest::newRow("reduced") << QSize(800, 400) << QPoint(30, 60) << QPoint(240, 150)
                           << ZelRect{80, 40, 640, 280};
  // One widget pixel of travel counts as a click, so the start rectangle survives, although the
  // two points would round to different image pixels, (100, 10) and (101, 11).
  QTest::newRow("a click draws nothing")
      << QSize(200, 100) << QPoint(150, 60) << QPoint(151, 61) << ZelRect{20, 10, 60, 40};
}

void TestRoi::drawsNewRectInImagePixels() {
  QFETCH(QSize, imageSize);
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(ZelRect, expected);
  image_ = DistinctPicture(imageSize.width(), imageSize.height(), ZelImage::kGray);
  display_->ShowImage(image_);
  const int32_t result = Select([&] {
    Drag(display_, from, to);
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(result, 1);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, expected), qPrintable(Describe(rect)));
}

void TestRoi::movesAndResizesStartRect_data() {
  QTest::addColumn<QPointF>("grip");  // image pixels, on the start rectangle (20, 10)-(60, 40)
  QTest::addColumn<int>("cursor");    // the shape shown while hovering there
  QTest::addColumn<QPoint>("by");     // widget pixels; 15 is 10 image pixels
  QTest::addColumn<ZelRect>("expected");
  QTest::newRow("move") << QPointF(40, 25) << int(Qt::SizeAllCursor) << QPoint(15, 30)
                        << ZelRect{30, 30, 70, 60};
  // The drag asks for 100 image pixels up and left, but the move stops at (0, 0) and the size of
  // 40 x 30 is kept; the rectangle is not cut off.
  QTest::newRow("move stops at the picture's edge")
      << QPointF(40, 25) << int(Qt::SizeAllCursor) << QPoint(-150, -150) << ZelRect{0, 0, 40, 30};
  QTest::newRow("left edge") << QPointF(20, 25) << int(Qt::SizeHorCursor) << QPoint(-15, 0)
                             << ZelRect{10, 10, 60, 40};
  // The grip lands at widget x = 92 while the edge is at 90. The edge moves by the distance
  // dragged, 30 / 1.5 = 20, from 60 to 80; it does not jump to the pointer, which would give 81.
  QTest::newRow("right edge, off by two pixels")
      << QPointF(61, 25) << int(Qt::SizeHorCursor) << QPoint(30, 0) << ZelRect{20, 10, 80, 40};
  QTest::newRow("top edge") << QPointF(40, 10) << int(Qt::SizeVerCursor) << QPoint(0, 15)
                            << ZelRect{20, 20, 60, 40};
  QTest::newRow("bottom edge") << QPointF(40, 40) << int(Qt::SizeVerCursor) << QPoint(0, 30)
                               << ZelRect{20, 10, 60, 60};
  QTest::newRow("top-left corner")
      << QPointF(20, 10) << int(Qt::SizeFDiagCursor) << QPoint(-15, -15) << ZelRect{10, 0, 60, 40};
  QTest::newRow("bottom-right corner")
      << QPointF(60, 40) << int(Qt::SizeFDiagCursor) << QPoint(15, 15) << ZelRect{20, 10, 70, 50};
  QTest::newRow("top-right corner")
      << QPointF(60, 10) << int(Qt::SizeBDiagCursor) << QPoint(15, 15) << ZelRect{20, 20, 70, 40};
  // The left side travels 90 / 1.5 = 60 pixels, from 20 to 80, and passes the right side at 60.
  // The sides are then put in order, so the result runs from 60 to 80.
  QTest::newRow("bottom-left corner, dragged across")
      << QPointF(20, 40) << int(Qt::SizeBDiagCursor) << QPoint(90, 0) << ZelRect{60, 10, 80, 40};
  QTest::newRow("outside: draws a new one")
      << QPointF(100, 60) << int(Qt::CrossCursor) << QPoint(30, 15) << ZelRect{100, 60, 120, 70};
}

void TestRoi::movesAndResizesStartRect() {
  QFETCH(QPointF, grip);
  QFETCH(int, cursor);
  QFETCH(QPoint, by);
  QFETCH(ZelRect, expected);
  int shape = -1;
  const int32_t result = Select([&] {
    const QPoint at = At(grip.x(), grip.y());
    // The cursor is read while no button is down, before the drag changes the rectangle under the
    // pointer.
    Hover(display_, at);
    shape = display_->cursor().shape();
    Drag(display_, at, at + by);
    QTest::keyClick(display_, Qt::Key_Enter);
  });
  QCOMPARE(result, 1);
  QCOMPARE(shape, cursor);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, expected), qPrintable(Describe(rect)));
}

void TestRoi::otherWidgetsTakeNoInput() {
  QSignalSpy clicked(button_, &QPushButton::clicked);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), window_.get());
  // Application-wide, so the shortcut would fire whichever widget gets the keys; the selection has
  // to hold it back even for keys sent to the display itself.
  shortcut->setContext(Qt::ApplicationShortcut);
  QSignalSpy activated(shortcut, &QShortcut::activated);
  window_->activateWindow();
  // Qt shortcuts need an active window. Without this wait the count of 0 below could come from an
  // inactive window and not from the selection.
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));

  const int32_t result = Select([&] {
    QTest::mouseClick(button_, Qt::LeftButton);
    QTest::keyClick(button_, Qt::Key_Space);
    QTest::keyClick(display_, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(button_, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(display_, Qt::Key_Tab);  // keeps the focus where it is
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(result, 1);
  QCOMPARE(clicked.count(), 0);
  QCOMPARE(activated.count(), 0);

  // The same input reaches them again once the selection is over.
  QTest::mouseClick(button_, Qt::LeftButton);
  QCOMPARE(clicked.count(), 1);
  QTest::keyClick(button_, Qt::Key_K, Qt::ControlModifier);
  QCOMPARE(activated.count(), 1);
}

void TestRoi::reentrantCallReturnsAtOnce() {
  int32_t inner = -1;
  bool still_selecting = false;
  const int32_t result = Select([&] {
    // Called from inside the outer selection's loop. It has to write 0 to its own result and
    // return without ending the outer selection, which the drag and Return below then complete.
    roi_->SelectRegion(image_, inner);
    still_selecting = roi_->IsSelecting();
    Drag(display_, At(100, 50), At(150, 80));
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(inner, 0);
  QVERIFY(still_selecting);
  QCOMPARE(result, 1);
  // The state belongs to the outer selection; the refused inner call must not leave its 0 here.
  QCOMPARE(roi_->RegionState(), 1);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, (ZelRect{100, 50, 150, 80})), qPrintable(Describe(rect)));
}

void TestRoi::displayDestroyedDuringSelection() {
  const int32_t result = Select([&] {
    // Leaves a move of the range in progress with the button still down, so the display goes away
    // in the middle of a drag.
    QTest::mousePress(display_, Qt::LeftButton, Qt::NoModifier, At(40, 25));
    delete display_;
    // Lets the watchdog take its other branch, and keeps later code from using the deleted widget.
    display_ = nullptr;
  });
  QCOMPARE(result, 0);
  QCOMPARE(roi_->RegionState(), 0);
  QVERIFY(!roi_->IsSelecting());
  // Input flows again, and a selection without a display ends at once.
  QSignalSpy clicked(button_, &QPushButton::clicked);
  QTest::mouseClick(button_, Qt::LeftButton);
  QCOMPARE(clicked.count(), 1);
  int32_t again = -1;
  roi_->SelectRegion(image_, again);
  QCOMPARE(again, 0);
}

void TestRoi::selectorDestroyedDuringSelection() {
  // The member is cleared before the call because the object dies inside it. SelectRegion is then
  // still on the stack of a deleted object, and it has to write the caller's result and clean up
  // the display without touching its own members.
  ZelROI* const doomed = roi_;
  roi_ = nullptr;
  QTimer::singleShot(0, display_, [doomed] { delete doomed; });
  int32_t result = -1;
  doomed->SelectRegion(image_, result);
  QCOMPARE(result, 0);
  QVERIFY(display_->Hint().isEmpty());
  QVERIFY(!display_->Marker());
  QSignalSpy clicked(button_, &QPushButton::clicked);
  QTest::mouseClick(button_, Qt::LeftButton);
  QCOMPARE(clicked.count(), 1);
}

void TestRoi::selectFlagKeepsAcceptedRect_data() {
  QTest::addColumn<bool>("flag");
  QTest::addColumn<int>("how");
  QTest::addColumn<bool>("kept");
  QTest::newRow("false, accepted") << false << int(kReturn) << false;
  QTest::newRow("true, accepted") << true << int(kReturn) << true;
  QTest::newRow("true, abandoned") << true << int(kEscape) << false;
}

void TestRoi::selectFlagKeepsAcceptedRect() {
  QFETCH(bool, flag);
  QFETCH(int, how);
  QFETCH(bool, kept);
  roi_->SetSelectFlag(flag);
  Select([&] { Finish(static_cast<enum Finish>(how)); });
  QCOMPARE(display_->Marker().has_value(), kept);
  // The steps below need a marker that was kept, which only the row with the flag set and the
  // selection accepted has.
  if (!kept) return;
  QCOMPARE(*display_->Marker(), QRectF(20, 10, 40, 30));
  // It goes when the flag is written false, or when the next selection starts.
  roi_->SetSelectFlag(false);
  QVERIFY(!display_->Marker());
  roi_->SetSelectFlag(true);
  Select([&] { QTest::keyClick(display_, Qt::Key_Return); });
  QVERIFY(display_->Marker());
  // The marker kept from the selection before is dropped when this one starts, and abandoning this
  // one leaves nothing in its place.
  Select([&] { QTest::keyClick(display_, Qt::Key_Escape); });
  QVERIFY(!display_->Marker());
}

void TestRoi::displayShowsTheSelectedImage() {
  // The display shows the image already: it is not shown again.
  const quint64 shows = display_->ShowCount();
  Select([&] { QTest::keyClick(display_, Qt::Key_Escape); });
  QCOMPARE(display_->ShowCount(), shows);
  // Another size: shown first, and the range is in its pixels.
  image_ = DistinctPicture(60, 30, ZelImage::kGray);  // 5 times: 300 x 150 at (0, 45)
  const int32_t result = Select([&] {
    // At 5 times, (50, 95) is image (50 / 5, (95 - 45) / 5) = (10, 10) and (100, 120) is (20, 15).
    // Read at the old scale of 1.5 the numbers would differ, so the row fails if the new image is
    // not shown first.
    Drag(display_, QPoint(50, 95), QPoint(100, 120));
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(result, 1);
  QCOMPARE(display_->PictureSize(), QSize(60, 30));
  QCOMPARE(display_->ShowCount(), shows + 1);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, (ZelRect{10, 10, 20, 15})), qPrintable(Describe(rect)));
  // A hidden display cannot be marked on: the call ends at once.
  window_->hide();
  // No steps are needed, as the call returns without waiting for input.
  QCOMPARE(Select([] {}), 0);
}

void TestRoi::startRectNotFiniteMarksNothing() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One corner has a NaN and the other an infinity, so both kinds of non-finite value are covered
  // at once.
  roi_->SetRect(ZelRect{nan, 10, 60, std::numeric_limits<double>::infinity()});
  // Starts as true so that the check below fails if the steps never ran.
  bool drawn = true;
  QCOMPARE(Select([&] {
             drawn = display_->Marker().has_value();
             // With no range marked there is nothing to accept, so even Return gives 0.
             QTest::keyClick(display_, Qt::Key_Return);
           }),
           0);
  QVERIFY(!drawn);
  QCOMPARE(roi_->RegionState(), 0);
  // A rectangle drawn by the user can be accepted.
  QCOMPARE(Select([&] {
             Drag(display_, At(100, 50), At(150, 80));
             QTest::keyClick(display_, Qt::Key_Return);
           }),
           1);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, (ZelRect{100, 50, 150, 80})), qPrintable(Describe(rect)));
}

// The rows differ in which widget had the focus before the selection. That widget dies with the
// window, so giving the focus back must not reach for it.
void TestRoi::windowDestroyedDuringSelection_data() {
  QTest::addColumn<bool>("displayFocused");
  QTest::newRow("focus on the button") << false;
  QTest::newRow("focus on the display") << true;
}

void TestRoi::windowDestroyedDuringSelection() {
  QFETCH(bool, displayFocused);
  (displayFocused ? static_cast<QWidget*>(display_) : button_)->setFocus();
  // Turns null by itself when the object is deleted, which lets the test check that the window
  // took the selector with it.
  QPointer<ZelROI> roi(roi_);
  int32_t result = -1;
  QTimer::singleShot(0, display_, [this] {
    QTest::mousePress(display_, Qt::LeftButton, Qt::NoModifier, At(40, 25));
    // The members are cleared before the window goes, since resetting it deletes all three
    // objects. The reset also leaves cleanup with nothing to delete.
    display_ = nullptr;
    button_ = nullptr;
    roi_ = nullptr;
    window_.reset();
  });
  roi->SelectRegion(image_, result);
  QCOMPARE(result, 0);
  QVERIFY(roi.isNull());
  // A fresh window, because the old button is gone. Its click arrives only if nothing from the
  // ended selection still holds back input across the application.
  QWidget other;
  auto* button = new QPushButton(&other);
  other.show();
  QSignalSpy clicked(button, &QPushButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(clicked.count(), 1);
}

void TestRoi::keyboardMovesAndSizes_data() {
  // Key codes and modifier flags use separate bits, so one int holds both. The value -1 is no key;
  // it stands for a drag.
  QTest::addColumn<QList<int>>("keys");   // key | modifiers, in order
  QTest::addColumn<ZelRect>("expected");  // from (20, 10)-(60, 40) on 200 x 100
  const int shift = int(Qt::ShiftModifier);
  const int ctrl = int(Qt::ControlModifier);
  QTest::newRow("right") << QList<int>{Qt::Key_Right} << ZelRect{21, 10, 61, 40};
  QTest::newRow("up, down, down") << QList<int>{Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}
                                  << ZelRect{20, 11, 60, 41};
  QTest::newRow("Shift: ten") << QList<int>{Qt::Key_Left | shift, Qt::Key_Down | shift}
                              << ZelRect{10, 20, 50, 50};
  // With Ctrl the upper left corner stays and the lower right one moves: (60, 40) becomes (61,
  // 41).
  QTest::newRow("Ctrl: wider and lower")
      << QList<int>{Qt::Key_Right | ctrl, Qt::Key_Down | ctrl} << ZelRect{20, 10, 61, 41};
  QTest::newRow("Ctrl+Shift: ten narrower")
      << QList<int>{Qt::Key_Left | ctrl | shift} << ZelRect{20, 10, 50, 40};
  // Three steps of ten from x = 20 would reach -10. The move stops at 0 and the width stays 40.
  QTest::newRow("stops at the left edge")
      << QList<int>{Qt::Key_Left | shift, Qt::Key_Left | shift, Qt::Key_Left | shift}
      << ZelRect{0, 10, 40, 40};
  // The parentheses give a list of 20 equal keys; braces would give a list of two numbers. Twenty
  // steps of ten from 60 would reach 260, and the edge is held at 200.
  QTest::newRow("grows to the right edge and no further")
      << QList<int>(20, Qt::Key_Right | ctrl | shift) << ZelRect{20, 10, 200, 40};
  // Eight steps of ten would take 80 from a height of 30; one pixel is left, so the end is 10 + 1
  // = 11.
  QTest::newRow("no smaller than a pixel")
      << QList<int>(8, Qt::Key_Up | ctrl | shift) << ZelRect{20, 10, 60, 11};
  QTest::newRow("moved after a drag") << QList<int>{-1, Qt::Key_Right} << ZelRect{101, 10, 181, 90};
}

// Arrows during a selection; Enter then accepts what they made.
void TestRoi::keyboardMovesAndSizes() {
  QFETCH(QList<int>, keys);
  QFETCH(ZelRect, expected);
  QString note;
  const int32_t result = Select([&] {
    for (const int key : keys) {
      // Tested before the masks below, because -1 has all bits set and would come out as a key
      // with every modifier.
      if (key == -1) {
        Drag(display_, QPoint(150, 60), QPoint(270, 180));  // (100, 10)-(180, 90)
        continue;
      }
      QTest::keyClick(display_, Qt::Key(key & ~Qt::KeyboardModifierMask),
                      Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    }
    // Read before Return, as the text goes away with the marker once the selection ends.
    note = display_->MarkerText();
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QVERIFY(!timed_out_);
  QCOMPARE(result, 1);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, expected), qPrintable(Describe(rect)));
  // The range's place and size were shown while it was marked.
  QCOMPARE(note, QString("Range  X: %1  Y: %2  Width: %3  Height: %4")
                     .arg(expected.StartX)
                     .arg(expected.StartY)
                     .arg(expected.EndX - expected.StartX)
                     .arg(expected.EndY - expected.StartY));
}

void TestRoi::clickElsewhereKeepsTheKeyboard_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("toFocused");  // to the focus widget, else to the clicked button
  QTest::addColumn<int>("expected");
  QTest::newRow("Return to the focus") << int(Qt::Key_Return) << true << 1;
  QTest::newRow("Escape to the focus") << int(Qt::Key_Escape) << true << 0;
  QTest::newRow("Enter to the button") << int(Qt::Key_Enter) << false << 1;
  QTest::newRow("Escape to the button") << int(Qt::Key_Escape) << false << 0;
}

// Qt gives a clicked widget the focus before any filter drops the click: the
// selection takes it back, and keys reach it whichever widget gets them.
void TestRoi::clickElsewhereKeepsTheKeyboard() {
  QFETCH(int, key);
  QFETCH(bool, toFocused);
  QFETCH(int, expected);
  // Strong focus includes focus by click, which this test depends on.
  button_->setFocusPolicy(Qt::StrongFocus);
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  QSignalSpy clicked(button_, &QPushButton::clicked);
  bool display_focused = false;
  const int32_t result = Select([&] {
    QTest::mouseClick(button_, Qt::LeftButton);
    display_focused = display_->hasFocus();
    // Looked up after the click, since the point is where the keys go once the button has been
    // clicked.
    QWidget* const target = toFocused ? QApplication::focusWidget() : button_;
    // Shows that ordinary selection keys get through as well as the ones that finish. The shift of
    // one pixel appears only in the accepting rows; after Escape the start rectangle is expected.
    QTest::keyClick(target, Qt::Key_Right);
    QTest::keyClick(target, Qt::Key(key));
  });
  QVERIFY(!timed_out_);
  QVERIFY(display_focused);
  QCOMPARE(result, expected);
  QCOMPARE(clicked.count(), 0);
  ZelRect rect;
  roi_->GetRect(rect);
  const ZelRect moved{21, 10, 61, 40};
  QVERIFY2(SameRect(rect, expected == 1 ? moved : ZelRect{20, 10, 60, 40}),
           qPrintable(Describe(rect)));
}

void TestRoi::marksImagePixelsWhenZoomed_data() {
  QTest::addColumn<double>("zoom");     // 0: one wheel notch during the selection
  QTest::addColumn<QPointF>("anchor");  // widget pixels
  QTest::addColumn<QPointF>("pan");
  QTest::addColumn<QPoint>("from");  // widget pixels
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<ZelRect>("expected");
  // 200 x 100 fitted at 1.5 times at (0, 45) in 300 x 240; worked out by hand.
  QTest::newRow("3x from the corner: at (0, 0)")
      << 3.0 << QPointF(0, 45) << QPointF() << QPoint(30, 30) << QPoint(90, 60)
      << ZelRect{10, 10, 30, 20};
  // The centre shows image point (100, 50), so the corner goes to 150 - 6 * 100 = -450 and 120 - 6
  // * 50 = -180. The drag's end is (210 + 450) / 6 = 110 and (180 + 180) / 6 = 60.
  QTest::newRow("6x about the centre: at (-450, -180)")
      << 6.0 << QPointF(150, 120) << QPointF() << QPoint(150, 120) << QPoint(210, 180)
      << ZelRect{100, 50, 110, 60};
  // The pan of (60, 30) shifts the corner, so the same drag marks a range 10 pixels further left
  // and 5 further up than in the row above.
  QTest::newRow("6x, panned: at (-390, -150)")
      << 6.0 << QPointF(150, 120) << QPointF(60, 30) << QPoint(150, 120) << QPoint(210, 180)
      << ZelRect{90, 45, 100, 55};
  // One notch multiplies the scale by 1.25: 1.5 * 1.25 = 1.875. The drag's end is then (225 +
  // 37.5) / 1.875 = 140 and (195 - 26.25) / 1.875 = 90.
  QTest::newRow("a wheel notch: 1.875x at (-37.5, 26.25)")
      << 0.0 << QPointF(150, 120) << QPointF() << QPoint(150, 120) << QPoint(225, 195)
      << ZelRect{100, 50, 140, 90};
}

// The range is in image pixels whatever the view; the view may change during
// the selection, and the picture never does.
void TestRoi::marksImagePixelsWhenZoomed() {
  QFETCH(double, zoom);
  QFETCH(QPointF, anchor);
  QFETCH(QPointF, pan);
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(ZelRect, expected);
  if (zoom > 0) {
    display_->SetZoom(zoom, anchor);
    display_->Pan(pan);
  }
  const int32_t result = Select([&] {
    if (zoom == 0) {
      // Qt counts the wheel angle in eighths of a degree, so 120 is the 15 degrees of one usual
      // notch.
      QWheelEvent wheel(anchor, display_->mapToGlobal(anchor), QPoint(), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(display_, &wheel);
    }
    Drag(display_, from, to);
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(result, 1);
  // Selecting on the image already shown must not put the view back to fitted, neither at the
  // start nor on accepting.
  QVERIFY(!display_->IsFitted());
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, expected), qPrintable(Describe(rect)));
  QVERIFY(SamePicture(image_, DistinctPicture(200, 100, ZelImage::kGray)));
}

// A range on the whole of a picture that fills the display's width: its lines
// and grips stay whole inside the display.
void TestRoi::gripsAndNoteAtThePicturesEdge() {
  // Mid grey, so that the black and white of the marker cannot be mistaken for the picture's own
  // pixels.
  image_.Fill(128);
  display_->ShowImage(image_);
  roi_->SetRect(ZelRect{0, 0, 200, 100});
  QImage shot;
  QRect note;
  const int32_t result = Select([&] {
    // Grabbed while the selection runs, since Escape removes what is to be looked at.
    shot = display_->grab().toImage();
    note = display_->MarkerNoteRect();
    QTest::keyClick(display_, Qt::Key_Escape);
  });
  QCOMPARE(result, 0);
  // A line pixel may be black or white, so both are accepted; the picture's 128 is neither.
  const auto marked = [&](int x, int y) {
    const int v = qGray(shot.pixel(x, y));
    return v == 0 || v == 255;
  };
  // The left and right lines on the display's first and last columns.
  for (int y = 50; y < 190; y += 7) {
    QVERIFY2(marked(0, y), qPrintable(QString("left, row %1").arg(y)));
    QVERIFY2(marked(299, y), qPrintable(QString("right, row %1").arg(y)));
  }
  // The grip at the middle of the right edge: its whole square, black border
  // and white inside, within the display.
  const int mid = 45 + 75;
  // The square takes up columns 293 to 299: border at both ends and white in the middle at 296.
  // Centred on the edge, half of it would fall outside the display. The left one covers 0 to 6,
  // with its middle at 3.
  QCOMPARE(qGray(shot.pixel(299, mid)), 0);
  QCOMPARE(qGray(shot.pixel(299 - 6, mid)), 0);
  QCOMPARE(qGray(shot.pixel(299 - 3, mid)), 255);
  QCOMPARE(qGray(shot.pixel(3, mid)), 255);
  QVERIFY(!note.isEmpty());
  QVERIFY(display_->rect().contains(note));
}

// Space + drag and the middle button pan the view during a selection and leave
// the range as it was; the view keys act too.
void TestRoi::viewPansDuringSelection() {
  display_->SetZoom(6.0, QPointF(150, 120));  // the picture's corner at (-450, -180)
  QPointF after_space;
  QPointF after_middle;
  bool fitted = false;
  const int32_t result = Select([&] {
    // Press and release are sent separately because Space has to stay down for the whole drag.
    // Without it, this drag begins outside the range and would draw a new one, which the last
    // check would catch.
    QTest::keyPress(display_, Qt::Key_Space);
    Drag(display_, QPoint(100, 100), QPoint(130, 110));
    QTest::keyRelease(display_, Qt::Key_Space);
    after_space = display_->ImageToWidget(QPointF(0, 0));
    QTest::mousePress(display_, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(display_, QPoint(90, 95));
    QTest::mouseRelease(display_, Qt::MiddleButton, Qt::NoModifier, QPoint(90, 95));
    after_middle = display_->ImageToWidget(QPointF(0, 0));
    // The 0 key returns the view to fitted without ending the selection or being taken as a range
    // key.
    QTest::keyClick(display_, Qt::Key_0);
    fitted = display_->IsFitted();
    QTest::keyClick(display_, Qt::Key_Return);
  });
  QCOMPARE(result, 1);
  // From (-450, -180) the first drag adds (30, 10); the second then adds (-10, -5), which gives
  // (-430, -175).
  QCOMPARE(after_space, QPointF(-420, -170));
  QCOMPARE(after_middle, QPointF(-430, -175));
  QVERIFY(fitted);
  ZelRect rect;
  roi_->GetRect(rect);
  QVERIFY2(SameRect(rect, ZelRect{20, 10, 60, 40}), qPrintable(Describe(rect)));
}

// The moc output is included below because the Q_OBJECT class is defined in a source file, not in
// a header.
QTEST_MAIN(TestRoi)
#include "test_roi.moc"
