// The display's and the region selector's geometry as plain functions: the
// fit of a picture, widget to image coordinates, where notes go, what a press
// grips and where a drag or an arrow key puts the rectangle.
#include <QList>
#include <QTest>
#include <cmath>
#include <optional>
#include <vector>

#include <zel/zel_display_geometry.h>
#include <zel/zel_roi_geometry.h>

namespace {

// Runs tables of worked cases through the zel geometry functions and compares the results with
// rectangles and points computed by hand. A data function lays out the rows, and the test function
// of the same name fetches one row at a time, makes the call and checks it. The class has no
// fields, so nothing carries over between rows; only a drag has state, and that lives inside a
// single run of its test. Rectangles of type ZelRect are compared as a list of four doubles in the
// order left, top, right, bottom, so a failure names the index of the differing edge.
QList<double> Corners(const ZelRect& r) { return {r.StartX, r.StartY, r.EndX, r.EndY}; }

}  // namespace

// Registers ZelRect with Qt's meta-type system, through which test columns are declared and
// fetched by type. The macro specializes a Qt template, so it has to stay outside the unnamed
// namespace and ahead of the first use.
Q_DECLARE_METATYPE(ZelRect)
Q_DECLARE_METATYPE(std::optional<QPointF>)

class TestWidgetGeometry : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the private slots as tests and pairs them by name: the slot with the _data suffix
  // fills the table for the slot without it. Rename both together, or the fetches find no columns.
  void fit_data();
  void fit();
  void widgetToImage_data();
  void widgetToImage();
  void placeNote_data();
  void placeNote();
  void hitTest_data();
  void hitTest();
  void drag_data();
  void drag();
  void keyStep_data();
  void keyStep();
  void clampOrigin_data();
  void clampOrigin();
};

void TestWidgetGeometry::fit_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("area");
  QTest::addColumn<QRect>("expected");
  QTest::newRow("wide") << QSize(400, 100) << QSize(200, 200) << QRect(0, 75, 200, 50);
  QTest::newRow("tall") << QSize(100, 400) << QSize(200, 200) << QRect(75, 0, 50, 200);
  // The scale is 100/7, so the width is 3 * 100/7 = 42.86, rounded to 43. That leaves 57 columns:
  // 28 go to the left and the odd one to the right.
  QTest::newRow("odd leftover goes right")
      << QSize(3, 7) << QSize(100, 100) << QRect(28, 0, 43, 100);
  QTest::newRow("odd leftover goes down")
      << QSize(7, 3) << QSize(100, 100) << QRect(0, 28, 100, 43);
  QTest::newRow("odd area") << QSize(2, 2) << QSize(101, 51) << QRect(25, 0, 51, 51);
  QTest::newRow("same size") << QSize(200, 150) << QSize(200, 150) << QRect(0, 0, 200, 150);
  // The width limits the scale here, as 529/512 is smaller than 497/480. The height is 480 *
  // 529/512 = 495.94, which must become 496 and not be cut to 495. The one row left over goes
  // below, so the top stays 0.
  QTest::newRow("rounds to the nearest")
      << QSize(512, 480) << QSize(529, 497) << QRect(0, 0, 529, 496);
  QTest::newRow("reduced") << QSize(4096, 4096) << QSize(300, 200) << QRect(50, 0, 200, 200);
  QTest::newRow("1x1 picture") << QSize(1, 1) << QSize(100, 50) << QRect(25, 0, 50, 50);
  QTest::newRow("1x1 picture, 1x1 area") << QSize(1, 1) << QSize(1, 1) << QRect(0, 0, 1, 1);
  QTest::newRow("1-pixel-high picture")
      << QSize(1000, 1) << QSize(100, 100) << QRect(0, 49, 100, 1);
  // The exact width is 0.1 pixel, which would round to nothing. A picture that has pixels keeps at
  // least one on screen, so the fit is empty only when the picture or the area is.
  QTest::newRow("thinner than a pixel keeps one")
      << QSize(1, 1000) << QSize(100, 100) << QRect(49, 0, 1, 100);
  QTest::newRow("1-pixel-wide area") << QSize(640, 480) << QSize(1, 300) << QRect(0, 149, 1, 1);
  // Multiplying these sizes, such as 2^30 * 1080, exceeds 32 bits, so the fit must compare the
  // proportions in a wider type. The height is far below one pixel and is raised to 1, leaving
  // 1079 rows, 539 of them above.
  QTest::newRow("huge picture") << QSize(1 << 30, 3) << QSize(1920, 1080) << QRect(0, 539, 1920, 1);
  // From here on a side is zero or negative, and the result has to equal a default QRect, not
  // merely be some other empty rectangle.
  QTest::newRow("no picture") << QSize(0, 0) << QSize(64, 48) << QRect();
  QTest::newRow("no area") << QSize(64, 48) << QSize(0, 0) << QRect();
  QTest::newRow("no area height") << QSize(64, 48) << QSize(64, 0) << QRect();
  QTest::newRow("negative area") << QSize(64, 48) << QSize(-5, 40) << QRect();
}

