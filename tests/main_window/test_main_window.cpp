/*
 * Drives a real frmMain window through its buttons, keys and public methods, and checks the
 * pictures, the display and the undo history that result. Qt Test calls init and cleanup around
 * each test function and data row, so the rows share no window. The expected picture is mostly
 * worked out here with ZelAffine from a copy taken before the command, then compared with
 * ZelImage1, ZelImage2 and what ZelDisplayEx1 shows. A range selection runs inside the click that
 * starts it, so ScheduleSelection or FinishNextSelection must be called before that click, just as
 * prompt answers must be queued before the command that asks for them.
 */
#include <sys/resource.h>
#include <unistd.h>
#include <QCheckBox>
#include <QFile>
#include <QMoveEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <zel/frm_main.h>
#include <zel/zel_affine.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_file_access.h>
#include <zel/zel_roi.h>
#include <zel_test/sanitizers.h>
#include <zel_test/image_compare.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/widget_find.h>

// Lets a QVariant hold a ZelRect, which addColumn and QFETCH need for the tables below. It has to
// stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(ZelRect)

namespace {

// Compares one byte per pixel, Width() bytes of a row, so it suits gray images. Tests that may
// hold a colour picture look at ColorMode() first and skip this check for it.
bool SameAsShown(const ZelDisplayEx& display, const ZelImage& image) {
  const QImage& shown = display.Picture();
  // The sizes must agree before the loop runs, since the loop takes its row numbers and row length
  // from `image` and would otherwise read past the shown picture.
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
    // The cast keeps the low eight bits: at x = 100, y = 10 the value is 300 ^ 50 = 286, stored as
    // 30.
    for (int x = 0; x < width; ++x) image.Row(y)[x] = uint8_t((x * 3) ^ (y * 5));
  }
  return image;
}

// Noise in every byte, so that a copy placed a pixel off shows.
ZelImage NoisePicture(int width, int height, int colorMode, quint32 seed) {
  ZelImage image;
  image.Reset(width, height, colorMode);
  // A fixed seed gives the same bytes on every run, so a failing row can be repeated.
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    // The row length counts channels, so a colour picture gets independent noise in each channel
    // and a mix-up of channels shows as well.
    for (int x = 0; x < width * image.Channels(); ++x) image.Row(y)[x] = uint8_t(random.generate());
  }
  return image;
}

// Runs a large transform once, so that the threads of the transform pool have
// started before a test limits the address space.
[[maybe_unused]] void WarmTransformPool() {  // unused under the address sanitizer
  // A new thread reserves address space for its stack. Were the pool to start its threads under
  // the limit, the command could fail for a reason other than the one being tested.
  ZelImage warm;
  warm.Reset(4096, 4096, ZelImage::kGray);
  warm.Fill(0);
  ZelImage warmed;
  ZelAffine().Zoom(warm, warmed, 2.0, 2.0, ZelPoint{0, 0});
}

}  // namespace

// Qt Test runs the private slots as tests and calls the slot with the suffix _data first to fill
// the table of its namesake. The helpers stand in a plain private section, so they are not taken
// for tests.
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
  void reduceMatchesFourPasses_data();
  void reduceMatchesFourPasses();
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

  void undoRedoEveryCommand();
  void undoRestoresFormat_data();
  void undoRestoresFormat();
  void unchangedImageRecordsNoStep_data();
  void unchangedImageRecordsNoStep();
  void undoWithinBudget();
  void commandRunsWithoutRoomForUndo();
  void keysPressButtons_data();
  void keysPressButtons();
  void enterPressesFocusedButton_data();
  void enterPressesFocusedButton();
  void focusFrameIsDrawn();
  void minimumSizeKeepsButtonsWhole();
  void rangeZoomPastPictureIsBlack_data();
  void rangeZoomPastPictureIsBlack();
  void startRangeFitsPicture_data();
  void startRangeFitsPicture();
  void frameChangeAppliesResizeRule();

 private:
  // Makes the window the active one, so that its keys reach it.
  void Activate();
  // Presses a key on the window and waits until `done` holds.
  bool PressUntil(QKeyCombination key, const std::function<bool()>& done);
  // Ends the next selection with `finish` once it runs, after SetRect(`rect`)
  // when `rect` has a width.
  void FinishNextSelection(Qt::Key finish, ZelRect rect = {});
  // Marks a range by dragging from one image point to another, then finishes
  // with `finish` (a key, or a double click when Qt::Key_unknown).
  void ScheduleSelection(QPointF from, QPointF to, Qt::Key finish);

  // Declared before window_ because the window is given a raw pointer to it. Members are destroyed
  // in reverse order, so the window goes first even if cleanup did not run.
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<frmMain> window_;
};

// Gives the test a window that has gone through its start-up. No dialog step is queued and the
// folder does not exist, so no camera is opened. When a check here fails, Qt Test does not run the
// test function itself.
void TestMainWindow::init() {
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = QStringLiteral("/nonexistent/zel-video-folder");
  window_ = std::make_unique<frmMain>(environment);
  window_->Load();  // the video dialog is closed through its frame: no camera
  window_->show();
  // The tests send mouse events and read frame sizes, which need a window the platform has really
  // put on screen.
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// The window goes before the user interface it points to.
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
  // The pixel numbers in the table hold at 96 dpi alone. Checking this first makes a differently
  // scaled screen fail here, with a plain reason, instead of at a geometry.
  QCOMPARE(window_->logicalDpiX(), 96);
  QCOMPARE(window_->windowTitle(), QString("ZelSample - Expansion, Reduction, And Movement"));
  QCOMPARE(window_->size(), QSize(655, 505));
  // family() returns the name that was asked for, not the font found for it, so this holds on a
  // machine without that font too.
  QCOMPARE(window_->font().family(), QString("MS Sans Serif"));
  QCOMPARE(window_->font().pointSizeF(), 8.25);
  auto* button = Find<QPushButton>(*window_, name);
  QVERIFY(button);
  QCOMPARE(button->text(), caption);
  QCOMPARE(button->geometry(), geometry);
  auto* display = Find<ZelDisplayEx>(*window_, "ZelDisplayEx1");
  QVERIFY(display);
  QCOMPARE(display->pos(), QPoint(120, 4));
  // Left() and Top() answer in twips: 1800 / 15 = 120 and 60 / 15 = 4, the same place that pos()
  // gives in pixels.
  QCOMPARE(display->Left(), 1800.0f);
  QCOMPARE(display->Top(), 60.0f);
}

