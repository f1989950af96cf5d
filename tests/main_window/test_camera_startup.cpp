// The camera at start-up and Grab: the video configuration dialog driven with
// real events, the real capture component on real configuration files, and a
// capture source of the test's own where no real configuration gives the state.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <zel/file_list_box.h>
#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_video_config.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/fake_capture_source.h>
#include <zel_test/file_access_calls.h>
#include <zel_test/image_compare.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/test_files.h>
#include <zel_test/widget_find.h>

namespace {

// Both warnings are compared with the whole text of the box, so the \r\n between their sentences
// is part of what must match.
const QString kOpenWarning =
    "Opening of a video device went wrong.\r\nIt becomes use of only a picture file.";
const QString kCaptureWarning =
    "Taking in of video went wrong.\r\nIt becomes use of only a picture file.";
// The empty string already stands for ticking the box, so closing through the frame needs a marker
// of its own in the data tables.
const QString kFrame = QStringLiteral("<closed through the frame>");

}  // namespace

// Qt Test calls init() and cleanup() around every data row, so each row gets its own folder, log
// and window. The window is made in the test itself, because the capture factory has to be in
// place before Load() and some tests queue a dialog step of their own.
class TestCameraStartup : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startUpStates_data();
  void startUpStates();
  void grabTakesNewFrames();
  void okWithoutFileWarnsAndWaits();
  void busyCursorWhileCameraOpens();
  void grabByKeyAndUndo();
  void failureDetails_data();
  void failureDetails();
  void chooseAnotherCamera_data();
  void chooseAnotherCamera();
  void startWithPictureOrCamera_data();
  void startWithPictureOrCamera();

 private:
  void WriteIni(const char* name, const QByteArray& content);
  // Makes the window and runs its start-up; the dialog step picks `file`, or
  // ticks the box when `file` is empty.
  void StartUp(const QString& file, bool useCountingSource);
  // Queues a showing of the video dialog that picks `file`, ticks the box
  // when `file` is empty, or is closed through its frame when `file` is kFrame.
  void QueueDialog(const QString& file);
  void CloseWindow();

  std::unique_ptr<QTemporaryDir> folder_;
  // The window gets this as a raw pointer through frmMainEnvironment, so it has to outlive
  // window_.
  std::unique_ptr<ScriptedUserInterface> ui_;
  std::unique_ptr<frmMain> window_;
  // Shared with the factory given to the window, so the counts can still be read after the window
  // has closed its source.
  std::shared_ptr<FakeCaptureLog> log_;
};

void TestCameraStartup::init() {
  folder_ = std::make_unique<QTemporaryDir>();
  // The tests compare absolute counts such as one source made and one grab, so a log carried over
  // from another row would break them.
  log_ = std::make_shared<FakeCaptureLog>();
  WriteIni("test_pattern.ini", "[Video]\nSource=test\nWidth=320\nHeight=240\nFrameRate=30\n");
  WriteIni("small_pattern.ini", "[Video]\nSource=test\nWidth=160\nHeight=120\nFrameRate=30\n");
  // The file can be read, but its source name is one the real component cannot open, which leads
  // to the open warning and not to the capture warning.
  WriteIni("unknown_source.ini", "[Video]\nSource=teleporter\n");
  WriteIni("missing_device.ini", "[Video]\nSource=v4l2\nDevice=/dev/video-none-here\n");
}

void TestCameraStartup::cleanup() {
  // The window goes first because it holds the raw pointer to ui_ and works with files in folder_.
  window_.reset();
  ui_.reset();
  folder_.reset();
}

void TestCameraStartup::WriteIni(const char* name, const QByteArray& content) {
  QVERIFY(!WriteTestFile(*folder_, QString::fromLatin1(name), content).isEmpty());
}

