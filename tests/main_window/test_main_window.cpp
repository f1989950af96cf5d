#include <sys/resource.h>
#include <unistd.h>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <memory>

#include <zel/frm_main.h>
#include <zel/zel_affine.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_roi.h>
#include <zel_test/image_compare.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/widget_find.h>

Q_DECLARE_METATYPE(ZelRect)

namespace {

bool SameAsShown(const ZelDisplayEx& display, const ZelImage& image) {
  const QImage& shown = display.Picture();
  if (shown.width() != image.Width() || shown.height() != image.Height()) return false;
  for (int y = 0; y < image.Height(); ++y) {
    if (!std::equal(image.Row(y), image.Row(y) + image.Width(), shown.constScanLine(y))) {
      return false;
    }
  }
  return true;
}

// A picture with some structure, so that every transform changes it.
ZelImage Pattern(int width, int height) {
  ZelImage image;
  image.Reset(width, height, ZelImage::kGray);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.Row(y)[x] = uint8_t((x * 3) ^ (y * 5));
  }
  return image;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void layout_data();
  void layout();
  void tabOrderAndStartState();
  void resizeRule_data();
  void resizeRule();
  void resizeFollowsWindow();
  void enlarge();
  void reduceTilesFourCopies_data();
  void reduceTilesFourCopies();
  void shiftReadsAnswersLeniently_data();
  void shiftReadsAnswersLeniently();
  void rotate_data();
  void rotate();
  void badNumbersChangeNothing_data();
  void badNumbersChangeNothing();
  void rangeZoomPlan_data();
  void rangeZoomPlan();
  void rangeZoomAccepted_data();
  void rangeZoomAccepted();
  void rangeZoomAbandoned();
  void rangeZoomWithoutWidthChangesNothing();
  void buttonsInertDuringSelection();
  void commandOutOfMemoryIsReported();
  void randomCommands();

 private:
  // Marks a range by dragging from one image point to another, then finishes
  // with `finish` (a key, or a double click when Qt::Key_unknown).
  void ScheduleSelection(QPointF from, QPointF to, Qt::Key finish);

  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<frmMain> window_;
};

void TestMainWindow::init() {
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = QStringLiteral("/nonexistent/zel-video-folder");
  window_ = std::make_unique<frmMain>(environment);
  window_->Load();  // the video dialog is closed through its frame: no camera
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestMainWindow::cleanup() {
  window_.reset();
  ui_.reset();
}

void TestMainWindow::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("geometry");  // pixels at 96 dpi: twips / 15
  QTest::newRow("Grab") << "cmdGrab"
                        << "Grab" << QRect(8, 4, 105, 33);
  QTest::newRow("Load Image") << "cmdLoadImage"
                              << "Load Image" << QRect(8, 44, 105, 33);
  QTest::newRow("Save Image") << "cmdSaveImage"
                              << "Save Image" << QRect(8, 84, 105, 33);
  QTest::newRow("Zoom*2") << "cmdEnlarge"
                          << "Zoom*2" << QRect(8, 156, 105, 33);
  QTest::newRow("Zoom*1/2") << "cmdReduction"
                            << "Zoom*1/2" << QRect(8, 196, 105, 33);
  QTest::newRow("Range") << "cmdAreaEnlarge"
                         << "Specified Range Zoom" << QRect(8, 236, 105, 33);
  QTest::newRow("Shift") << "cmdShift"
                         << "Shift" << QRect(8, 312, 105, 33);
  QTest::newRow("Rotate") << "cmdRotate"
                          << "Rotate Image" << QRect(8, 352, 105, 33);
}