// Walks the focus chain from cmdGrab, one step for each expected name. The display sits in the
// chain between Shift and Rotate, so a Tab from cmdShift does not go straight to cmdRotate.
void TestMainWindow::tabOrderAndStartState() {
  const QStringList expected = {"cmdGrab",        "cmdLoadImage",  "cmdSaveImage",
                                "cmdAreaEnlarge", "cmdEnlarge",    "cmdReduction",
                                "cmdShift",       "ZelDisplayEx1", "cmdRotate"};
  QStringList order;
  QWidget* widget = window_->cmdGrab;
  for (int i = 0; i < expected.size(); ++i) {
    order << widget->objectName();
    // The focus chain holds disabled widgets too, which is why the walk can start at cmdGrab
    // although it is disabled here.
    widget = widget->nextInFocusChain();
  }
  QCOMPARE(order, expected);
  QVERIFY(!window_->cmdGrab->isEnabled());
  QVERIFY(window_->cmdLoadImage->isEnabled());
  QVERIFY(!window_->mblnVideoOpened);
  QVERIFY(window_->mstrVideoConfPath.isEmpty());
  QVERIFY(ui_->messages.isEmpty());
  // The window starts with the same picture that a default-constructed ZelImage holds.
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, ZelImage()));
}

// Sizes are in twips. The display gets the outer size less its own position and a fixed margin of
// 200 across and 500 down: 10000 - 1800 - 200 = 8000 and 8000 - 60 - 500 = 7440.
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
  // A minimized window gets no new size at all, which is different from a size of zero; the two
  // zeros are fillers that the test does not read.
  QTest::newRow("minimized") << int(Qt::WindowMinimized) << 10000.0f << 8000.0f << false << 0.0f
                             << 0.0f;
  // 1500 - 2000 would be -500. A negative result is cut to zero, and for that dimension alone: the
  // height is still worked out.
  QTest::newRow("too narrow") << int(Qt::WindowNoState) << 1500.0f << 8000.0f << true << 0.0f
                              << 7440.0f;
  QTest::newRow("too low") << int(Qt::WindowNoState) << 10000.0f << 300.0f << true << 8000.0f
                           << 0.0f;
  // The expected values are worked out in float, as the arguments are passed, rather than written
  // as decimals that a float cannot hold exactly.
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
  // Without a size the optional is empty and must not be read below.
  if (!applies) return;
  // QCOMPARE allows floats a small relative difference, but an expected zero is met by zero alone,
  // so the cut-off rows are checked exactly.
  QCOMPARE(size->width, width);
  QCOMPARE(size->height, height);
}

// Checks the rule of resizeRule on the real window, where the outer size includes the frame of the
// window manager.
void TestMainWindow::resizeFollowsWindow() {
  window_->resize(800, 600);
  QTRY_COMPARE(window_->size(), QSize(800, 600));
  const QSize outer = window_->frameGeometry().size();
  // For an outer size of 800 x 600 this gives 10000 x 8440 twips, which the check on size() below
  // rounds to 667 x 563 pixels.
  const float width = outer.width() * 15.0f - 2000.0f;
  const float height = outer.height() * 15.0f - 560.0f;
  QCOMPARE(window_->ZelDisplayEx1->Width(), width);
  QCOMPARE(window_->ZelDisplayEx1->Height(), height);
  QCOMPARE(window_->ZelDisplayEx1->size(), QSize(qRound(width / 15.0f), qRound((height) / 15.0f)));
  window_->showMinimized();
  // Called directly, so the check does not depend on which events the platform sends for a
  // minimized window. The rule does not apply then, and the display keeps its width.
  window_->Resize();
  QCOMPARE(window_->ZelDisplayEx1->Width(), width);
}

void TestMainWindow::enlarge() {
  // The command replaces ZelImage1, so the source for the expected picture has to be copied before
  // the click.
  const ZelImage before = window_->ZelImage1;
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
  ZelImage expected;
  ZelAffine().Zoom(before, expected, 2.0, 2.0, ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  // The command leaves its result in both images, so ZelImage2 is no copy of the picture from
  // before.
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
  // An odd size puts the centres on half pixels: 641 / 2.0 = 320.5 and 481 / 2.0 = 240.5. An
  // integer division in the command would show here.
  QTest::newRow("641 x 481") << 641 << 481;
}

void TestMainWindow::reduceTilesFourCopies() {
  QFETCH(int, width);
  QFETCH(int, height);
  window_->ZelImage1 = Pattern(width, height);
  const ZelImage before = window_->ZelImage1;
  QTest::mouseClick(window_->cmdReduction, Qt::LeftButton);
  // One target takes all four passes, so a later pass works on what the earlier ones left in it. A
  // fresh target for each pass would give another picture.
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

// Crosses 18 sizes with 4 formats, 72 rows in all. The small and odd sizes cover halves that are
// empty, a single pixel or uneven, and the large one covers a picture bigger than the usual 512 x
// 480.
void TestMainWindow::reduceMatchesFourPasses_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<int>("bitDepth");
  QTest::addColumn<int>("scratch");  // 0 same size and format, 1 other format, 2 other size
  const std::pair<int, int> sizes[] = {{512, 480}, {2, 2},     {4, 4},      {6, 10}, {1, 1},
                                       {1, 6},     {6, 1},     {1, 7},      {7, 1},  {2, 1},
                                       {1, 2},     {5, 5},     {7, 6},      {6, 7},  {641, 481},
                                       {640, 481}, {641, 480}, {1500, 1400}};
  // Pairs of colour mode and bit depth; mode 0 is gray and 1 is colour.
  const std::pair<int, int> formats[] = {{0, 8}, {0, 1}, {1, 24}, {1, 32}};
  const char* const scratches[] = {"same", "other format", "other size"};
  int row = 0;
  for (const auto& [width, height] : sizes) {
    for (const auto& [colorMode, bitDepth] : formats) {
      // Goes round the three scratch states without a further loop. As 4 formats and 3 states
      // share no factor, a format meets another state at the next size: the first format gets 0,
      // then 4 % 3 = 1, then 8 % 3 = 2.
      const int scratch = row++ % 3;
      QTest::addRow("%d x %d, %s %d-bit, scratch %s", width, height, colorMode ? "colour" : "gray",
                    bitDepth, scratches[scratch])
          << width << height << colorMode << bitDepth << scratch;
    }
  }
}

// The command gives the bytes, depth and format of its four passes, whatever
// size and format the scratch image had, and keeps the replaced picture for
// undo.
void TestMainWindow::reduceMatchesFourPasses() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, colorMode);
  QFETCH(int, bitDepth);
  QFETCH(int, scratch);
  // The seed depends on the size and tells width from height: 1 x 6 gives 7925 and 6 x 1 gives
  // 47515. The scratch image uses another formula, so its noise is not that of the source.
  ZelImage source = NoisePicture(width, height, colorMode, quint32(width * 7919 + height));
  source.SetBitDepth(bitDepth);
  // 1 - colorMode swaps gray and colour.
  const int scratchMode = scratch == 1 ? 1 - colorMode : colorMode;
  ZelImage old = NoisePicture(width + (scratch == 2 ? 3 : 0), height + (scratch == 2 ? 1 : 0),
                              scratchMode, quint32(height * 104729 + width));
  // 4 is none of the depths in the table, so a depth left over from the scratch image cannot pass
  // for that of the source.
  old.SetBitDepth(4);

  // The reference passes start from the same leftovers as the command, which finds `old` in
  // ZelImage2.
  ZelImage expected = old;
  ZelAffine affine;
  const double w = width / 2.0;
  const double h = height / 2.0;
  for (const ZelPoint centre : {ZelPoint{0, 0}, ZelPoint{w, 0}, ZelPoint{0, h}, ZelPoint{w, h}}) {
    affine.Zoom(source, expected, 0.5, 0.5, centre);
  }

  window_->ZelImage1 = source;
  window_->ZelImage2 = old;
  // Counted before the command, so the check below looks at the steps this command adds, whatever
  // start-up recorded.
  const std::size_t steps = window_->History().UndoCount();
  window_->cmdReduction_Click();
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SamePicture(window_->ZelImage2, expected));
  // A picture the command leaves as it was (a single pixel) records no step.
  const bool changed = !SamePicture(expected, source);
  // A step is due exactly when the picture changed, so the expected count follows from the
  // comparison and not from the size.
  QCOMPARE(window_->History().UndoCount(), steps + (changed ? 1 : 0));
  if (changed) {
    window_->Undo();
    QVERIFY(SamePicture(window_->ZelImage1, source));
  }
}