// The fit keeps the aspect ratio as nearly as whole pixels allow, fills the
// area along one axis, stays inside it and is centred.
void TestWidgetGeometry::fit() {
  QFETCH(QSize, picture);
  QFETCH(QSize, area);
  QFETCH(QRect, expected);
  const QRect fit = zel::FitRect(picture, area);
  QCOMPARE(fit, expected);
  // An empty fit has been compared already, and the checks below cannot hold for it:
  // QRect::contains is false for a null rectangle.
  if (fit.isEmpty()) return;
  QVERIFY(QRect(QPoint(0, 0), area).contains(fit));
  QVERIFY(fit.width() == area.width() || fit.height() == area.height());
}

void TestWidgetGeometry::widgetToImage_data() {
  QTest::addColumn<QRect>("fit");
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QPointF>("widget");
  QTest::addColumn<QPointF>("image");
  // 200 x 100 pixels drawn 1.5 times at (10, 20).
  const QRect fit(10, 20, 300, 150);
  const QSize picture(200, 100);
  QTest::newRow("top-left corner") << fit << picture << QPointF(10, 20) << QPointF(0, 0);
  // The far corner is the fit's origin plus its size, 10 + 300 = 310, and maps to the picture's
  // full size of 200. QRect::right() would give 309, one less, so the mapping has to work from the
  // width.
  QTest::newRow("bottom-right corner") << fit << picture << QPointF(310, 170) << QPointF(200, 100);
  QTest::newRow("last pixel's far edge, inside")
      << fit << picture << QPointF(309.9, 169.9) << QPointF(199.9333, 99.9333);
  QTest::newRow("centre") << fit << picture << QPointF(160, 95) << QPointF(100, 50);
  // (-5 - 10) / 1.5 = -10: a point outside the picture keeps its true distance from it, and
  // limiting it to the picture is left to the caller.
  QTest::newRow("left of the picture, unclamped")
      << fit << picture << QPointF(-5, 20) << QPointF(-10, 0);
  QTest::newRow("far beyond, unclamped")
      << fit << picture << QPointF(1e6, -1e6) << QPointF((1e6 - 10) / 1.5, (-1e6 - 20) / 1.5);
  QTest::newRow("1x1 picture") << QRect(25, 0, 50, 50) << QSize(1, 1) << QPointF(50, 25)
                               << QPointF(0.5, 0.5);
  QTest::newRow("reduced") << QRect(50, 0, 200, 200) << QSize(4096, 4096) << QPointF(250, 200)
                           << QPointF(4096, 4096);
}

// Widget pixels map to image coordinates and back; nothing maps through an
// empty fit.
void TestWidgetGeometry::widgetToImage() {
  QFETCH(QRect, fit);
  QFETCH(QSize, picture);
  QFETCH(QPointF, widget);
  QFETCH(QPointF, image);
  const QPointF mapped = zel::WidgetToImage(fit, picture, widget);
  // The expected values are written to four decimals, such as 199.9333 for 299.9 / 1.5, so an
  // exact comparison would fail.
  QVERIFY2(qAbs(mapped.x() - image.x()) < 1e-3 && qAbs(mapped.y() - image.y()) < 1e-3,
           qPrintable(QStringLiteral("(%1, %2)").arg(mapped.x()).arg(mapped.y())));
  const QPointF back = zel::ImageToWidget(fit, picture, mapped);
  // The tolerance grows with the coordinate because doubles lose absolute precision as they get
  // larger: it is 1e-6 at 0 and about 1.6e-4 at 160.
  QVERIFY(qAbs(back.x() - widget.x()) < 1e-6 * (1 + qAbs(widget.x())));
  QVERIFY(qAbs(back.y() - widget.y()) < 1e-6 * (1 + qAbs(widget.y())));
  QCOMPARE(zel::WidgetToImage(QRect(), picture, widget), QPointF());
  QCOMPARE(zel::ImageToWidget(QRect(), picture, image), QPointF());
}

