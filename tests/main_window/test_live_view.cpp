// Live view: the key L on the GStreamer test pattern, with the real capture
// component, and a capture source of the test's own for a camera that stops.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <zel/file_list_box.h>
#include <zel/frm_main.h>
#include <zel/live_view.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_roi.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/fake_capture_source.h>
#include <zel_test/file_access_calls.h>
#include <zel_test/image_compare.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/test_files.h>
#include <zel_test/widget_find.h>

namespace {

// True when the display shows exactly the picture `image` holds.
bool DisplayShows(const ZelDisplayEx& display, const ZelImage& image) {
  const zel::ImageView view = display.PictureView();
  if (view.width != image.Width() || view.height != image.Height() || view.channels != 1) {
    return false;
  }
  for (int y = 0; y < image.Height(); ++y) {
    if (!std::equal(image.Row(y), image.Row(y) + image.Width(), view.Row(y))) return false;
  }
  return true;
}

// A camera that has a new frame, and tells its listener, whenever the test
// says, from a thread of the test's own; it counts what it is asked.
struct BurstLog {
  std::mutex mutex;
  std::function<void()> listener;
  std::atomic<bool> fresh{false};  // a frame not taken yet
  std::atomic<int> asked{0};       // TryGrab calls
  std::atomic<int> taken{0};       // frames TryGrab gave
};

class BurstSource final : public ZelCaptureSource {
 public:
  explicit BurstSource(std::shared_ptr<BurstLog> log) : log_(std::move(log)) {}
  int32_t Open() override { return 0; }
  int32_t Grab(ZelImage& image, std::chrono::milliseconds) override {
    image.Reset(32, 24, ZelImage::kGray);
    image.Fill(0);
    return 0;
  }
  int32_t TryGrab(ZelImage& image) override {
    ++log_->asked;
    if (!log_->fresh.exchange(false)) return int32_t(ZelVideoError::kNoNewFrame);
    image.Reset(32, 24, ZelImage::kGray);
    image.Fill(static_cast<uint8_t>(++log_->taken));
    return 0;
  }
  void SetFrameListener(std::function<void()> listener) override {
    const std::lock_guard lock(log_->mutex);
    log_->listener = std::move(listener);
  }
  int32_t Close() override { return 0; }

 private:
  std::shared_ptr<BurstLog> log_;
};

}  // namespace

class TestLiveView : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void showsFramesAndKeepsThePicture();
  void grabTakesAFrameAndEnds();
  void burstOfFramesIsNotQueued();
  void keyDoesNothing_data();
  void keyDoesNothing();
  void commandsEndLiveView_data();
  void commandsEndLiveView();
  void cameraThatStopsEndsIt_data();
  void cameraThatStopsEndsIt();

 private:
  // Makes the window and runs its start-up on `file` (none when empty), with
  // the fake source when `fake`; Grab is then available when `grabbing`.
  void StartUp(const QString& file, bool fake = false, bool grabbing = true);
  // Presses L and waits until `frames` live frames were shown.
  void StartLive(quint64 frames = 3);

  std::unique_ptr<QTemporaryDir> folder_;
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<frmMain> window_;
  std::shared_ptr<FakeCaptureLog> log_;
};

void TestLiveView::init() {
  folder_ = std::make_unique<QTemporaryDir>();
  log_ = std::make_shared<FakeCaptureLog>();
  QVERIFY(!WriteTestFile(*folder_, "pattern.ini",
                         "[Video]\nSource=test\nWidth=320\nHeight=240\nFrameRate=30\n")
               .isEmpty());
  QVERIFY(!WriteTestFile(*folder_, "fake.ini", "[Video]\nSource=test\nTimeoutMs=300\n").isEmpty());
}

void TestLiveView::cleanup() {
  window_.reset();
  ui_.reset();
  folder_.reset();
}