// Shift takes the number at the start of an answer and ignores what follows it; text without a
// number, and an empty answer, count as 0. Rotate is stricter and refuses such text, as
// badNumbersChangeNothing shows.
void TestMainWindow::shiftReadsAnswersLeniently_data() {
  QTest::addColumn<QString>("answerX");
  QTest::addColumn<QString>("answerY");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::newRow("unit and sign") << "12.5px"
                                 << "-3" << 12.5 << -3.0;
  QTest::newRow("letters and cancelled") << "abc"
                                         << "" << 0.0 << 0.0;
  // Reading stops at the comma, which gives 1 and not 1.5. Blanks between digits are skipped, so "
  // 1 2" is 12.
  QTest::newRow("comma and blanks") << "1,5"
                                    << " 1 2" << 1.0 << 12.0;
  // &H10 is 1 * 16 + 0 = 16 and &O17 is 1 * 8 + 7 = 15.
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
  // X is asked before Y, and the queued answers are handed out in that order.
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
  // Rotate reads its answer by the default locale, so a German comma is a decimal point here.
  // Shift, in contrast, stops at a comma.
  QTest::newRow("comma locale") << "de_DE"
                                << "-12,5" << -12.5;
}

void TestMainWindow::rotate() {
  QFETCH(QString, locale);
  QFETCH(QString, answer);
  QFETCH(double, angle);
  // A QLocale made without arguments is the current default, kept here to be put back.
  const QLocale saved;
  QLocale::setDefault(QLocale(locale));
  window_->ZelImage1 = Pattern(512, 480);
  const ZelImage before = window_->ZelImage1;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  ui_->SetAnswers({answer});
  QTest::mouseClick(window_->cmdRotate, Qt::LeftButton);
  // Put back before the first check: a failing QCOMPARE returns at once and would leave the locale
  // changed for the tests that follow.
  QLocale::setDefault(saved);
  QCOMPARE(ui_->prompts, QStringList({"Angle.(0-)"}));
  ZelImage expected;
  // The centre is the middle of the 512 x 480 picture.
  ZelAffine().Rotate(before, expected, angle, ZelPoint{256, 240});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SamePicture(window_->ZelImage2, expected));
  // Exactly one show, so a step on the way to the result does not flash up on the display.
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
  QVERIFY(SameAsShown(*window_->ZelDisplayEx1, expected));
}

void TestMainWindow::badNumbersChangeNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<int>("prompts");
  QTest::addColumn<bool>("warned");
  // The number after the answers says how many prompts appear, the flag whether a warning follows.
  // A cancelled prompt is no mistake of the user, so it ends the command without one.
  QTest::newRow("rotate: not a number") << "cmdRotate" << QStringList{"thirty"} << 1 << true;
  QTest::newRow("rotate: unit after") << "cmdRotate" << QStringList{"30deg"} << 1 << true;
  QTest::newRow("rotate: infinity") << "cmdRotate" << QStringList{"inf"} << 1 << true;
  QTest::newRow("rotate: beyond a double") << "cmdRotate" << QStringList{"1e999"} << 1 << true;
  QTest::newRow("rotate: cancelled") << "cmdRotate" << QStringList{""} << 1 << false;
  // X is checked before Y is asked, so a bad X leaves one prompt and the second answer stays
  // unused. A bad Y in the last row comes after two prompts.
  QTest::newRow("shift: X beyond a double") << "cmdShift" << QStringList{"1e999", "2"} << 1 << true;
  // 400 nines are close to 1e400, above the largest double of about 1.8e308, without an exponent
  // in the text.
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
  // ZelImage2 gets a picture unlike ZelImage1, so a command that writes to its scratch image
  // before it refuses the answer is caught.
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
    // Up to 40 characters the answer must appear whole, as "1e999" does; of the 400 nines the
    // first 37 must be there.
    QVERIFY(ui_->messages.front().text.contains(bad.size() > 40 ? bad.left(37) : bad));
    QVERIFY(ui_->messages.front().text.size() < 200);
  }
  QVERIFY(SamePicture(window_->ZelImage1, before1));
  QVERIFY(SamePicture(window_->ZelImage2, before2));
  // A refused answer must not even redraw the old picture.
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows);
}