void TestMainWindow::layout() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, geometry);
  QCOMPARE(window_->logicalDpiX(), 96);
  QCOMPARE(window_->windowTitle(), QString("ZelSample - Expansion, Reduction, And Movement"));
  QCOMPARE(window_->size(), QSize(655, 505));
  QCOMPARE(window_->font().family(), QString("MS Sans Serif"));
  QCOMPARE(window_->font().pointSizeF(), 8.25);
  auto* button = Find<QPushButton>(*window_, name);
  QVERIFY(button);
  QCOMPARE(button->text(), caption);
  QCOMPARE(button->geometry(), geometry);
  auto* display = Find<ZelDisplayEx>(*window_, "ZelDisplayEx1");
  QVERIFY(display);
  QCOMPARE(display->pos(), QPoint(120, 4));
  QCOMPARE(display->Left(), 1800.0f);
  QCOMPARE(display->Top(), 60.0f);
}

void TestMainWindow::tabOrderAndStartState() {
  const QStringList expected = {"cmdGrab",        "cmdLoadImage",  "cmdSaveImage",
                                "cmdAreaEnlarge", "cmdEnlarge",    "cmdReduction",
                                "cmdShift",       "ZelDisplayEx1", "cmdRotate"};
  QStringList order;
  QWidget* widget = window_->cmdGrab;
  for (int i = 0; i < expected.size(); ++i) {
    order << widget->objectName();
    widget = widget->nextInFocusChain();
  }
  QCOMPARE(order, expected);
  QVERIFY(!window_->cmdGrab->isEnabled());
  QVERIFY(window_->cmdLoadImage->isEnabled());
  QVERIFY(!window_->mblnVideoOpened);
  QVERIFY(window_->mstrVideoConfPath.isEmpty());
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, ZelImage()));
}

void TestMainWindow::resizeRule_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<float>("outerWidth");
  QTest::addColumn<float>("outerHeight");
  QTest::addColumn<bool>("applies");
  QTest::addColumn<float>("width");
  QTest::addColumn<float>("height");
  QTest::newRow("normal") << int(Qt::WindowNoState) << 10000.0f << 8000.0f << true << 8000.0f
                          << 7440.0f;
  QTest::newRow("maximized") << int(Qt::WindowMaximized) << 19200.0f << 15000.0f << true << 17200.0f
                             << 14440.0f;
  QTest::newRow("minimized") << int(Qt::WindowMinimized) << 10000.0f << 8000.0f << false << 0.0f
                             << 0.0f;
  QTest::newRow("too narrow") << int(Qt::WindowNoState) << 1500.0f << 8000.0f << true << 0.0f
                              << 7440.0f;
  QTest::newRow("too low") << int(Qt::WindowNoState) << 10000.0f << 300.0f << true << 8000.0f
                           << 0.0f;
  QTest::newRow("single precision") << int(Qt::WindowNoState) << 9825.3f << 8000.7f << true
                                    << 9825.3f - 2000.0f << 8000.7f - 560.0f;
}

void TestMainWindow::resizeRule() {
  QFETCH(int, state);
  QFETCH(float, outerWidth);
  QFETCH(float, outerHeight);
  QFETCH(bool, applies);
  QFETCH(float, width);
  QFETCH(float, height);
  const std::optional<DisplaySize> size =
      ComputeDisplaySize(Qt::WindowStates(state), 1800.0f, 60.0f, outerWidth, outerHeight);
  QCOMPARE(size.has_value(), applies);
  if (!applies) return;
  QCOMPARE(size->width, width);
  QCOMPARE(size->height, height);
}

void TestMainWindow::resizeFollowsWindow() {
  window_->resize(800, 600);
  QTRY_COMPARE(window_->size(), QSize(800, 600));
  const QSize outer = window_->frameGeometry().size();
  const float width = outer.width() * 15.0f - 2000.0f;
  const float height = outer.height() * 15.0f - 560.0f;
  QCOMPARE(window_->ZelDisplayEx1->Width(), width);
  QCOMPARE(window_->ZelDisplayEx1->Height(), height);
  QCOMPARE(window_->ZelDisplayEx1->size(), QSize(qRound(width / 15.0f), qRound((height) / 15.0f)));
  window_->showMinimized();
  window_->Resize();
  QCOMPARE(window_->ZelDisplayEx1->Width(), width);
}