// The order matters: the dialog and the opening of the camera both happen inside Load(), so the
// source factory and the dialog step must be set before it. Showing the window comes last, and the
// wait lets later clicks and keys reach a window that is on screen.
void TestCameraStartup::StartUp(const QString& file, bool useCountingSource) {
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = folder_->path();
  window_ = std::make_unique<frmMain>(environment);
  // Without this the window keeps its real capture component, which acts on the Source line of the
  // chosen file.
  if (useCountingSource) {
    window_->ZelVideo1.SetSourceFactory(FakeCaptureFactory(log_));
  }
  QueueDialog(file);
  window_->Load();
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestCameraStartup::QueueDialog(const QString& file) {
  if (file == kFrame) return;  // no step: the dialog is closed through its frame
  // The step runs later, inside Load() or the Ctrl+K command, when this function has returned.
  // That is why the file name is captured by value.
  ui_->dialogSteps.enqueue([file](QDialog& dialog) {
    QCOMPARE(dialog.windowTitle(), QString("Selection Of The Video Configuration"));
    if (file.isEmpty()) {
      QTest::mouseClick(Find<QCheckBox>(dialog, "chkNotUseCamera"), Qt::LeftButton);
    } else {
      auto* files = Find<FileListBox>(dialog, "filConfFile");
      QVERIFY(files);
      // On a failure the message lists the entries the box really holds, which tells a missing
      // file from a click that went astray.
      QVERIFY2(ClickEntry(*files, file), qPrintable(Entries(*files).join(u',')));
    }
    // Both ways end here: OK has to be accepted with a file picked as well as with the box ticked.
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
}

void TestCameraStartup::CloseWindow() { QVERIFY(window_->close()); }

void TestCameraStartup::startUpStates_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("counting");
  // Only the test's own source reads this value. Rows that run on the real component carry 0, and
  // it has no effect there.
  QTest::addColumn<int32_t>("grabResult");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("inUse");
  QTest::newRow("not wanted") << "" << true << 0 << "" << false;
  // The open failures run on the real component, since they come from what the configuration file
  // says: a source name it does not know, or a device path that does not exist.
  QTest::newRow("open failed: unknown source")
      << "unknown_source.ini" << false << 0 << kOpenWarning << false;
  QTest::newRow("open failed: no such device")
      << "missing_device.ini" << false << 0 << kOpenWarning << false;
  // Here the open succeeds and the first grab returns the time-out, so the other warning is
  // expected although the configuration file is a good one.
  QTest::newRow("first frame failed")
      << "test_pattern.ini" << true << int32_t(ZelVideoError::kFrameTimeout) << kCaptureWarning
      << false;
  // The same file is used twice: this row counts sources, grabs and closes, the next one proves
  // that the real test pattern arrives in the size its file asks for.
  QTest::newRow("in use: counted") << "test_pattern.ini" << true << 0 << "" << true;
  QTest::newRow("in use: test pattern") << "test_pattern.ini" << false << 0 << "" << true;
}

void TestCameraStartup::startUpStates() {
  QFETCH(QString, file);
  QFETCH(bool, counting);
  QFETCH(int32_t, grabResult);
  QFETCH(QString, message);
  QFETCH(bool, inUse);
  // Has to be set before StartUp(), because the first frame is already taken inside Load().
  log_->grabResult = grabResult;
  StartUp(file, counting);

  // The path is kept after a failed open or a failed first frame too. It is empty only when no
  // file was chosen, so it does not tell whether a camera is in use.
  QCOMPARE(window_->mstrVideoConfPath.isEmpty(), file.isEmpty());
  if (!file.isEmpty()) QCOMPARE(window_->mstrVideoConfPath, folder_->filePath(file));
  QCOMPARE(ui_->messages.size(), message.isEmpty() ? 0 : 1);
  if (!message.isEmpty()) {
    QCOMPARE(ui_->messages[0].text, message);
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QCOMPARE(ui_->messages[0].icon, MessageIcon::kWarning);
    // The second line names the configuration file and the component's reason.
    int32_t code = 0;
    // The component still holds the code of the failure at this point, so the expected reason is
    // taken from it and not written into the table.
    window_->ZelVideo1.GetLastError(code);
    QVERIFY(code != 0);
    const QString details = ui_->messages[0].details;
    QVERIFY2(details.startsWith(QDir::toNativeSeparators(folder_->filePath(file)) + "\n"),
             qPrintable(details));
    // The last character is cut because the closing full stop gives way to a colon when the device
    // adds its own words. "No frame arrived within the time-out" then matches with or without such
    // words.
    QString reason = QString::fromLatin1(ZelVideo::ErrorText(code));
    reason.chop(1);
    QVERIFY2(details.section(u'\n', 1).startsWith(reason), qPrintable(details));
    // The disabled Grab says why.
    QVERIFY2(window_->cmdGrab->toolTip().contains(reason), qPrintable(window_->cmdGrab->toolTip()));
  }
  if (!inUse) QVERIFY(window_->cmdGrab->toolTip().startsWith("Grab is not available: "));
  if (file.isEmpty()) {
    QVERIFY(window_->cmdGrab->toolTip().contains("no camera was opened at start-up"));
  }
  if (inUse) QVERIFY(!window_->cmdGrab->toolTip().contains("not available"));
  QCOMPARE(window_->mblnVideoOpened, inUse);
  QCOMPARE(window_->cmdGrab->isEnabled(), inUse);
  if (counting) {
    // One source and one grab are expected for the failed first frame as well: start-up does not
    // try a second time.
    QCOMPARE(log_->made, file.isEmpty() ? 0 : 1);
    QCOMPARE(log_->grabs, file.isEmpty() ? 0 : 1);
  }
  if (inUse) {
    // The first frame is what the display shows.
    const QSize frame = counting ? QSize(FakeCaptureLog::kFrameWidth, FakeCaptureLog::kFrameHeight)
                                 : QSize(320, 240);
    QCOMPARE(window_->ZelDisplayEx1->PictureSize(), frame);
    QCOMPARE(QSize(window_->ZelImage1.Width(), window_->ZelImage1.Height()), frame);
  } else {
    // Without a camera, the display holds a picture of 512 x 480, also after a first frame that
    // failed.
    QCOMPARE(window_->ZelDisplayEx1->PictureSize(), QSize(512, 480));
  }

  // Only closes caused by closing the window are counted. A source given up after its failed first
  // frame may have been closed during start-up, and closing the window must then add none.
  const int closesBefore = log_->closes;
  CloseWindow();
  if (inUse) QVERIFY(!window_->ZelVideo1.IsOpen());
  if (counting) QCOMPARE(log_->closes - closesBefore, inUse ? 1 : 0);
}

void TestCameraStartup::grabTakesNewFrames() {
  StartUp(QStringLiteral("test_pattern.ini"), false);
  QVERIFY(window_->cmdGrab->isEnabled());
  // This is a copy, so it keeps the start-up's frame while the next line empties the working
  // image.
  const ZelImage first = window_->ZelImage1;
  window_->ZelImage1 = ZelImage();  // a loaded file or a transform result
  const quint64 shows = window_->ZelDisplayEx1->ShowCount();
  bool changed = false;
  // At 30 frames a second a new frame is due about every 33 ms, so each wait of 40 ms spans one.
  // Ten tries leave room for a slow machine, and the loop ends at the first frame that differs.
  for (int i = 0; i < 10 && !changed; ++i) {
    QTest::qWait(40);
    QTest::mouseClick(window_->cmdGrab, Qt::LeftButton);
    const ZelImage& frame = window_->ZelImage1;
    QCOMPARE(frame.Width(), 320);
    QCOMPARE(frame.Height(), 240);
    QCOMPARE(frame.BitDepth(), 8);
    QCOMPARE(frame.ColorMode(), 0);
    // The size checks above come first because std::equal reads as many bytes from the first frame
    // as the new one has.
    changed = !std::equal(frame.Data(), frame.Data() + frame.ByteSize(), first.Data());
  }
  QVERIFY2(changed, "the test pattern moves between frames");
  QVERIFY(window_->ZelDisplayEx1->ShowCount() > shows);
  CloseWindow();
  QVERIFY(!window_->ZelVideo1.IsOpen());
}

// StartUp() cannot be used here, since its dialog step always picks a file or ticks the box before
// it presses OK.
void TestCameraStartup::okWithoutFileWarnsAndWaits() {
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = folder_->path();
  window_ = std::make_unique<frmMain>(environment);
  window_->ZelVideo1.SetSourceFactory(FakeCaptureFactory(log_));
  ui_->dialogSteps.enqueue([this](QDialog& dialog) {
    auto* ok = Find<QPushButton>(dialog, "cmdOK");
    // The box is answered within this click, so the next lines already see its message and a
    // dialog that is still open.
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(ui_->messages.size(), 1);
    QCOMPARE(ui_->messages[0].text, QString("The video setting file is not chosen."));
    dialog.close();  // through the frame: no camera
  });
  window_->Load();
  // Still one message: closing the dialog through its frame gives no second box.
  QCOMPARE(ui_->messages.size(), 1);
  QVERIFY(window_->mstrVideoConfPath.isEmpty());
  QCOMPARE(log_->made, 0);
  QVERIFY(!window_->cmdGrab->isEnabled());
}

namespace {

// A source that notes the cursor the program shows while it opens and takes the first frame.
class CursorNotingSource final : public ZelCaptureSource {
 public:
  explicit CursorNotingSource(QList<int>* shapes) : shapes_(shapes) {}
  int32_t Open() override {
    Note();
    return 0;
  }
  int32_t Grab(ZelImage& image, std::chrono::milliseconds) override {
    Note();
    image.Reset(8, 8, ZelImage::kGray);
    image.Fill(9);
    return 0;
  }
  // Close() notes nothing. The list is a local variable of the test, while the window and its
  // source live on until cleanup().
  int32_t Close() override { return 0; }

 private:
  void Note() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // The value -1 stands for no override cursor, which keeps it apart from every cursor shape.
    shapes_->push_back(cursor != nullptr ? int(cursor->shape()) : -1);
  }
  // Borrowed from the test, which must keep the list alive for as long as Open() or Grab() can be
  // called.
  QList<int>* shapes_;
};

}  // namespace

void TestCameraStartup::busyCursorWhileCameraOpens() {
  QList<int> shapes;
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = folder_->path();
  window_ = std::make_unique<frmMain>(environment);
  window_->ZelVideo1.SetSourceFactory(
      [&shapes](const ZelVideoConfig&) { return std::make_unique<CursorNotingSource>(&shapes); });
  const QString file = QStringLiteral("test_pattern.ini");
  ui_->dialogSteps.enqueue([file](QDialog& dialog) {
    QVERIFY(ClickEntry(*Find<FileListBox>(dialog, "filConfFile"), file));
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  // Checked before Load() so that a cursor left over from elsewhere cannot pass for the one the
  // start-up sets.
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  window_->Load();
  // The first entry comes from Open() and the second from Grab(). The exact list also shows that
  // each ran once.
  QCOMPARE(shapes, QList<int>({int(Qt::WaitCursor), int(Qt::WaitCursor)}));
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
  QVERIFY(window_->cmdGrab->isEnabled());
}

void TestCameraStartup::grabByKeyAndUndo() {
  StartUp(QStringLiteral("test_pattern.ini"), true);
  window_->activateWindow();
  // A shortcut reaches only an active window, and activation can take a few turns of the event
  // loop.
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  QVERIFY(window_->cmdGrab->toolTip().endsWith("(G)"));
  const ZelImage first = window_->ZelImage1;
  QTest::keyClick(window_.get(), Qt::Key_G);
  // The start-up's frame is grab 1, so the key makes it 2. The source writes this number into the
  // first pixel, which lets the next checks tell the frames apart: 2 after the key, 1 again after
  // Ctrl+Z.
  QTRY_COMPARE(log_->grabs, 2);
  QCOMPARE(int(window_->ZelImage1.Row(0)[0]), 2);
  QTest::keyClick(window_.get(), Qt::Key_Z, Qt::ControlModifier);
  QVERIFY(std::equal(first.Data(), first.Data() + first.ByteSize(), window_->ZelImage1.Data()));
  QCOMPARE(int(window_->ZelImage1.Row(0)[0]), 1);
  // A failed grab keeps the picture and records no step.
  log_->grabResult = int32_t(ZelVideoError::kFrameTimeout);
  window_->cmdGrab_Click();
  // Ctrl+Z has used up the only step, and the failed grab must not add one. The start-up's own
  // frame is no step either.
  QCOMPARE(window_->History().UndoCount(), std::size_t{0});
  CloseWindow();
}

void TestCameraStartup::failureDetails_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int32_t>("code");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("expected");
  // The device's words follow the reason after a colon that takes the place of its full stop.
  QTest::newRow("device's words") << "/cams/a.ini" << int32_t(ZelVideoError::kDeviceMissing)
                                  << "no such device /dev/video0"
                                  << "/cams/a.ini\nThe video device, camera or stream was not "
                                     "found: no such device /dev/video0";
  QTest::newRow("no words") << "/cams/a.ini" << int32_t(ZelVideoError::kFrameTimeout) << ""
                            << "/cams/a.ini\nNo frame arrived within the time-out.";
  // The detail equals the reason's own text, so it is left out and the full stop stays.
  QTest::newRow("words that repeat the reason")
      << "/cams/a.ini" << int32_t(ZelVideoError::kStreamEnded) << "The video stream has ended."
      << "/cams/a.ini\nThe video stream has ended.";
  QTest::newRow("the file's line")
      << "/cams/b.ini" << int32_t(ZelVideoConfigError::kNoVideoSection) << "/cams/b.ini, line 4"
      << "/cams/b.ini\n" +
             QString(ZelVideo::ErrorText(int32_t(ZelVideoConfigError::kNoVideoSection)))
                 .chopped(1) +
             ": line 4";
}

void TestCameraStartup::failureDetails() {
  QFETCH(QString, file);
  QFETCH(int32_t, code);
  QFETCH(QString, detail);
  QFETCH(QString, expected);
  QCOMPARE(CameraFailureDetails(file, code, detail.toStdString()), expected);
}

void TestCameraStartup::chooseAnotherCamera_data() {
  QTest::addColumn<QString>("first");   // the start-up's choice
  QTest::addColumn<QString>("second");  // the choice after Ctrl+K
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("inUse");
  QTest::addColumn<QSize>("picture");  // the working image afterwards
  const QSize chart(512, 480);
  const QSize big(320, 240);
  const QSize small(160, 120);
  QTest::newRow("to another camera") << "test_pattern.ini"
                                     << "small_pattern.ini"
                                     << "" << true << small;
  QTest::newRow("to the same file again") << "test_pattern.ini"
                                          << "test_pattern.ini"
                                          << "" << true << big;
  // Closing the camera leaves its last frame as the working image, so the size stays 320 x 240.
  QTest::newRow("to no camera") << "test_pattern.ini"
                                << ""
                                << "" << false << big;
  QTest::newRow("closed through the frame") << "test_pattern.ini" << kFrame << "" << true << big;
  // The old camera is closed before the new one is tried and is not opened again after the
  // failure, so no camera is in use, yet its picture stays.
  QTest::newRow("to a camera that does not open")
      << "test_pattern.ini"
      << "unknown_source.ini" << kOpenWarning << false << big;
  QTest::newRow("from no camera to one") << ""
                                         << "small_pattern.ini"
                                         << "" << true << small;
  QTest::newRow("from no camera, closed through the frame") << "" << kFrame << "" << false << chart;
}

// Ctrl+K shows the start-up's dialog again: a file closes the camera and opens
// the one it names with the start-up's steps and boxes, the box closes it, and
// a close through the frame changes nothing. Grab follows, and the first frame
// the new camera gives can be undone.
void TestCameraStartup::chooseAnotherCamera() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(QString, message);
  QFETCH(bool, inUse);
  QFETCH(QSize, picture);
  StartUp(first, false);
  QVERIFY(ui_->messages.isEmpty());
  // Closing through the frame must leave this path as it was, even when it is empty.
  const QString pathBefore = window_->mstrVideoConfPath;
  const ZelImage before = window_->ZelImage1;
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));

  QueueDialog(second);
  // The dialog runs inside this key click, so the whole change of camera is over when it returns.
  QTest::keyClick(window_.get(), Qt::Key_K, Qt::ControlModifier);
  QVERIFY(ui_->dialogSteps.isEmpty());  // the dialog was shown

  QCOMPARE(ui_->messages.size(), message.isEmpty() ? 0 : 1);
  if (!message.isEmpty()) {
    QCOMPARE(ui_->messages[0].text, message);
    QCOMPARE(ui_->messages[0].title, QString("Error"));
    QVERIFY(ui_->messages[0].details.startsWith(
        QDir::toNativeSeparators(folder_->filePath(second)) + "\n"));
  }
  const QString pathAfter =
      second == kFrame ? pathBefore : (second.isEmpty() ? "" : folder_->filePath(second));
  QCOMPARE(window_->mstrVideoConfPath, pathAfter);
  QCOMPARE(window_->mblnVideoOpened, inUse);
  QCOMPARE(window_->cmdGrab->isEnabled(), inUse);
  QCOMPARE(window_->ZelVideo1.IsOpen(), inUse);
  QCOMPARE(window_->cmdGrab->toolTip().startsWith("Grab is not available: "), !inUse);
  // The tip has to name the way back to a camera whether none was chosen or the new one did not
  // open.
  if (!inUse) QVERIFY(window_->cmdGrab->toolTip().contains("Ctrl+K"));
  QCOMPARE(QSize(window_->ZelImage1.Width(), window_->ZelImage1.Height()), picture);
  QCOMPARE(window_->ZelDisplayEx1->PictureSize(), picture);
  if (inUse) {
    QTest::mouseClick(window_->cmdGrab, Qt::LeftButton);
    QCOMPARE(QSize(window_->ZelImage1.Width(), window_->ZelImage1.Height()), picture);
  }
  // Back past the grab and the new camera's first frame to the old picture.
  while (window_->History().UndoCount() > 0) window_->Undo();
  // Undoing every step has to lead back to the picture from before Ctrl+K, so a camera change may
  // add steps but not drop the old image.
  QVERIFY(SamePicture(window_->ZelImage1, before));
  CloseWindow();
  QVERIFY(!window_->ZelVideo1.IsOpen());
}