// Queues the user's part of a selection. The zero timer fires when the event loop next runs, which
// is inside the selection that the following click starts, so this must come before the click. The
// points are turned into widget positions at that moment, from the state the display has then.
void TestMainWindow::ScheduleSelection(QPointF from, QPointF to, Qt::Key finish) {
  ZelDisplayEx* display = window_->ZelDisplayEx1;
  QTimer::singleShot(0, display, [display, from, to, finish] {
    const QPoint a = display->ImageToWidget(from).toPoint();
    const QPoint b = display->ImageToWidget(to).toPoint();
    // Compared as whole widget pixels. Equal points mean no drag, and the range the selector
    // started with stays as it is.
    if (a != b) {
      QTest::mousePress(display, Qt::LeftButton, Qt::NoModifier, a);
      // A stop half way makes the drag a movement with more than one step, as a real mouse gives.
      QTest::mouseMove(display, (a + b) / 2);
      QTest::mouseMove(display, b);
      QTest::mouseRelease(display, Qt::LeftButton, Qt::NoModifier, b);
    }
    if (finish == Qt::Key_unknown) {
      // The double click lands in the middle of the drag, inside the marked range.
      QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, (a + b) / 2);
    } else {
      QTest::keyClick(display, finish);
    }
  });
}

// The plan is made for a picture of 512 x 480. The factor is the picture size divided by the range
// size: a range 100 wide and high gives 5.12 and 4.8, one of 200 gives 2.56 and 2.4.
void TestMainWindow::rangeZoomPlan_data() {
  QTest::addColumn<ZelRect>("marked");
  QTest::addColumn<bool>("planned");
  QTest::addColumn<ZelRect>("ordered");
  QTest::addColumn<double>("factorX");
  QTest::addColumn<double>("factorY");
  QTest::newRow("start range") << ZelRect{100, 100, 200, 200} << true << ZelRect{100, 100, 200, 200}
                               << 5.12 << 4.8;
  // A range drawn from the bottom right is put in order first, so that neither factor turns out
  // negative; the next row shows that the axes are ordered separately.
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
  // 5e-324 is the smallest double above zero. The width is not zero, but 512 divided by it is
  // infinite, so a test for zero width alone would not be enough.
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
  // The shift goes by the top left corner of the ordered range, not by the point where the drag
  // began.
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
  // Both corners swap, and the keypad's Enter is used, which Qt reports as another key than
  // Return.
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

  // The state is 1 after an accepted selection and 0 after an abandoned one.
  QCOMPARE(window_->ZelROI1->RegionState(), 1);
  ZelRect rect;
  // A drag goes through whole widget pixels, so the range can differ a little from the points
  // asked for. Reading it back gives the numbers the command worked with.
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
  // For a range from (100, 50) to (300, 250) the factors are 512 / 200 = 2.56 and 480 / 200 = 2.4,
  // taken about the origin after the shift.
  affine.Zoom(shifted, expected, 512 / (x1 - x0), 480 / (y1 - y0), ZelPoint{0, 0});
  // ZelImage2 keeps the shifted picture from half way; ZelImage1 holds the result.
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
  // The drag is completed before Escape, so the selector does hold a new range, and the command
  // still has to leave it alone.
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
  // The points share x = 150 but differ in y, so the drag does take place and marks a line.
  ScheduleSelection(QPointF(150, 20), QPointF(150, 300), Qt::Key_Return);
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QVERIFY(SamePicture(window_->ZelImage1, before1));
  QVERIFY(SamePicture(window_->ZelImage2, before2));
}

// Clicks two other buttons while a selection runs. The lambda may use local variables by reference
// because it runs before the click on cmdAreaEnlarge returns.
void TestMainWindow::buttonsInertDuringSelection() {
  const ZelImage before = window_->ZelImage1;
  bool selecting = false;
  QTimer::singleShot(0, window_.get(), [&] {
    // Noted so that the test cannot pass with a lambda that ran when no selection was under way.
    selecting = window_->ZelROI1->IsSelecting();
    QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
    QTest::mouseClick(window_->cmdRotate, Qt::LeftButton);
    // Ends the selection; without it the click that started it would not return.
    QTest::keyClick(window_->ZelDisplayEx1, Qt::Key_Escape);
  });
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  QVERIFY(selecting);
  // A working cmdRotate would have asked for its angle.
  QVERIFY(ui_->prompts.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, before));
}

void TestMainWindow::commandOutOfMemoryIsReported() {
#if ZEL_TEST_ADDRESS_SANITIZER
  QSKIP("an address space limit does not mix with the address sanitizer");
#else
  WarmTransformPool();
  // 8192 x 8192 gray pixels take 64 MiB. The scratch image is made tiny below, so Zoom*2 has to
  // find that much anew.
  window_->ZelImage1.Reset(8192, 8192, ZelImage::kGray);
  window_->ZelImage1.Fill(7);
  window_->ZelImage2 = Pattern(8, 8);

  QFile statm(QStringLiteral("/proc/self/statm"));
  QVERIFY(statm.open(QIODevice::ReadOnly));
  // The first field of statm is the size of the whole address space, counted in pages.
  const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit limit = saved;
  // Leaves 32 MiB above what is in use now: enough for small things such as the message, too
  // little for a picture of 64 MiB.
  limit.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + (32 << 20));
  QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
  QTest::mouseClick(window_->cmdEnlarge, Qt::LeftButton);
  // The limit is lifted before the first check, since a failing check returns at once and would
  // leave the process short of memory.
  setrlimit(RLIMIT_AS, &saved);

  QCOMPARE(ui_->messages.size(), 1);
  QCOMPARE(ui_->messages[0].text, QString("There is not enough memory for this command."));
  QCOMPARE(window_->ZelImage1.Width(), 8192);
  // The last pixel stands for the whole picture: it was neither cut short nor overwritten.
  QCOMPARE(int(window_->ZelImage1.Row(8191)[8191]), 7);
  QVERIFY(window_->isVisible());
#endif
}