void TestMainWindow::enlarge() {
  const ZelImage before = window_->ZelImage1;
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
  ZelImage expected;
  ZelAffine().Zoom(before, expected, 2.0, 2.0, ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SamePicture(window_->ZelImage2, expected));
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
  // Commands compound: a second click enlarges the result again.
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
  ZelImage twice;
  ZelAffine().Zoom(expected, twice, 2.0, 2.0, ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage1, twice));
}

void TestMainWindow::reduceTilesFourCopies_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::newRow("512 x 480") << 512 << 480;
  QTest::newRow("641 x 481") << 641 << 481;
}

void TestMainWindow::reduceTilesFourCopies() {
  QFETCH(int, width);
  QFETCH(int, height);
  window_->ZelImage1 = Pattern(width, height);
  const ZelImage before = window_->ZelImage1;
  QTest::mouseClick(window_->cmdReduction, Qt::LeftButton);
  ZelImage expected;
  ZelAffine affine;
  const double w = width / 2.0;
  const double h = height / 2.0;
  for (const ZelPoint centre : {ZelPoint{0, 0}, ZelPoint{w, 0}, ZelPoint{0, h}, ZelPoint{w, h}}) {
    affine.Zoom(before, expected, 0.5, 0.5, centre);
  }
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
}

void TestMainWindow::shiftReadsAnswersLeniently_data() {
  QTest::addColumn<QString>("answerX");
  QTest::addColumn<QString>("answerY");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::newRow("unit and sign") << "12.5px"
                                 << "-3" << 12.5 << -3.0;
  QTest::newRow("letters and cancelled") << "abc"
                                         << "" << 0.0 << 0.0;
  QTest::newRow("comma and blanks") << "1,5"
                                    << " 1 2" << 1.0 << 12.0;
  QTest::newRow("hexadecimal and octal") << "&H10"
                                         << "&O17" << 16.0 << 15.0;
}

void TestMainWindow::shiftReadsAnswersLeniently() {
  QFETCH(QString, answerX);
  QFETCH(QString, answerY);
  QFETCH(double, x);
  QFETCH(double, y);
  const ZelImage before = window_->ZelImage1;
  ui_->SetAnswers({answerX, answerY});
  QTest::mouseClick(window_->cmdShift, Qt::LeftButton);
  QCOMPARE(ui_->prompts, QStringList({"Displacement X", "Displacement Y"}));
  ZelImage expected;
  ZelAffine().Shift(before, expected, ZelVector{x, y});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
  QVERIFY(ui_->messages.isEmpty());
}

void TestMainWindow::rotate_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<double>("angle");
  QTest::newRow("whole") << "en_US"
                         << "30" << 30.0;
  QTest::newRow("period locale") << "en_US"
                                 << "12.5" << 12.5;
  QTest::newRow("comma locale") << "de_DE"
                                << "-12,5" << -12.5;
}

void TestMainWindow::rotate() {
  QFETCH(QString, locale);
  QFETCH(QString, answer);
  QFETCH(double, angle);
  const QLocale saved;
  QLocale::setDefault(QLocale(locale));
  window_->ZelImage1 = Pattern(512, 480);
  const ZelImage before = window_->ZelImage1;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  ui_->SetAnswers({answer});
  QTest::mouseClick(window_->cmdRotate, Qt::LeftButton);
  QLocale::setDefault(saved);
  QCOMPARE(ui_->prompts, QStringList({"Angle.(0-)"}));
  ZelImage expected;
  ZelAffine().Rotate(before, expected, angle, ZelPoint{256, 240});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SamePicture(window_->ZelImage2, expected));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
}