void TestWidgetGeometry::placeNote_data() {
  QTest::addColumn<QRect>("picture");
  QTest::addColumn<QList<QRect>>("avoid");
  QTest::addColumn<bool>("centred");
  QTest::addColumn<QRect>("expected");
  // Notes of 40 x 10 in an area of 200 x 100 at (2, 2): bottom row y 92, top 2;
  // columns left 2, middle 82, right 162.
  QTest::newRow("no picture: bottom middle")
      << QRect() << QList<QRect>{} << true << QRect(82, 92, 40, 10);
  QTest::newRow("no picture: bottom left")
      << QRect() << QList<QRect>{} << false << QRect(2, 92, 40, 10);
  QTest::newRow("picture at the bottom: top")
      << QRect(0, 50, 204, 54) << QList<QRect>{} << true << QRect(82, 2, 40, 10);
  // The picture spans x 60 to 143 over the full height, so it hides the middle column (82 to 121)
  // in both rows. The bottom corners are both free, and the left one is preferred.
  QTest::newRow("picture in the middle column: a bottom corner")
      << QRect(60, 0, 84, 104) << QList<QRect>{} << true << QRect(2, 92, 40, 10);
  QTest::newRow("picture at the left: bottom right")
      << QRect(0, 0, 150, 104) << QList<QRect>{} << false << QRect(162, 92, 40, 10);
  // The picture lies under all the places alike, so it decides nothing. The bottom row also hits
  // the rectangle to avoid, which leaves the top row, and there the middle comes first because the
  // note is centred.
  QTest::newRow("picture everywhere, a rectangle to avoid at the bottom")
      << QRect(0, 0, 204, 104) << QList<QRect>{QRect(0, 80, 204, 24)} << true
      << QRect(82, 2, 40, 10);
  // Both rows are fully covered, the top one by the picture and the bottom one by the rectangle to
  // avoid. The note goes over the picture, and at the left since it is not centred.
  QTest::newRow("avoiding weighs more than the picture")
      << QRect(0, 0, 204, 20) << QList<QRect>{QRect(0, 80, 204, 24)} << false
      << QRect(2, 2, 40, 10);
  QTest::newRow("two to avoid: the one place left")
      << QRect() << QList<QRect>{QRect(0, 80, 204, 24), QRect(0, 0, 150, 20)} << true
      << QRect(162, 2, 40, 10);
  QTest::newRow("everything covered: the first choice")
      << QRect(0, 0, 204, 104) << QList<QRect>{} << true << QRect(82, 92, 40, 10);
}

// A note goes where it hides the least, first choices winning ties.
void TestWidgetGeometry::placeNote() {
  QFETCH(QRect, picture);
  QFETCH(QList<QRect>, avoid);
  QFETCH(bool, centred);
  QFETCH(QRect, expected);
  const QRect area(2, 2, 200, 100);
  // The span only points into the list's storage, so the list has to outlive the call, as this
  // local does.
  const QRect box = zel::PlaceNote(area, QSize(40, 10), picture,
                                   std::span(avoid.constData(), avoid.size()), centred);
  QCOMPARE(box, expected);
  QVERIFY(area.contains(box));
}