// Runs 2000 commands in a mixed order and checks after each that the picture kept its size and
// format and is the one on the display. The seed is fixed, so the command number in the failure
// message can be traced.
void TestMainWindow::randomCommands() {
  QRandomGenerator random(20261222);
  // Mixes plain numbers with text that Shift reads leniently, text that Rotate refuses, and values
  // too large for a double.
  const QStringList answers = {"0",    "12.5", "-3",  "abc", "",      "1e3", "-1e9",
                               "&HFF", "360",  "-45", "0.5", "1e400", "nan", " 7 5"};
  for (int i = 0; i < 2000; ++i) {
    const int command = random.bounded(7);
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
        // x runs from -40 to 559 and y from -40 to 519, so a drag can begin or end outside the 512
        // x 480 picture.
        const QPointF a(random.bounded(600) - 40, random.bounded(560) - 40);
        const QPointF b(random.bounded(600) - 40, random.bounded(560) - 40);
        const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_unknown};
        ScheduleSelection(a, b, keys[random.bounded(3)]);
        window_->cmdAreaEnlarge_Click();
        break;
      }
      case 5:
        // Undo and Redo also come up when there is nothing to undo or redo, and must then change
        // nothing that breaks the checks below.
        window_->Undo();
        break;
      case 6:
        window_->Redo();
        break;
    }
    const ZelImage& image = window_->ZelImage1;
    if (image.Width() != 512 || image.Height() != 480 || image.ColorMode() != 0 ||
        image.BitDepth() != 8 || !SameAsShown(*window_->ZelDisplayEx1, image)) {
      QFAIL(qPrintable(QString("after command %1 (kind %2)").arg(i).arg(command)));
    }
  }
}

// A failing QVERIFY returns from this helper only. The test is marked as failed, but its caller
// runs on.
void TestMainWindow::Activate() {
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

// Waits up to 200 * 10 ms = 2 s, because the effect of a key may come after keyClick has returned.
// The waits also run the event loop, which lets the timer of FinishNextSelection fire. `done` must
// not hold beforehand, or the key proves nothing.
bool TestMainWindow::PressUntil(QKeyCombination key, const std::function<bool()>& done) {
  QTest::keyClick(window_.get(), key.key(), key.keyboardModifiers());
  for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
  return done();
}

// Looks every 5 ms whether a selection runs, unlike ScheduleSelection, which acts at the next turn
// of the event loop. That suits a selection started by a key, which may begin later. The timer
// belongs to the window, so it goes with it if no selection comes.
void TestMainWindow::FinishNextSelection(Qt::Key finish, ZelRect rect) {
  auto* timer = new QTimer(window_.get());
  ZelROI* roi = window_->ZelROI1;
  ZelDisplayEx* display = window_->ZelDisplayEx1;
  connect(timer, &QTimer::timeout, timer, [timer, roi, display, finish, rect] {
    if (!roi->IsSelecting()) return;
    // Stopped before the key is sent, so that the timer cannot act a second time if handling the
    // key runs events. It is deleted later because its own signal is still being delivered.
    timer->stop();
    timer->deleteLater();
    // The default rectangle has no width and means that the selector's own range stays.
    if (rect.EndX != rect.StartX) roi->SetRect(rect);
    QTest::keyClick(display, finish);
  });
  timer->start(5);
}

// Collects the picture after each of six commands in `states`, goes back through them with undo
// and forward again with redo. Most commands come from their keys, so the keys are tested along
// the way.
void TestMainWindow::undoRedoEveryCommand() {
  Activate();
  QTemporaryDir folder;
  const QString file = folder.filePath("gray.bmp");
  ZelFileAccess writer;
  writer.SetFileName(file.toStdString());
  writer.SaveImage(Pattern(64, 48));
  // A colour picture of a size of its own to start from.
  window_->ZelImage1 = DistinctPicture(300, 200, ZelImage::kColor);
  // A depth of its own, to be found again after the last undo below.
  window_->ZelImage1.SetBitDepth(32);
  std::vector<ZelImage> states{window_->ZelImage1};
  // Compares with the newest state, so the picture has to be added after each command. Otherwise
  // the next PressUntil would find a difference before its key had any effect.
  const auto changed = [&] { return !SamePicture(window_->ZelImage1, states.back()); };

  QVERIFY(PressUntil(Qt::Key_Z, changed));  // Zoom*2
  states.push_back(window_->ZelImage1);
  QVERIFY(window_->OpenFile(file));  // what a dropped file does
  states.push_back(window_->ZelImage1);
  QCOMPARE(states.back().Width(), 64);
  ui_->SetAnswers({"12", "-7"});
  QVERIFY(PressUntil(Qt::Key_M, changed));  // Shift
  states.push_back(window_->ZelImage1);
  ui_->SetAnswers({"30"});
  QVERIFY(PressUntil(Qt::Key_R, changed));  // Rotate Image
  states.push_back(window_->ZelImage1);
  // The range lies inside the 64 x 48 picture loaded above.
  FinishNextSelection(Qt::Key_Return, ZelRect{5, 6, 40, 30});
  QVERIFY(PressUntil(Qt::Key_A, changed));  // Specified Range Zoom
  states.push_back(window_->ZelImage1);
  QVERIFY(PressUntil(Qt::SHIFT | Qt::Key_Z, changed));  // Zoom*1/2
  states.push_back(window_->ZelImage1);
  QCOMPARE(window_->History().UndoCount(), states.size() - 1);

  // Starts at the state before the last command: seven states make six undos, from 5 down to 0.
  for (int n = int(states.size()) - 2; n >= 0; --n) {
    QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(SamePicture(window_->ZelImage1, states[n]), qPrintable(QString::number(n)));
    // SameAsShown reads one byte per pixel, so the colour states are left out.
    QVERIFY(window_->ZelImage1.ColorMode() != 0 ||
            SameAsShown(*window_->ZelDisplayEx1, window_->ZelImage1));
  }
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);  // nothing left
  QVERIFY(SamePicture(window_->ZelImage1, states[0]));
  QCOMPARE(window_->ZelImage1.BitDepth(), 32);
  QCOMPARE(window_->ZelImage1.ColorMode(), 1);
  for (std::size_t n = 1; n < states.size(); ++n) {
    // Takes turns between the two redo keys, Ctrl+Y for odd numbers and Ctrl+Shift+Z for even
    // ones.
    if (n % 2 == 0) {
      QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    } else {
      QTest::keyClick(window_.get(), Qt::Key_Y, Qt::ControlModifier);
    }
    QVERIFY2(SamePicture(window_->ZelImage1, states[n]), qPrintable(QString::number(n)));
    QVERIFY(window_->ZelImage1.ColorMode() != 0 ||
            SameAsShown(*window_->ZelDisplayEx1, window_->ZelImage1));
  }
  QTest::keyClick(window_.get(), Qt::Key_Y, Qt::ControlModifier);  // nothing to redo
  QVERIFY(SamePicture(window_->ZelImage1, states.back()));
  // A new command after an undo drops the redo steps.
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
  // Called right after an undo, while there is a redo step to drop.
  window_->cmdEnlarge_Click();
  QCOMPARE(window_->History().RedoCount(), std::size_t{0});
  QVERIFY(ui_->messages.isEmpty());
}