void TestLiveView::StartUp(const QString& file, bool fake, bool grabbing) {
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = folder_->path();
  window_ = std::make_unique<frmMain>(environment);
  if (fake) window_->ZelVideo1.SetSourceFactory(FakeCaptureFactory(log_));
  ui_->dialogSteps.enqueue([file](QDialog& dialog) {
    if (file.isEmpty()) {
      QTest::mouseClick(Find<QCheckBox>(dialog, "chkNotUseCamera"), Qt::LeftButton);
    } else {
      QVERIFY(ClickEntry(*Find<FileListBox>(dialog, "filConfFile"), file));
    }
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  window_->Load();
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  QCOMPARE(window_->cmdGrab->isEnabled(), !file.isEmpty() && grabbing);
}

void TestLiveView::StartLive(quint64 frames) {
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_L);
  QVERIFY(window_->Live().IsRunning());
  QTRY_VERIFY(window_->Live().FramesShown() >= frames);
}

void TestLiveView::showsFramesAndKeepsThePicture() {
  StartUp("pattern.ini");
  QVERIFY(window_->cmdGrab->toolTip().contains("L shows the camera live"));
  ZelDisplayEx& display = *window_->ZelDisplayEx1;
  const ZelImage picture = window_->ZelImage1;
  const quint64 shows = display.ShowCount();
  StartLive(20);
  // Every frame shown is a new one: the pattern moves.
  QVERIFY(display.ShowCount() >= shows + 20);
  QVERIFY(DisplayShows(display, window_->Live().Frame()));
  QVERIFY(!SamePicture(window_->Live().Frame(), picture));
  QVERIFY(SamePicture(window_->ZelImage1, picture));
  const QRegularExpression note(R"(^Live (\d+\.\d) fps 320 x 240  8-bit gray  Fit \d+%$)");
  const QRegularExpressionMatch match = note.match(display.StatusText());
  QVERIFY2(match.hasMatch(), qPrintable(display.StatusText()));
  // The pattern runs at 30 frames a second; a busy machine shows fewer.
  const double fps = match.captured(1).toDouble();
  QVERIFY2(fps > 5 && fps < 40, qPrintable(display.StatusText()));
  // The view keys work on the live frames and stay as frames come.
  QTest::keyClick(window_.get(), Qt::Key_1);
  QCOMPARE(display.ZoomFactor(), 1.0);
  const quint64 seen = window_->Live().FramesShown();
  QTRY_VERIFY(window_->Live().FramesShown() > seen + 2);
  QCOMPARE(display.ZoomFactor(), 1.0);
  QTest::keyClick(window_.get(), Qt::Key_0);
  // L again: the picture again, and no more frames.
  QTest::keyClick(window_.get(), Qt::Key_L);
  QVERIFY(!window_->Live().IsRunning());
  QVERIFY(DisplayShows(display, window_->ZelImage1));
  QVERIFY2(display.StatusText().startsWith("320 x 240  8-bit gray  Fit "),
           qPrintable(display.StatusText()));
  const quint64 after = display.ShowCount();
  QTest::qWait(200);
  QCOMPARE(display.ShowCount(), after);
  QVERIFY(SamePicture(window_->ZelImage1, picture));
  // And once more.
  StartLive();
}

void TestLiveView::grabTakesAFrameAndEnds() {
  StartUp("pattern.ini");
  const ZelImage picture = window_->ZelImage1;
  StartLive();
  QTest::mouseClick(window_->cmdGrab, Qt::LeftButton);
  QTRY_VERIFY(!window_->Live().IsRunning());
  QVERIFY(!SamePicture(window_->ZelImage1, picture));
  QCOMPARE(window_->ZelImage1.Width(), 320);
  QVERIFY(DisplayShows(*window_->ZelDisplayEx1, window_->ZelImage1));
  QVERIFY(!window_->ZelDisplayEx1->StatusText().startsWith("Live"));
  QCOMPARE(window_->History().UndoCount(), std::size_t{1});
  const quint64 after = window_->ZelDisplayEx1->ShowCount();
  QTest::qWait(200);
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), after);
}