void TestWidgetGeometry::hitTest_data() {
  QTest::addColumn<QRectF>("rect");  // widget pixels
  QTest::addColumn<QPointF>("at");
  QTest::addColumn<int>("grip");
  QTest::addColumn<int>("cursor");
  const QRectF r(QPointF(100, 100), QPointF(200, 150));
  // Grips and cursors go into the table as int, and the test casts its results the same way before
  // comparing. The rectangle is the last parameter here but the first column.
  const auto row = [&](const char* name, QPointF at, zel::Grip grip, Qt::CursorShape cursor,
                       QRectF rect) {
    QTest::newRow(name) << rect << at << int(grip) << int(cursor);
  };
  using G = zel::Grip;
  row("top-left", {100, 100}, G::kTopLeft, Qt::SizeFDiagCursor, r);
  row("top", {150, 100}, G::kTop, Qt::SizeVerCursor, r);
  row("top-right", {200, 100}, G::kTopRight, Qt::SizeBDiagCursor, r);
  row("right", {200, 125}, G::kRight, Qt::SizeHorCursor, r);
  row("bottom-right", {200, 150}, G::kBottomRight, Qt::SizeFDiagCursor, r);
  row("bottom", {150, 150}, G::kBottom, Qt::SizeVerCursor, r);
  row("bottom-left", {100, 150}, G::kBottomLeft, Qt::SizeBDiagCursor, r);
  row("left", {100, 125}, G::kLeft, Qt::SizeHorCursor, r);
  row("body", {150, 125}, G::kMove, Qt::SizeAllCursor, r);
  // The reach is 5 widget pixels to either side of an edge, the limit included: 95 and 105 still
  // grip the edge at 100, while 94.9 does not.
  row("just inside the reach, outside", {95, 125}, G::kLeft, Qt::SizeHorCursor, r);
  row("just inside the reach, inside", {105, 125}, G::kLeft, Qt::SizeHorCursor, r);
  // The point is 5 pixels out on both axes, about 7.07 in a straight line, and still grips. The
  // reach is therefore measured on each axis separately.
  row("corner reach, diagonally out", {205, 155}, G::kBottomRight, Qt::SizeFDiagCursor, r);
  row("beyond the reach", {94.9, 125}, G::kNew, Qt::CrossCursor, r);
  row("beyond the reach of the edge's end", {150, 94.9}, G::kNew, Qt::CrossCursor, r);
  // The point has the left edge's x but lies 150 pixels below the rectangle's bottom. An edge
  // grips only along its own length, give or take the reach.
  row("in line with an edge, far off", {100, 300}, G::kNew, Qt::CrossCursor, r);
  row("far away", {10, 10}, G::kNew, Qt::CrossCursor, r);
  const QRectF narrow(QPointF(100, 100), QPointF(104, 150));
  const QRectF small(QPointF(100, 100), QPointF(104, 104));
  // At 4 pixels wide, both sides are within reach of any point between them, so the distance
  // decides: 101 is 1 from the left and 3 from the right. At 102 the two are equal, and the left
  // wins.
  row("narrow: nearer the left", {101, 125}, G::kLeft, Qt::SizeHorCursor, narrow);
  row("narrow: nearer the right", {103, 125}, G::kRight, Qt::SizeHorCursor, narrow);
  row("narrow: halfway goes left", {102, 125}, G::kLeft, Qt::SizeHorCursor, narrow);
  row("small: nearer the bottom-right", {103.5, 103.5}, G::kBottomRight, Qt::SizeFDiagCursor,
      small);
  const QRectF point(QPointF(50, 50), QPointF(50, 50));
  row("no size: a corner", {50, 50}, G::kTopLeft, Qt::SizeFDiagCursor, point);
  row("no size: ties go to the top-left", {50, 54}, G::kTopLeft, Qt::SizeFDiagCursor, point);
}

// A press grips the corner or edge within reach, the nearer of two, the body
// inside, and a new rectangle elsewhere; the cursor shows which.
void TestWidgetGeometry::hitTest() {
  QFETCH(QRectF, rect);
  QFETCH(QPointF, at);
  QFETCH(int, grip);
  QFETCH(int, cursor);
  const zel::Grip hit = zel::HitTest(rect.topLeft(), rect.bottomRight(), at);
  QCOMPARE(int(hit), grip);
  QCOMPARE(int(zel::CursorFor(hit)), cursor);
}