void TestMainWindow::undoRestoresFormat_data() {
  QTest::addColumn<int>("colorMode");
  QTest::addColumn<int>("bitDepth");
  QTest::addColumn<QString>("button");
  QTest::newRow("gray from a 1-bit file, Zoom*2") << 0 << 1 << "cmdEnlarge";
  QTest::newRow("gray from a 4-bit file, Rotate") << 0 << 4 << "cmdRotate";
  QTest::newRow("colour 24-bit, Zoom*1/2") << 1 << 24 << "cmdReduction";
  QTest::newRow("colour 16-bit, Shift") << 1 << 16 << "cmdShift";
}

// Checks that undo and redo bring back depth and colour mode along with the pixels.
void TestMainWindow::undoRestoresFormat() {
  QFETCH(int, colorMode);
  QFETCH(int, bitDepth);
  QFETCH(QString, button);
  window_->ZelImage1 = DistinctPicture(123, 77, colorMode);
  window_->ZelImage1.SetBitDepth(bitDepth);
  const ZelImage before = window_->ZelImage1;
  // One list serves the four buttons: Rotate takes 45, Shift takes 45 and 3, and the zooms ask
  // nothing.
  ui_->SetAnswers({"45", "3"});
  QTest::mouseClick(Find<QPushButton>(*window_, button), Qt::LeftButton);
  // Without a change no step would be recorded, and the undo below would prove nothing.
  QVERIFY(!SamePicture(window_->ZelImage1, before));
  const ZelImage after = window_->ZelImage1;
  window_->Undo();
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->ZelImage1.BitDepth(), bitDepth);
  QCOMPARE(window_->ZelImage1.ColorMode(), colorMode);
  window_->Redo();
  QVERIFY(SamePicture(window_->ZelImage1, after));
}

void TestMainWindow::unchangedImageRecordsNoStep_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<int>("selection");  // 0 none, 1 abandoned, 2 without width
  QTest::newRow("shift: both prompts cancelled") << "cmdShift" << QStringList{"", ""} << 0;
  QTest::newRow("shift: by nothing") << "cmdShift" << QStringList{"0", "0"} << 0;
  // One answer is enough, since X is refused before Y is asked.
  QTest::newRow("shift: beyond a double") << "cmdShift" << QStringList{"1e999"} << 0;
  QTest::newRow("rotate: cancelled") << "cmdRotate" << QStringList{""} << 0;
  QTest::newRow("rotate: not a number") << "cmdRotate" << QStringList{"thirty"} << 0;
  QTest::newRow("rotate: full turn of a flat picture") << "cmdRotate" << QStringList{"0"} << 0;
  QTest::newRow("load: cancelled") << "cmdLoadImage" << QStringList{} << 0;
  // An empty button name stands for loading a file that does not exist.
  QTest::newRow("load: failed") << "" << QStringList{} << 0;
  QTest::newRow("range zoom: abandoned") << "cmdAreaEnlarge" << QStringList{} << 1;
  QTest::newRow("range zoom: no width") << "cmdAreaEnlarge" << QStringList{} << 2;
}

void TestMainWindow::unchangedImageRecordsNoStep() {
  QFETCH(QString, button);
  QFETCH(QStringList, answers);
  QFETCH(int, selection);
  window_->cmdEnlarge_Click();  // one step to keep
  QCOMPARE(window_->History().UndoCount(), std::size_t{1});
  const ZelImage before = window_->ZelImage1;
  ui_->SetAnswers(answers);
  // The selection has to be arranged before the click below, which does not return until it ends.
  if (selection == 1) FinishNextSelection(Qt::Key_Escape);
  if (selection == 2) ScheduleSelection(QPointF(150, 20), QPointF(150, 300), Qt::Key_Return);
  if (button.isEmpty()) {
    window_->LoadImageFile(QStringLiteral("/nonexistent/zel-none.bmp"));
  } else {
    QTest::mouseClick(Find<QPushButton>(*window_, button), Qt::LeftButton);
  }
  QVERIFY(SamePicture(window_->ZelImage1, before));
  QCOMPARE(window_->History().UndoCount(), std::size_t{1});
  // Undo must lead back to the start picture. That shows the one remaining step is the Zoom*2 from
  // above and not one that took its place.
  window_->Undo();
  QVERIFY(SamePicture(window_->ZelImage1, ZelImage()));
}

void TestMainWindow::undoWithinBudget() {
  window_->ZelImage1 = Pattern(512, 480);
  const std::size_t picture = window_->ZelImage1.ByteSize();
  // Room for three pictures, so six shifts have to push out the three oldest steps.
  window_->History().SetBudget(3 * picture);
  std::vector<ZelImage> states{window_->ZelImage1};
  for (int i = 0; i < 6; ++i) {
    // The distance is not zero in any round, so each shift changes the picture and is due a step.
    ui_->SetAnswers({QString::number(i + 1), "2"});
    window_->cmdShift_Click();
    states.push_back(window_->ZelImage1);
    // Checked after each command: the budget must hold all the time, not just at the end.
    QVERIFY(window_->History().Bytes() <= 3 * picture);
  }
  QCOMPARE(window_->History().UndoCount(), std::size_t{3});
  // The three steps left lead from state 6 back to 5, 4 and 3.
  for (int n = 5; n >= 3; --n) {
    window_->Undo();
    QVERIFY(SamePicture(window_->ZelImage1, states[n]));
  }
  window_->Undo();  // the older steps were dropped, oldest first
  QVERIFY(SamePicture(window_->ZelImage1, states[3]));
  window_->History().SetBudget(0);  // undo off: nothing is kept
  window_->cmdEnlarge_Click();
  QCOMPARE(window_->History().UndoCount(), std::size_t{0});
}