void TestMainWindow::badNumbersChangeNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<int>("prompts");
  QTest::addColumn<bool>("warned");
  QTest::newRow("rotate: not a number") << "cmdRotate" << QStringList{"thirty"} << 1 << true;
  QTest::newRow("rotate: unit after") << "cmdRotate" << QStringList{"30deg"} << 1 << true;
  QTest::newRow("rotate: infinity") << "cmdRotate" << QStringList{"inf"} << 1 << true;
  QTest::newRow("rotate: beyond a double") << "cmdRotate" << QStringList{"1e999"} << 1 << true;
  QTest::newRow("rotate: cancelled") << "cmdRotate" << QStringList{""} << 1 << false;
  QTest::newRow("shift: X beyond a double") << "cmdShift" << QStringList{"1e999", "2"} << 1 << true;
  QTest::newRow("shift: long digits beyond a double")
      << "cmdShift" << QStringList{QString(400, u'9'), "2"} << 1 << true;
  QTest::newRow("shift: Y beyond a double")
      << "cmdShift" << QStringList{"2", "-9e999"} << 2 << true;
}

void TestMainWindow::badNumbersChangeNothing() {
  QFETCH(QString, button);
  QFETCH(QStringList, answers);
  QFETCH(int, prompts);
  QFETCH(bool, warned);
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);  // both images now hold a picture
  window_->ZelImage2 = Pattern(64, 48);
  const ZelImage before1 = window_->ZelImage1;
  const ZelImage before2 = window_->ZelImage2;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  for (const QString& answer : answers) ui_->answers.enqueue(answer);
  QTest::mouseClick(Find<QPushButton>(*window_, button), Qt::LeftButton);
  QCOMPARE(ui_->prompts.size(), prompts);
  QCOMPARE(ui_->messages.size(), warned ? 1 : 0);
  if (warned) {
    QCOMPARE(ui_->messages.front().icon, MessageIcon::kWarning);
    // The warning quotes the answer, shortened when it is long.
    const QString bad = answers[prompts - 1].trimmed();
    QVERIFY(ui_->messages.front().text.contains(bad.size() > 40 ? bad.left(37) : bad));
    QVERIFY(ui_->messages.front().text.size() < 200);
  }
  QVERIFY(SamePicture(window_->ZelImage1, before1));
  QVERIFY(SamePicture(window_->ZelImage2, before2));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
}

void TestMainWindow::ScheduleSelection(QPointF from, QPointF to, Qt::Key finish) {
  ZelDisplayEx* display = window_->ZelDisplayEx1;
  QTimer::singleShot(0, display, [display, from, to, finish] {
    const QPoint a = display->ImageToWidget(from).toPoint();
    const QPoint b = display->ImageToWidget(to).toPoint();
    if (a != b) {
      QTest::mousePress(display, Qt::LeftButton, Qt::NoModifier, a);
      QTest::mouseMove(display, (a + b) / 2);
      QTest::mouseMove(display, b);
      QTest::mouseRelease(display, Qt::LeftButton, Qt::NoModifier, b);
    }
    if (finish == Qt::Key_unknown) {
      QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, (a + b) / 2);
    } else {
      QTest::keyClick(display, finish);
    }
  });
}

void TestMainWindow::rangeZoomPlan_data() {
  QTest::addColumn<ZelRect>("marked");
  QTest::addColumn<bool>("planned");
  QTest::addColumn<ZelRect>("ordered");
  QTest::addColumn<double>("factorX");
  QTest::addColumn<double>("factorY");
  QTest::newRow("start range") << ZelRect{100, 100, 200, 200} << true << ZelRect{100, 100, 200, 200}
                               << 5.12 << 4.8;
  QTest::newRow("reversed") << ZelRect{300, 250, 100, 50} << true << ZelRect{100, 50, 300, 250}
                            << 2.56 << 2.4;
  QTest::newRow("only y reversed")
      << ZelRect{100, 250, 300, 50} << true << ZelRect{100, 50, 300, 250} << 2.56 << 2.4;
  QTest::newRow("fractional") << ZelRect{10.5, 20.25, 110.5, 120.25} << true
                              << ZelRect{10.5, 20.25, 110.5, 120.25} << 5.12 << 4.8;
  QTest::newRow("larger than the image")
      << ZelRect{0, 0, 1024, 960} << true << ZelRect{0, 0, 1024, 960} << 0.5 << 0.5;
  QTest::newRow("no width") << ZelRect{150, 20, 150, 300} << false << ZelRect{} << 0.0 << 0.0;
  QTest::newRow("no height") << ZelRect{10, 20, 300, 20} << false << ZelRect{} << 0.0 << 0.0;
  QTest::newRow("too thin for a factor")
      << ZelRect{0, 0, 5e-324, 10} << false << ZelRect{} << 0.0 << 0.0;
}