void TestWidgetGeometry::drag_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<ZelRect>("start");  // image pixels
  QTest::addColumn<int>("grip");
  QTest::addColumn<QPointF>("press");  // image coordinates; widget = 1.5 times
  QTest::addColumn<std::optional<QPointF>>("via");
  QTest::addColumn<QPointF>("to");
  QTest::addColumn<std::optional<ZelRect>>("expected");
  const ZelRect r{20, 10, 60, 40};
  // An empty via, named so that rows which set the later defaulted arguments can say that they
  // have no stop on the way.
  const std::optional<QPointF> direct;
  const auto row = [&](const char* name, zel::Grip grip, QPointF press, QPointF to,
                       std::optional<ZelRect> expected, std::optional<QPointF> via = {},
                       ZelRect start = {20, 10, 60, 40}, QSize size = {200, 100}) {
    // Values must be streamed in the order the columns were added, which is not the order of the
    // parameters: via comes before to, and the size and start come first.
    QTest::newRow(name) << size << start << int(grip) << press << via << to << expected;
  };
  using G = zel::Grip;
  row("left", G::kLeft, {20, 25}, {30, 30}, ZelRect{30, 10, 60, 40});
  row("right", G::kRight, {60, 25}, {70, 30}, ZelRect{20, 10, 70, 40});
  row("top", G::kTop, {40, 10}, {45, 5}, ZelRect{20, 5, 60, 40});
  row("bottom", G::kBottom, {40, 40}, {45, 50}, ZelRect{20, 10, 60, 50});
  row("top-left", G::kTopLeft, {20, 10}, {15, 5}, ZelRect{15, 5, 60, 40});
  row("top-right", G::kTopRight, {60, 10}, {65, 0}, ZelRect{20, 0, 65, 40});
  row("bottom-left", G::kBottomLeft, {20, 40}, {0, 90}, ZelRect{0, 10, 60, 90});
  row("bottom-right", G::kBottomRight, {60, 40}, {199, 99}, ZelRect{20, 10, 199, 99});
  // The press is 2 pixels right of the edge at 20, and that offset holds during the drag: 32 - 2 =
  // 30. Without it the edge would jump to the pointer at the first step.
  row("the edge keeps its distance from the press", G::kLeft, {22, 25}, {32, 25},
      ZelRect{30, 10, 60, 40});
  row("edges snap to whole pixels, down", G::kRight, {60, 25}, {70.4, 25}, ZelRect{20, 10, 70, 40});
  row("edges snap to whole pixels, up", G::kRight, {60, 25}, {70.6, 25}, ZelRect{20, 10, 71, 40});
  // The dragged edge lands at 80, beyond the fixed one at 60. The result is put back in order, so
  // the fixed edge becomes the left side.
  row("left past the right edge turns over", G::kLeft, {20, 25}, {80, 25}, ZelRect{60, 10, 80, 40});
  row("left onto the right edge: no width", G::kLeft, {20, 25}, {60, 25}, ZelRect{60, 10, 60, 40});
  row("top onto the bottom edge: no height", G::kTop, {40, 10}, {40, 40}, ZelRect{20, 40, 60, 40});
  // Edges are limited to 0 and the picture's full size, 200 rather than 199, because the end
  // coordinate is the far side of the last pixel.
  row("right past the picture", G::kRight, {60, 25}, {250, 25}, ZelRect{20, 10, 200, 40});
  row("top past the picture", G::kTop, {40, 10}, {40, -30}, ZelRect{20, 0, 60, 40});
  row("bottom-right past both edges", G::kBottomRight, {60, 40}, {1e9, 1e9},
      ZelRect{20, 10, 200, 100});
  row("top-left past both edges", G::kTopLeft, {20, 10}, {-1e9, -1e9}, ZelRect{0, 0, 60, 40});
  // The movement is rounded, not the separate edges: 10.4 becomes 10 and 5.6 becomes 6, so the
  // body keeps its size of 40 x 30.
  row("body", G::kMove, {40, 25}, {50.4, 30.6}, ZelRect{30, 16, 70, 46});
  row("body stops at the right edge", G::kMove, {40, 25}, {340, 25}, ZelRect{160, 10, 200, 40});
  row("body stops at the bottom edge", G::kMove, {40, 25}, {40, 200}, ZelRect{20, 70, 60, 100});
  row("body stops at the left and top", G::kMove, {40, 25}, {-100, -100}, ZelRect{0, 0, 40, 30});
  // A body that starts outside may move inward without being pulled to the border at once: the
  // left goes from -10 to -5, still outside. The next row tries to move it further out, and it
  // stays put.
  row("body beyond the picture moves in", G::kMove, {0, 0}, {5, 5}, ZelRect{-5, 0, 35, 25}, direct,
      ZelRect{-10, -5, 30, 20});
  row("body beyond the picture goes no further out", G::kMove, {0, 0}, {-20, -20},
      ZelRect{-10, -5, 30, 20}, direct, ZelRect{-10, -5, 30, 20});
  row("body larger than the picture stays", G::kMove, {100, 50}, {150, 80},
      ZelRect{-10, -10, 210, 110}, direct, ZelRect{-10, -10, 210, 110});
  row("new, corners in either order", G::kNew, {50, 50}, {10.2, 20.7}, ZelRect{10, 21, 50, 50});
  row("new past the edges", G::kNew, {50.4, 50}, {-30, 130}, ZelRect{0, 50, 50, 100});
  // The threshold is measured in widget pixels. This move is 0.75 on each axis, too little to
  // start a rectangle, whereas the stop at 52 in the next row is 3 pixels away and does start one.
  // Once started, the drag keeps reporting a rectangle even back at the press, where it has no
  // size.
  row("new, not yet past the threshold", G::kNew, {50, 50}, {50.5, 50.5}, std::nullopt);
  row("new, past the threshold and back", G::kNew, {50, 50}, {50, 50}, ZelRect{50, 50, 50, 50},
      QPointF(52, 50));
  row("new on a 1x1 picture", G::kNew, {0.2, 0.2}, {5, 5}, ZelRect{0, 0, 1, 1}, direct, r,
      QSize(1, 1));
  row("nothing gripped", G::kNone, {40, 25}, {80, 80}, std::nullopt);
}