void TestMainWindow::commandRunsWithoutRoomForUndo() {
#if ZEL_TEST_ADDRESS_SANITIZER
  QSKIP("an address space limit does not mix with the address sanitizer");
#else
  WarmTransformPool();
  window_->cmdEnlarge_Click();  // a step that the lack of room must drop
  // Both images at full size, so the transform itself needs no memory.
  window_->ZelImage1 = Pattern(8192, 8192);
  window_->ZelImage2 = Pattern(8192, 8192);
  window_->History().Clear();
  window_->cmdShift_Click();  // a step of 64 MiB, then none kept as the spare
  window_->History().Clear();
  const ZelImage before = window_->ZelImage1;
  ZelImage expected;
  // Worked out before the limit is set, because the expected picture itself needs another 64 MiB.
  ZelAffine().Shift(before, expected, ZelVector{3, 4});

  QFile statm(QStringLiteral("/proc/self/statm"));
  QVERIFY(statm.open(QIODevice::ReadOnly));
  const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit limit = saved;
  // 32 MiB of room is less than the 64 MiB that a copy of the picture for undo would take.
  limit.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + (32 << 20));
  QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
  ui_->SetAnswers({"3", "4"});
  QTest::mouseClick(window_->cmdShift, Qt::LeftButton);
  setrlimit(RLIMIT_AS, &saved);

  // Missing room for undo is no error to report: the command runs and just cannot be undone. In
  // commandOutOfMemoryIsReported it is the result itself that finds no room.
  QVERIFY(ui_->messages.isEmpty());
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QCOMPARE(window_->History().UndoCount(), std::size_t{0});
#endif
}

void TestMainWindow::keysPressButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QKeyCombination>("key");
  QTest::addColumn<QString>("shown");
  QTest::newRow("Load Image") << "cmdLoadImage" << (Qt::CTRL | Qt::Key_O) << "Ctrl+O";
  QTest::newRow("Save Image") << "cmdSaveImage" << (Qt::CTRL | Qt::Key_S) << "Ctrl+S";
  // A single key needs the wrapper because a table value must have exactly the type of its column.
  // Joining a modifier and a key with | gives a QKeyCombination already.
  QTest::newRow("Zoom*2") << "cmdEnlarge" << QKeyCombination(Qt::Key_Z) << "Z";
  QTest::newRow("Zoom*1/2") << "cmdReduction" << (Qt::SHIFT | Qt::Key_Z) << "Shift+Z";
  QTest::newRow("Specified Range Zoom") << "cmdAreaEnlarge" << QKeyCombination(Qt::Key_A) << "A";
  QTest::newRow("Shift") << "cmdShift" << QKeyCombination(Qt::Key_M) << "M";
  QTest::newRow("Rotate Image") << "cmdRotate" << QKeyCombination(Qt::Key_R) << "R";
  QTest::newRow("Grab, disabled") << "cmdGrab" << QKeyCombination(Qt::Key_G) << "G";
}

void TestMainWindow::keysPressButtons() {
  QFETCH(QString, button);
  QFETCH(QKeyCombination, key);
  QFETCH(QString, shown);
  Activate();
  auto* target = Find<QPushButton>(*window_, button);
  QVERIFY(target);
  // The key shown at the end of the tooltip must be the one that works.
  QVERIFY2(target->toolTip().endsWith("(" + shown + ")"), qPrintable(target->toolTip()));
  QSignalSpy clicks(target, &QPushButton::clicked);
  // The click on this button waits for the end of a selection, so Escape is arranged beforehand.
  if (button == "cmdAreaEnlarge") FinishNextSelection(Qt::Key_Escape);
  const int expected = target->isEnabled() ? 1 : 0;
  // Keys for the other buttons reach this one never.
  QTest::keyClick(window_.get(), Qt::Key_X);
  // For the disabled cmdGrab the condition does not come true, and the call uses its full two
  // seconds; the wait below adds a little more for a late click.
  PressUntil(key, [&] { return clicks.size() > 0; });
  QTest::qWait(expected == 0 ? 200 : 0);
  QCOMPARE(clicks.size(), expected);
  if (button == "cmdShift") QCOMPARE(ui_->prompts.size(), 2);
  if (button == "cmdRotate") QCOMPARE(ui_->prompts.size(), 1);
  if (button == "cmdGrab") QVERIFY(target->toolTip().contains("no camera was opened at start-up"));
}

void TestMainWindow::enterPressesFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
  // A keypad key carries this modifier on a real keyboard, so a handler that insists on no
  // modifiers at all would miss it.
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  QTest::newRow("Space, as before") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestMainWindow::enterPressesFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  Activate();
  const ZelImage before = window_->ZelImage1;
  window_->cmdEnlarge->setFocus(Qt::TabFocusReason);
  QVERIFY(window_->cmdEnlarge->hasFocus());
  QTest::keyClick(window_->cmdEnlarge, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  ZelImage expected;
  ZelAffine().Zoom(before, expected, 2.0, 2.0, ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  // Ctrl+Return is no press.
  QTest::keyClick(window_->cmdEnlarge, Qt::Key_Return, Qt::ControlModifier);
  QVERIFY(SamePicture(window_->ZelImage1, expected));
}

// Counts the pixels of cmdShift that are close to the highlight colour, without and with the
// focus, and expects a clear rise.
void TestMainWindow::focusFrameIsDrawn() {
  Activate();
  QPushButton* button = window_->cmdShift;
  const QColor highlight = button->palette().color(QPalette::Highlight);
  const auto highlighted = [&] {
    const QImage shot = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // Adds up the differences of the three channels; a sum below 30 still counts, so slightly
        // blended pixels are included.
        if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                std::abs(c.blue() - highlight.blue()) <
            30) {
          ++count;
        }
      }
    }
    return count;
  };
  const int unfocused = highlighted();
  window_->cmdRotate->setFocus(Qt::TabFocusReason);
  QTest::keyClick(window_.get(), Qt::Key_Backtab, Qt::ShiftModifier);  // a key moves the focus
  // Shift+Tab from cmdRotate leads to the display, the one before it in the tab order, and
  // cmdShift comes before that. Either is accepted, since the aim is just a focus moved by a key.
  QTRY_VERIFY(button->hasFocus() || window_->ZelDisplayEx1->hasFocus());
  button->setFocus(Qt::TabFocusReason);
  QVERIFY(button->hasFocus());
  // A frame of two pixels all round the button's inside.
  const int frame = highlighted();
  // A line one pixel wide round the whole button has about 2 * (105 + 33) = 276 pixels at the
  // layout size, so a frame that thin would not pass.
  QVERIFY2(frame - unfocused > 2 * (button->width() + button->height()),
           qPrintable(QString("%1 -> %2").arg(unfocused).arg(frame)));
}