// A thousand frames told while the GUI thread is busy are one frame asked for,
// taken and shown, not a thousand; the next frame after that is shown again.
void TestLiveView::burstOfFramesIsNotQueued() {
  auto log = std::make_shared<BurstLog>();
  StartUp("pattern.ini");
  window_->ZelVideo1.SetSourceFactory(
      [log](const ZelVideoConfig&) { return std::make_unique<BurstSource>(log); });
  window_->ZelVideo1.Open();
  const auto tell = [&](int times) {
    std::thread camera([&] {
      for (int i = 0; i < times; ++i) {
        log->fresh = true;
        const std::lock_guard lock(log->mutex);
        if (log->listener) log->listener();
      }
    });
    camera.join();
  };
  QTest::keyClick(window_.get(), Qt::Key_L);
  QVERIFY(window_->Live().IsRunning());
  const int asked = log->asked;
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  tell(1000);
  QTRY_COMPARE(log->taken.load(), 1);
  QTest::qWait(50);
  QCOMPARE(log->taken.load(), 1);
  // Besides the one note, at most a poll or two of the watch on a silent camera.
  QVERIFY2(log->asked - asked < 10, qPrintable(QString::number(log->asked - asked)));
  QCOMPARE(window_->ZelDisplayEx1->ShowCount(), shows + 1);
  tell(1);
  QTRY_COMPARE(log->taken.load(), 2);
  QCOMPARE(window_->Live().FramesShown(), quint64{2});
  QVERIFY(DisplayShows(*window_->ZelDisplayEx1, window_->Live().Frame()));
  QCOMPARE(int(window_->Live().Frame().Row(0)[0]), 2);
}

void TestLiveView::keyDoesNothing_data() {
  QTest::addColumn<QString>("when");
  QTest::newRow("no camera") << "no camera";
  // The camera is open, but Grab is not available.
  QTest::newRow("first frame failed") << "first frame failed";
  QTest::newRow("range selection") << "selection";
  QTest::newRow("modal dialog") << "dialog";
}