// A drag moves the gripped edges or the body by whole pixels within the
// picture, or draws a new rectangle once the press has moved far enough.
void TestWidgetGeometry::drag() {
  QFETCH(QSize, picture);
  QFETCH(ZelRect, start);
  QFETCH(int, grip);
  QFETCH(QPointF, press);
  QFETCH(std::optional<QPointF>, via);
  QFETCH(QPointF, to);
  QFETCH(std::optional<ZelRect>, expected);
  constexpr double kScale = 1.5;
  zel::DragState drag = zel::StartDrag(zel::Grip(grip), start, press * kScale, press);
  // The stop has to yield a rectangle, which proves that the threshold was passed before the
  // pointer returns. The call changes the drag state that the next step uses.
  if (via) QVERIFY(zel::Drag(drag, *via * kScale, *via, picture).has_value());
  const std::optional<ZelRect> rect = zel::Drag(drag, to * kScale, to, picture);
  QCOMPARE(rect.has_value(), expected.has_value());
  // The check above leaves the function on a mismatch, so a rectangle here means that the expected
  // one is present and can be dereferenced.
  if (rect) QCOMPARE(Corners(*rect), Corners(*expected));
  // Another step to the same place gives the same rectangle: a drag is
  // measured from the press, not from the last step.
  const std::optional<ZelRect> again = zel::Drag(drag, to * kScale, to, picture);
  QCOMPARE(again.has_value(), expected.has_value());
  if (again) QCOMPARE(Corners(*again), Corners(*expected));
}