void TestMainWindow::minimumSizeKeepsButtonsWhole() {
  // A larger minimum would keep the window from starting at its layout size of 655 x 505.
  QVERIFY(window_->minimumWidth() <= 655 && window_->minimumHeight() <= 505);
  window_->resize(40, 40);
  // The 40 x 40 asked for is below the minimum, so the window has to stop there.
  QTRY_COMPARE(window_->size(), window_->minimumSize());
  const QRect inside = window_->rect();
  for (QPushButton* button : window_->findChildren<QPushButton*>()) {
    QVERIFY2(inside.contains(button->geometry()), qPrintable(button->objectName()));
    // Stricter than contains, which lets a button touch the lower edge: at least one row of pixels
    // must stay free below it.
    QVERIFY(button->geometry().bottom() < inside.bottom());
  }
  QVERIFY(window_->ZelDisplayEx1->width() > 0);
  QVERIFY(window_->ZelDisplayEx1->height() > 0);
}

void TestMainWindow::rangeZoomPastPictureIsBlack_data() {
  QTest::addColumn<ZelRect>("range");
  QTest::newRow("twice the picture") << ZelRect{0, 0, 1024, 960};
  QTest::newRow("past the bottom right") << ZelRect{300, 200, 700, 600};
  QTest::newRow("before the top left") << ZelRect{-200, -100, 256, 240};
  QTest::newRow("inside") << ZelRect{50, 60, 300, 260};
}

void TestMainWindow::rangeZoomPastPictureIsBlack() {
  QFETCH(ZelRect, range);
  // No black pixel of its own, so any black one is where the range has no picture.
  ZelImage picture = Pattern(512, 480);
  for (int y = 0; y < 480; ++y) {
    // Setting the lowest bit makes each value at least 1: 0 becomes 1 and 30 becomes 31.
    for (uint8_t* p = picture.Row(y); p != picture.Row(y) + 512; ++p) *p = uint8_t(*p | 1);
  }
  window_->ZelImage1 = picture;
  FinishNextSelection(Qt::Key_Return, range);
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  ZelRect got;
  window_->ZelROI1->GetRect(got);
  // The selector must hand back the range as it was set, without cutting it to the picture.
  QCOMPARE(got.StartX, range.StartX);
  QCOMPARE(got.EndY, range.EndY);

  ZelImage shifted;
  ZelImage expected = picture;
  // Cleared first, so that a pixel the zoom does not write is black and not left over from the
  // picture.
  expected.Fill(0);
  ZelAffine affine;
  affine.Shift(picture, shifted, ZelVector{range.StartX, range.StartY});
  // For 300 to 700 and 200 to 600 the factors are 512 / 400 = 1.28 and 480 / 400 = 1.2; twice the
  // picture gives 0.5 for both.
  affine.Zoom(shifted, expected, 512 / (range.EndX - range.StartX),
              480 / (range.EndY - range.StartY), ZelPoint{0, 0});
  QVERIFY(SamePicture(window_->ZelImage1, expected));
  QVERIFY(SamePicture(window_->ZelImage2, shifted));
  // Where the range has no picture the result is black: the far corner for a
  // range past the bottom right, the near one for a range before the top left.
  const ZelImage& result = window_->ZelImage1;
  const bool pastEnd = range.EndX > 512 && range.EndY > 480;
  const bool beforeStart = range.StartX < 0 && range.StartY < 0;
  // Checked in both directions: black where the range runs past the picture, and not black where
  // it does not, which the odd pixel values make certain.
  QCOMPARE(int(result.Row(479)[511]) == 0, pastEnd);
  QCOMPARE(int(result.Row(0)[0]) == 0, beforeStart);
}

// The range is 100 long on each axis and starts at 100, moved back as far as the picture requires:
// a length of 150 gives 50 to 150 and 120 gives 20 to 120. Below 100 it covers the whole length,
// as 64 gives 0 to 64.
void TestMainWindow::startRangeFitsPicture_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<ZelRect>("start");
  QTest::newRow("512 x 480: fixed") << 512 << 480 << ZelRect{100, 100, 200, 200};
  QTest::newRow("200 x 200: fixed") << 200 << 200 << ZelRect{100, 100, 200, 200};
  QTest::newRow("150 x 150") << 150 << 150 << ZelRect{50, 50, 150, 150};
  QTest::newRow("64 x 480") << 64 << 480 << ZelRect{0, 100, 64, 200};
  QTest::newRow("640 x 120") << 640 << 120 << ZelRect{100, 20, 200, 120};
  QTest::newRow("1 x 1") << 1 << 1 << ZelRect{0, 0, 1, 1};
}

void TestMainWindow::startRangeFitsPicture() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(ZelRect, start);
  const ZelRect rect = RangeZoomStartRange(width, height);
  QCOMPARE(rect.StartX, start.StartX);
  QCOMPARE(rect.StartY, start.StartY);
  QCOMPARE(rect.EndX, start.EndX);
  QCOMPARE(rect.EndY, start.EndY);
  // Enter accepts the start range as drawn, which lies on the picture.
  window_->ZelImage1 = Pattern(width, height);
  // No rectangle is passed, so the range stays as the window set it and GetRect below shows what
  // the user would have accepted.
  FinishNextSelection(Qt::Key_Return);
  QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  ZelRect got;
  window_->ZelROI1->GetRect(got);
  QCOMPARE(got.StartX, start.StartX);
  QCOMPARE(got.StartY, start.StartY);
  QCOMPARE(got.EndX, start.EndX);
  QCOMPARE(got.EndY, start.EndY);
}

void TestMainWindow::frameChangeAppliesResizeRule() {
  const float width = window_->ZelDisplayEx1->Width();
  const float height = window_->ZelDisplayEx1->Height();
  // As after a first resize that read the frame before the window manager told it.
  window_->ZelDisplayEx1->SetWidth(width - 375);
  // 375 twips are 25 pixels, far more than rounding could explain.
  window_->ZelDisplayEx1->SetHeight(height - 375);
  QMoveEvent moved(QPoint(5, 25), QPoint(0, 0));
  // sendEvent delivers at once, so the sizes can be checked straight after it.
  QApplication::sendEvent(window_.get(), &moved);
  QCOMPARE(window_->ZelDisplayEx1->Width(), width);
  QCOMPARE(window_->ZelDisplayEx1->Height(), height);
  // The same once the events of a state change have been handled.
  window_->ZelDisplayEx1->SetWidth(width - 375);
  QEvent changed(QEvent::WindowStateChange);
  QApplication::sendEvent(window_.get(), &changed);
  // Set wrong once more after the event was delivered, so that just a resize done later, from the
  // event loop, can put it right; QTRY_COMPARE keeps that loop running while it waits.
  window_->ZelDisplayEx1->SetWidth(width - 375);
  QTRY_COMPARE(window_->ZelDisplayEx1->Width(), width);
}

// Supplies main with the application object and runs the class. The .moc file has to be included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