void TestCameraStartup::startWithPictureOrCamera_data() {
  QTest::addColumn<QString>("picture");  // a file in the test's folder, or none
  QTest::addColumn<QString>("camera");   // likewise
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("inUse");
  QTest::addColumn<QSize>("shown");
  const QSize picture(40, 30);
  const QSize frame(320, 240);
  const QString none;
  const QString badFile =
      QStringLiteral("Reading went wrong(ErrCode=%1)").arg(int32_t(ZelFileError::kNotBmp));
  QTest::newRow("a picture") << "p.bmp" << none << none << false << picture;
  QTest::newRow("a camera") << none << "test_pattern.ini" << none << true << frame;
  // The picture wins the display while the camera is opened all the same, so Grab is ready at
  // once.
  QTest::newRow("a picture and a camera") << "p.bmp"
                                          << "test_pattern.ini" << none << true << picture;
  QTest::newRow("a picture that is no BMP")
      << "not_bmp.bmp" << none << badFile << false << QSize(512, 480);
  QTest::newRow("a missing picture")
      << "missing.bmp" << none
      << QString("Reading went wrong(ErrCode=%1)").arg(int32_t(ZelFileError::kCannotOpen)) << false
      << QSize(512, 480);
  QTest::newRow("a picture and a camera that does not open")
      << "p.bmp"
      << "unknown_source.ini" << kOpenWarning << false << picture;
  QTest::newRow("a missing camera file")
      << none << "missing.ini" << kOpenWarning << false << QSize(512, 480);
}