void TestWidgetGeometry::keyStep_data() {
  QTest::addColumn<ZelRect>("rect");
  QTest::addColumn<QPointF>("by");
  QTest::addColumn<bool>("resize");
  QTest::addColumn<ZelRect>("expected");  // on a picture of 200 x 100
  const ZelRect start{20, 10, 60, 40};
  QTest::newRow("right") << start << QPointF(1, 0) << false << ZelRect{21, 10, 61, 40};
  QTest::newRow("up by ten") << start << QPointF(0, -10) << false << ZelRect{20, 0, 60, 30};
  QTest::newRow("left stops at the edge")
      << start << QPointF(-30, 0) << false << ZelRect{0, 10, 40, 40};
  QTest::newRow("down stops at the edge")
      << start << QPointF(0, 100) << false << ZelRect{20, 70, 60, 100};
  QTest::newRow("at the edge, stays")
      << ZelRect{160, 60, 200, 100} << QPointF(10, 10) << false << ZelRect{160, 60, 200, 100};
  QTest::newRow("corners in either order")
      << ZelRect{60, 40, 20, 10} << QPointF(1, 1) << false << ZelRect{21, 11, 61, 41};
  // The right side is at 300 on a picture 200 wide, so there is no room to move right, and the
  // step is dropped rather than turned into a jump back inside. A step to the left is applied in
  // full, as the next row shows.
  QTest::newRow("beyond the picture: back in, not further out")
      << ZelRect{100, 50, 300, 150} << QPointF(10, 10) << false << ZelRect{100, 50, 300, 150};
  QTest::newRow("beyond the picture: moved left")
      << ZelRect{100, 50, 300, 150} << QPointF(-10, 0) << false << ZelRect{90, 50, 290, 150};
  // A key step adds whole pixels to the rectangle as it is and does not snap it, unlike a dragged
  // edge.
  QTest::newRow("fractions kept") << ZelRect{20.5, 10, 60.5, 40} << QPointF(1, 0) << false
                                  << ZelRect{21.5, 10, 61.5, 40};
  QTest::newRow("wider") << start << QPointF(1, 0) << true << ZelRect{20, 10, 61, 40};
  QTest::newRow("lower by ten") << start << QPointF(0, 10) << true << ZelRect{20, 10, 60, 50};
  QTest::newRow("narrower") << start << QPointF(-10, 0) << true << ZelRect{20, 10, 50, 40};
  // Resizing moves only the right and bottom edges, and they stop one pixel past the left and top:
  // 20 + 1 = 21 and 10 + 1 = 11.
  QTest::newRow("no narrower than a pixel")
      << start << QPointF(-100, -100) << true << ZelRect{20, 10, 21, 11};
  QTest::newRow("a pixel wide stays")
      << ZelRect{20, 10, 21, 11} << QPointF(-1, -1) << true << ZelRect{20, 10, 21, 11};
  QTest::newRow("wider stops at the edge")
      << start << QPointF(1000, 1000) << true << ZelRect{20, 10, 200, 100};
  // Each axis is limited by itself: the right side may not grow from 300, but it is not cut to 200
  // either, while the bottom moves from 150 to 140.
  QTest::newRow("beyond the picture: shrinks, never grows")
      << ZelRect{100, 50, 300, 150} << QPointF(10, -10) << true << ZelRect{100, 50, 300, 140};
}

void TestWidgetGeometry::keyStep() {
  QFETCH(ZelRect, rect);
  QFETCH(QPointF, by);
  QFETCH(bool, resize);
  QFETCH(ZelRect, expected);
  QCOMPARE(Corners(zel::KeyStep(rect, by.x(), by.y(), resize, QSize(200, 100))), Corners(expected));
}

void TestWidgetGeometry::clampOrigin_data() {
  QTest::addColumn<QPointF>("origin");
  QTest::addColumn<double>("scale");
  QTest::addColumn<QPointF>("expected");  // a 100 x 50 picture in a 200 x 100 area
  // A picture smaller than the area ignores the requested origin and is centred: (200 - 100) / 2 =
  // 50 and (100 - 50) / 2 = 25.
  QTest::newRow("smaller: centred") << QPointF(-500, 300) << 1.0 << QPointF(50, 25);
  QTest::newRow("same size: no gap") << QPointF(7, -3) << 2.0 << QPointF(0, 0);
  QTest::newRow("larger: kept") << QPointF(-100, -20) << 4.0 << QPointF(-100, -20);
  QTest::newRow("larger: no gap at the left and top") << QPointF(30, 10) << 4.0 << QPointF(0, 0);
  // At scale 4 the picture is 400 x 200, so the origin may run from 200 - 400 = -200 to 0 across
  // and from 100 - 200 = -100 to 0 down. Outside that range a gap would open beside the picture.
  QTest::newRow("larger: no gap at the right and bottom")
      << QPointF(-1000, -1000) << 4.0 << QPointF(-200, -100);
}

void TestWidgetGeometry::clampOrigin() {
  QFETCH(QPointF, origin);
  QFETCH(double, scale);
  QFETCH(QPointF, expected);
  QCOMPARE(zel::ClampOrigin(origin, scale, QSize(100, 50), QSize(200, 100)), expected);
}

// No application object is created, which suffices for functions on plain values. A test that
// builds a widget would need QTEST_MAIN instead.
QTEST_APPLESS_MAIN(TestWidgetGeometry)
#include "test_widget_geometry.moc"