void TestLiveView::keyDoesNothing() {
  QFETCH(QString, when);
  if (when == "first frame failed") {
    log_->grabResult = int32_t(ZelVideoError::kFrameTimeout);
    StartUp("fake.ini", true, false);
    QVERIFY(window_->ZelVideo1.IsOpen());
    log_->grabResult = 0;
  } else {
    StartUp(when == "no camera" ? QString() : QString("pattern.ini"));
  }
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  bool tried = false;
  if (when == "no camera" || when == "first frame failed") {
    QTest::keyClick(window_.get(), Qt::Key_L);
    tried = true;
  } else if (when == "selection") {
    QTimer::singleShot(0, window_.get(), [&] {
      tried = window_->ZelROI1->IsSelecting();
      QTest::keyClick(window_.get(), Qt::Key_L);
      QTest::keyClick(window_->ZelDisplayEx1, Qt::Key_Escape);
    });
    QTest::mouseClick(window_->cmdAreaEnlarge, Qt::LeftButton);
  } else {
    QDialog dialog(window_.get());
    dialog.setModal(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    window_->ToggleLiveView();
    tried = true;
  }
  QVERIFY(tried);
  QVERIFY(!window_->Live().IsRunning());
  QTest::qWait(100);
  QCOMPARE(window_->Live().FramesShown(), quint64{0});
  QVERIFY(window_->ZelDisplayEx1->ShowCount() <= shows + 1);
}

void TestLiveView::commandsEndLiveView_data() {
  QTest::addColumn<QString>("button");  // empty: a file handed to the window
  QTest::addColumn<QStringList>("answers");
  QTest::newRow("Zoom*2") << "cmdEnlarge" << QStringList();
  QTest::newRow("Zoom*1/2") << "cmdReduction" << QStringList();
  QTest::newRow("Shift") << "cmdShift" << QStringList{"10", "5"};
  QTest::newRow("Rotate") << "cmdRotate" << QStringList{"30"};
  QTest::newRow("Load, cancelled") << "cmdLoadImage" << QStringList();
  QTest::newRow("Save, cancelled") << "cmdSaveImage" << QStringList();
  QTest::newRow("file dropped") << "" << QStringList();
}

void TestLiveView::commandsEndLiveView() {
  QFETCH(QString, button);
  QFETCH(QStringList, answers);
  StartUp("pattern.ini");
  // What the command gives when no live view ran.
  frmMain& window = *window_;
  const ZelImage picture = window.ZelImage1;
  const QString file = folder_->filePath("picture.bmp");
  QCOMPARE(Save(file, picture), 0);
  const auto run = [&] {
    ui_->SetAnswers(answers);
    if (button.isEmpty()) {
      QVERIFY(window.OpenFile(file));
    } else {
      QTest::mouseClick(Find<QPushButton>(window, button), Qt::LeftButton);
    }
  };
  run();
  const ZelImage expected = window.ZelImage1;
  window.History().Clear();
  picture.CopyTo(window.ZelImage1);
  window.ZelDisplayEx1->ShowImage(window.ZelImage1);

  StartLive();
  run();
  QVERIFY(!window.Live().IsRunning());
  QVERIFY(SamePicture(window.ZelImage1, expected));
  QVERIFY(DisplayShows(*window.ZelDisplayEx1, window.ZelImage1) ||
          (button == "cmdRotate" && DisplayShows(*window.ZelDisplayEx1, window.ZelImage2)));
  QVERIFY(!window.ZelDisplayEx1->StatusText().startsWith("Live"));
  const quint64 after = window.ZelDisplayEx1->ShowCount();
  QTest::qWait(150);
  QCOMPARE(window.ZelDisplayEx1->ShowCount(), after);
}

void TestLiveView::cameraThatStopsEndsIt_data() {
  QTest::addColumn<int32_t>("result");  // what the source answers once it stops
  QTest::addColumn<QString>("detail");
  QTest::addColumn<int32_t>("code");  // what live view ends with
  QTest::addColumn<QString>("reason");
  QTest::addColumn<bool>("atStart");  // stopped already when L is pressed
  QTest::newRow("device lost") << int32_t(ZelVideoError::kDeviceLost) << "unplugged"
                               << int32_t(ZelVideoError::kDeviceLost) << "unplugged" << false;
  QTest::newRow("stream ended") << int32_t(ZelVideoError::kStreamEnded) << ""
                                << int32_t(ZelVideoError::kStreamEnded) << "" << false;
  // No new frame, and no error either, for longer than the time-out.
  QTest::newRow("silent") << int32_t(ZelVideoError::kFrameTimeout) << ""
                          << int32_t(ZelVideoError::kFrameTimeout) << "no frame for 300 ms"
                          << false;
  // The first look at the camera finds it gone: live view never runs.
  QTest::newRow("device lost before L")
      << int32_t(ZelVideoError::kDeviceLost) << "unplugged" << int32_t(ZelVideoError::kDeviceLost)
      << "unplugged" << true;
}

void TestLiveView::cameraThatStopsEndsIt() {
  QFETCH(int32_t, result);
  QFETCH(QString, detail);
  QFETCH(int32_t, code);
  QFETCH(QString, reason);
  QFETCH(bool, atStart);
  StartUp("fake.ini", true);
  const ZelImage picture = window_->ZelImage1;
  // The fake source tells no listener: live view asks it while none comes.
  if (!atStart) StartLive(2);
  log_->detail = detail.toStdString();
  log_->grabResult = result;
  if (atStart) QTest::keyClick(window_.get(), Qt::Key_L);
  QTRY_VERIFY(!window_->Live().IsRunning());
  QCOMPARE(ui_->messages.size(), 1);
  const RecordedMessage& message = ui_->messages[0];
  QCOMPARE(message.text, QString("Live view ended: the camera stopped delivering frames."));
  QCOMPARE(message.icon, MessageIcon::kWarning);
  const QString expected =
      CameraFailureDetails(folder_->filePath("fake.ini"), code, reason.toStdString());
  QCOMPARE(message.details, expected);
  QVERIFY2(window_->cmdGrab->toolTip().contains(expected.section('\n', 1).simplified()),
           qPrintable(window_->cmdGrab->toolTip()));
  QVERIFY(SamePicture(window_->ZelImage1, picture));
  QVERIFY(DisplayShows(*window_->ZelDisplayEx1, window_->ZelImage1));
  QVERIFY(!window_->ZelDisplayEx1->StatusText().startsWith("Live"));
  // Once the camera delivers again, a Grab brings Grab's tooltip back; so does live view.
  log_->grabResult = 0;
  QTest::mouseClick(window_->cmdGrab, Qt::LeftButton);
  QVERIFY2(window_->cmdGrab->toolTip().startsWith("Takes a frame from the camera"),
           qPrintable(window_->cmdGrab->toolTip()));
  StartLive(2);
  QVERIFY(window_->cmdGrab->toolTip().startsWith("Takes a frame from the camera"));
}

QTEST_MAIN(TestLiveView)
#include "test_live_view.moc"