void TestMainWindow::rangeZoomPlan() {
  QFETCH(ZelRect, marked);
  QFETCH(bool, planned);
  QFETCH(ZelRect, ordered);
  QFETCH(double, factorX);
  QFETCH(double, factorY);
  const std::optional<RangeZoomPlan> plan = PlanRangeZoom(marked, 512, 480);
  QCOMPARE(plan.has_value(), planned);
  if (!planned) return;
  QCOMPARE(plan->range.StartX, ordered.StartX);
  QCOMPARE(plan->range.StartY, ordered.StartY);
  QCOMPARE(plan->range.EndX, ordered.EndX);
  QCOMPARE(plan->range.EndY, ordered.EndY);
  QCOMPARE(plan->amount.X, ordered.StartX);
  QCOMPARE(plan->amount.Y, ordered.StartY);
  QCOMPARE(plan->factorX, factorX);
  QCOMPARE(plan->factorY, factorY);
}

void TestMainWindow::rangeZoomAccepted_data() {
  QTest::addColumn<QPointF>("from");
  QTest::addColumn<QPointF>("to");
  QTest::addColumn<int>("finish");
  // Equal points keep the start rectangle (100, 100)-(200, 200).
  QTest::newRow("start rectangle, Enter") << QPointF() << QPointF() << int(Qt::Key_Return);
  QTest::newRow("drawn, double click")
      << QPointF(50, 60) << QPointF(300, 260) << int(Qt::Key_unknown);
  QTest::newRow("drawn reversed") << QPointF(300, 250) << QPointF(100, 50) << int(Qt::Key_Enter);
  QTest::newRow("drawn, only y reversed")
      << QPointF(100, 250) << QPointF(300, 50) << int(Qt::Key_Return);
}

void TestMainWindow::rangeZoomAccepted() {
  QFETCH(QPointF, from);
  QFETCH(QPointF, to);
  QFETCH(int, finish);
  window_->ZelImage1 = Pattern(512, 480);
  const ZelImage before = window_->ZelImage1;
  ScheduleSelection(from, to, Qt::Key(finish));
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);

  QCOMPARE(window_->ZelROI1->RegionState(), 1);
  ZelRect rect;
  window_->ZelROI1->GetRect(rect);
  if (from == to) {
    QCOMPARE(rect.StartX, 100.0);
    QCOMPARE(rect.EndY, 200.0);
  }
  // What the command must have done with the range it got back.
  const double x0 = std::min(rect.StartX, rect.EndX);
  const double x1 = std::max(rect.StartX, rect.EndX);
  const double y0 = std::min(rect.StartY, rect.EndY);
  const double y1 = std::max(rect.StartY, rect.EndY);
  ZelImage shifted;
  ZelImage expected = before;
  ZelAffine affine;
  affine.Shift(before, shifted, ZelVector{x0, y0});
  affine.Zoom(shifted, expected, 512 / (x1 - x0), 480 / (y1 - y0), ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage2, shifted));
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
  QVERIFY(ui_->messages.isEmpty());
}

void TestMainWindow::rangeZoomAbandoned() {
  window_->ZelImage2 = Pattern(64, 48);
  const ZelImage before1 = window_->ZelImage1;
  const ZelImage before2 = window_->ZelImage2;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  ScheduleSelection(QPointF(10, 10), QPointF(300, 300), Qt::Key_Escape);
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QCOMPARE(window_->ZelROI1->RegionState(), 0);
  QVERIFY(SamePicture(window_->ZelImage1, before1));
  QVERIFY(SamePicture(window_->ZelImage2, before2));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
  QVERIFY(ui_->messages.isEmpty());
}