// A picture or a configuration file given to the start-up (the command line)
// means no camera dialog: the picture is shown, a configuration file opens its
// camera, and bad files give the boxes of Load Image and of the start-up.
void TestCameraStartup::startWithPictureOrCamera() {
  QFETCH(QString, picture);
  QFETCH(QString, camera);
  QFETCH(QString, message);
  QFETCH(bool, inUse);
  QFETCH(QSize, shown);
  QCOMPARE(Save(folder_->filePath("p.bmp"), DistinctPicture(40, 30, ZelImage::kGray)), 0);
  // The name ends in .bmp but the content is text, so the load fails on what is in the file.
  WriteIni("not_bmp.bmp", "[Video]\n");
  ui_ = std::make_unique<ScriptedUserInterface>();
  frmMainEnvironment environment;
  environment.ui = ui_.get();
  environment.videoConfFolder = folder_->path();
  window_ = std::make_unique<frmMain>(environment);
  // A trap: if the dialog is shown, this step runs and fails the test. That it is still queued at
  // the end proves that no dialog came.
  ui_->dialogSteps.enqueue([](QDialog&) { QFAIL("the camera dialog was shown"); });
  frmMainStart start;
  if (!picture.isEmpty()) start.picture = folder_->filePath(picture);
  if (!camera.isEmpty()) start.videoConfFile = folder_->filePath(camera);
  window_->Load(start);
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // The picture may reach the display only after the event loop has run, so the check is repeated
  // until the size fits.
  QTRY_COMPARE(window_->ZelDisplayEx1->PictureSize(), shown);
  QTest::qWait(20);  // a second showing would come now

  QCOMPARE(ui_->dialogSteps.size(), 1);
  QCOMPARE(ui_->messages.size(), message.isEmpty() ? 0 : 1);
  if (!message.isEmpty()) QCOMPARE(ui_->messages[0].text, message);
  QCOMPARE(QSize(window_->ZelImage1.Width(), window_->ZelImage1.Height()), shown);
  // A part not given leaves its path empty in start, so this one comparison covers rows with and
  // without a camera.
  QCOMPARE(window_->mstrVideoConfPath, start.videoConfFile);
  QCOMPARE(window_->mblnVideoOpened, inUse);
  QCOMPARE(window_->cmdGrab->isEnabled(), inUse);
  QCOMPARE(window_->ZelVideo1.IsOpen(), inUse);
  if (inUse) {
    QTest::mouseClick(window_->cmdGrab, Qt::LeftButton);
    // In the row with both, the display goes from the 40 x 30 picture to the camera's 320 x 240
    // frame.
    QCOMPARE(window_->ZelDisplayEx1->PictureSize(), QSize(320, 240));
  }
  ui_->dialogSteps.clear();
  CloseWindow();
}

QTEST_MAIN(TestCameraStartup)
#include "test_camera_startup.moc"