void TestMainWindow::rangeZoomWithoutWidthChangesNothing() {
  // A range of zero width: the selector may refuse it, or the command stops.
  window_->ZelImage2 = Pattern(64, 48);
  const ZelImage before1 = window_->ZelImage1;
  const ZelImage before2 = window_->ZelImage2;
  ScheduleSelection(QPointF(150, 20), QPointF(150, 300), Qt::Key_Return);
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QVERIFY(SamePicture(window_->ZelImage1, before1));
  QVERIFY(SamePicture(window_->ZelImage2, before2));
}

void TestMainWindow::buttonsInertDuringSelection() {
  const ZelImage before = window_->ZelImage1;
  bool selecting = false;
  QTimer::singleShot(0, window_.get(), [&] {
    selecting = window_->ZelROI1->IsSelecting();
    QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
    QTest::mouseClick(window_->cmdRotate, Qt::LeftButton);
    QTest::keyClick(window_->ZelDisplayEx1, Qt::Key_Escape);
  });
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QVERIFY(selecting);
  QVERIFY(ui_->prompts.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, before));
}

void TestMainWindow::commandOutOfMemoryIsReported() {
#if defined(__SANITIZE_ADDRESS__)
  QSKIP("an address space limit does not mix with the address sanitizer");
#else
  // Threads of the transform pool start before the limit.
  ZelImage warm;
  warm.Reset(4096, 4096, ZelImage::kGray);
  warm.Fill(0);
  ZelImage warmed;
  ZelAffine().Zoom(warm, warmed, 2.0, 2.0, ZelPoint{0, 0});
  window_->ZelImage1.Reset(8192, 8192, ZelImage::kGray);
  window_->ZelImage1.Fill(7);
  window_->ZelImage2 = Pattern(8, 8);

  QFile statm(QStringLiteral("/proc/self/statm"));
  QVERIFY(statm.open(QIODevice::ReadOnly));
  const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit limit = saved;
  limit.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + (32 << 20));
  QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
  setrlimit(RLIMIT_AS, &saved);

  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString("There is not enough memory for this command."));
  QCOMPARE(window_->ZelImage1.Width(), 8192);
  QCOMPARE(int(window_->ZelImage1.Row(8191)[8191]), 7);
  QVERIFY(window_->isVisible());
#endif
}

void TestMainWindow::randomCommands() {
  QRandomGenerator random(20261222);
  const QStringList answers = {"0",    "12.5", "-3",  "abc", "",      "1e3", "-1e9",
                               "&HFF", "360",  "-45", "0.5", "1e400", "nan", " 7 5"};
  for (int i = 0; i < 2000; ++i) {
    const int command = random.bounded(5);
    switch (command) {
      case 0:
        window_->cmdEnlarge_Click();
        break;
      case 1:
        window_->cmdReduction_Click();
        break;
      case 2:
        ui_->SetAnswers(
            {answers[random.bounded(answers.size())], answers[random.bounded(answers.size())]});
        window_->cmdShift_Click();
        break;
      case 3:
        ui_->SetAnswers({answers[random.bounded(answers.size())]});
        window_->cmdRotate_Click();
        break;
      case 4: {
        const QPointF a(random.bounded(600) - 40, random.bounded(560) - 40);
        const QPointF b(random.bounded(600) - 40, random.bounded(560) - 40);
        const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_unknown};
        ScheduleSelection(a, b, keys[random.bounded(3)]);
        window_->cmdAreaEnlarge_Click();
        break;
      }
    }
    const ZelImage& image = window_->ZelImage1;
    if (image.Width() != 512 || image.Height() != 480 || image.ColorMode() != 0 ||
        image.BitDepth() != 8 || !SameAsShown(*window_->ZelDisplayEx1, image)) {
      QFAIL(qPrintable(QString("after command %1 (kind %2)").arg(i).arg(command)));
    }
  }
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
