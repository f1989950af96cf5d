#include <zel/frm_main.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include <zel/drive_provider.h>
#include <zel/frm_file_load.h>
#include <zel/frm_file_save.h>
#include <zel/frm_select_video_conf_file.h>
#include <zel/live_view.h>
#include <zel/number_readers.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_formats.h>
#include <zel/zel_paths.h>
#include <zel/zel_roi.h>
#include <zel/zel_twips.h>
#include <zel/zel_ui_font.h>
#include <zel/zel_user_interface.h>

#include "window_frame.h"

namespace {

const char kCaption[] = "ZelSample - Expansion, Reduction, And Movement";
const char kPictureFileOnly[] = "It becomes use of only a picture file.";
const char kNoMemory[] = "There is not enough memory for this command.";
// Grab's tooltip after a camera stopped delivering in live view.
const char kLiveViewEnded[] = "Live view ended: the camera stopped delivering. ";

// Pictures from this many pixels on get a busy cursor while a command runs.
constexpr int64_t kBusyCursorPixels = int64_t{1} << 20;
// Compressed picture files from this many bytes on get one while they load.
constexpr int64_t kBusyCursorFileBytes = int64_t{1} << 20;

// Runs one step of a sequence that goes on when a step fails: a failure is
// passed over without a message and the next step runs.
template <typename Step>
void ContinueOnError(Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception&) {
  } catch (...) {
  }
}

// A typed answer as a warning quotes it: trimmed, and shortened when long.
QString Quoted(const QString& answer) {
  const QString trimmed = answer.trimmed();
  return u'"' + (trimmed.size() > 40 ? trimmed.left(37) + QStringLiteral("...") : trimmed) + u'"';
}

// Shows the busy cursor while a command on a large picture runs.
class BusyCursor {
 public:
  explicit BusyCursor(bool large) : active_(large) {
    if (active_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  explicit BusyCursor(const ZelImage& image) : BusyCursor(IsLargePicture(image)) {}
  ~BusyCursor() {
    if (active_) QGuiApplication::restoreOverrideCursor();
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  bool active_;
};

// A command button. Enter and Return press it as Space does, and the keyboard
// focus is drawn as a solid frame in the palette's highlight colour on the
// style's own focus rectangle, when the style shows keyboard focus at all.
class CommandButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!event->isAutoRepeat()) click();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }

  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!(option.state & QStyle::State_HasFocus) ||
        !(option.state & QStyle::State_KeyboardFocusChange)) {
      return;
    }
    const QRect frame = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(frame).adjusted(1.0, 1.0, -1.0, -1.0), 2.0, 2.0);
  }
};

struct ButtonLayout {
  QPushButton* frmMain::*member;
  const char* name;
  const char* caption;
  int top;
  void (frmMain::*handler)();
  QKeyCombination key;
  const char* tip;
};

// The eight buttons of the left column, in the order of the keyboard focus.
// All are 1575 x 495 twips at left 120. The keys leave digits, arrows, Space,
// Escape and Ctrl with plus or minus to the display.
const ButtonLayout kButtons[] = {
    {&frmMain::cmdGrab, "cmdGrab", "Grab", 60, &frmMain::cmdGrab_Click, Qt::Key_G,
     "Takes a frame from the camera; L shows the camera live"},
    {&frmMain::cmdLoadImage, "cmdLoadImage", "Load Image", 660, &frmMain::cmdLoadImage_Click,
     Qt::CTRL | Qt::Key_O, "Reads a BMP file into the picture"},
    {&frmMain::cmdSaveImage, "cmdSaveImage", "Save Image", 1260, &frmMain::cmdSaveImage_Click,
     Qt::CTRL | Qt::Key_S, "Writes the picture to a BMP file"},
    {&frmMain::cmdAreaEnlarge, "cmdAreaEnlarge", "Specified Range Zoom", 3540,
     &frmMain::cmdAreaEnlarge_Click, Qt::Key_A,
     "Mark a range on the picture; it is enlarged to fill the picture"},
    {&frmMain::cmdEnlarge, "cmdEnlarge", "Zoom*2", 2340, &frmMain::cmdEnlarge_Click, Qt::Key_Z,
     "Enlarges the top-left quarter of the picture to fill it"},
    {&frmMain::cmdReduction, "cmdReduction", "Zoom*1/2", 2940, &frmMain::cmdReduction_Click,
     Qt::SHIFT | Qt::Key_Z, "Reduces the picture to half its size, four copies side by side"},
    {&frmMain::cmdShift, "cmdShift", "Shift", 4680, &frmMain::cmdShift_Click, Qt::Key_M,
     "Moves the picture by a typed displacement"},
    {&frmMain::cmdRotate, "cmdRotate", "Rotate Image", 5280, &frmMain::cmdRotate_Click, Qt::Key_R,
     "Turns the picture by a typed angle about its centre"},
};

// A button's tooltip: what it does and its key.
QString ButtonTip(const QString& tip, const QPushButton& button) {
  return tip + QStringLiteral(" (") + button.shortcut().toString(QKeySequence::NativeText) + u')';
}

// The lowest button's bottom edge, in twips.
constexpr int kButtonsBottom = 5280 + 495;

}  // namespace

bool IsLargePicture(const ZelImage& image) {
  return int64_t{image.Width()} * image.Height() >= kBusyCursorPixels;
}

bool IsLargePictureFile(const QString& path) {
  // Opened as the load opens it: by the path's own bytes, and without waiting
  // for the writer of a named pipe; only a regular file is read.
  const int fd = ::open(zel::ToFsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<uint8_t, 26> head{};
  struct stat info {};
  const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    ::pread(fd, head.data(), head.size(), 0) == ssize_t(head.size());
  ::close(fd);
  if (!read || head[0] != 'B' || head[1] != 'M') return false;
  // The size fields of the two BMP header forms: 16-bit in the 12-byte OS/2
  // header, 32-bit (a negative height for top-down rows) in the others.
  const auto u16 = [&](int at) { return int64_t{head[at]} | int64_t{head[at + 1]} << 8; };
  const auto i32 = [&](int at) {
    return int64_t{static_cast<int32_t>(static_cast<uint32_t>(u16(at) | u16(at + 2) << 16))};
  };
  const int64_t width = i32(14) == 12 ? u16(18) : i32(18);
  const int64_t height = i32(14) == 12 ? u16(20) : std::abs(i32(22));
  return width > 0 && width * height >= kBusyCursorPixels;
}

std::optional<DisplaySize> ComputeDisplaySize(Qt::WindowStates state, float displayLeft,
                                              float displayTop, float outerWidth,
                                              float outerHeight) {
  if (state & Qt::WindowMinimized) return std::nullopt;
  const float width = outerWidth - displayLeft - 200.0f;
  const float height = outerHeight - displayTop - 500.0f;
  return DisplaySize{std::max(width, 0.0f), std::max(height, 0.0f)};
}

std::optional<RangeZoomPlan> PlanRangeZoom(const ZelRect& marked, int32_t width, int32_t height) {
  RangeZoomPlan plan;
  plan.range = marked;
  ZelRect& r = plan.range;
  if (r.EndX < r.StartX) std::swap(r.StartX, r.EndX);
  if (r.EndY < r.StartY) std::swap(r.StartY, r.EndY);
  plan.factorX = width / (r.EndX - r.StartX);
  plan.factorY = height / (r.EndY - r.StartY);
  // A range without width or height (or one too thin for a double) gives no
  // factor: the command stops before any image is touched.
  if (!zel::AllFinite({plan.factorX, plan.factorY})) return std::nullopt;
  plan.amount.X = r.StartX;
  plan.amount.Y = r.StartY;
  return plan;
}

ZelRect RangeZoomStartRange(int32_t width, int32_t height) {
  // Along one axis: 100 to 200, or the last 100 pixels of a shorter axis, or all of it.
  const auto fit = [](double size, double& start, double& end) {
    end = std::min(200.0, size);
    start = std::max(0.0, end - 100.0);
  };
  ZelRect rect;
  fit(width, rect.StartX, rect.EndX);
  fit(height, rect.StartY, rect.EndY);
  return rect;
}

QString CameraFailureDetails(const QString& configFile, int32_t code, const std::string& detail) {
  const QString file = QDir::toNativeSeparators(zel::DisplayName(configFile));
  QString reason = QString::fromLatin1(ZelVideo::ErrorText(code));
  QString words = QString::fromStdString(detail).trimmed();
  // A configuration error names the file (and line) itself: keep only the line.
  if (words.startsWith(configFile)) words = words.mid(configFile.size());
  if (words.startsWith(u',')) words = words.mid(1).trimmed();
  // A device without words of its own is given the reason itself.
  if (words == reason) words.clear();
  if (!words.isEmpty()) {
    if (reason.endsWith(u'.')) reason.chop(1);
    reason += QStringLiteral(": ") + words;
  }
  return file + u'\n' + reason;
}

frmMain::frmMain(const frmMainEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), ui_(*environment.ui), undo_(ZelImage1) {
  if (environment_.drives == nullptr) {
    own_drives_ = std::make_unique<SystemDriveProvider>();
    environment_.drives = own_drives_.get();
  }
  setObjectName(QStringLiteral("frmMain"));
  // The window manager may report the frame after the first resize.
  frame_ = new WindowFrame(*this, [this] { Resize(); });
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(zel::ClassicFont());
  resize(zel::TwipsToPixelsX(*this, 9825), zel::TwipsToPixelsY(*this, 7575));
  // Every button stays whole, beside a display of an inch or more.
  setMinimumSize(zel::TwipsToPixelsX(*this, 1800 + 1440 + 120),
                 zel::TwipsToPixelsY(*this, kButtonsBottom + 60));
  setAcceptDrops(true);
  CreateControls();
}

frmMain::~frmMain() = default;

void frmMain::CreateControls() {
  ZelDisplayEx1 = new ZelDisplayEx(this);
  ZelDisplayEx1->setObjectName(QStringLiteral("ZelDisplayEx1"));
  ZelDisplayEx1->SetLeft(1800);
  ZelDisplayEx1->SetTop(60);
  ZelDisplayEx1->SetWidth(7935);
  ZelDisplayEx1->SetHeight(7455);
  ZelDisplayEx1->setFocusPolicy(Qt::StrongFocus);
  ZelROI1 = new ZelROI(*ZelDisplayEx1, this);
  ZelROI1->setObjectName(QStringLiteral("ZelROI1"));

  QWidget* previous = nullptr;
  for (const ButtonLayout& layout : kButtons) {
    auto* button = new CommandButton(QString::fromLatin1(layout.caption), this);
    button->setObjectName(QString::fromLatin1(layout.name));
    button->setGeometry(zel::TwipsRect(*this, 120, layout.top, 1575, 495));
    button->setAutoDefault(false);
    zel::FitCaption(*button);
    button->setShortcut(QKeySequence(layout.key));
    button->setToolTip(ButtonTip(QString::fromLatin1(layout.tip), *button));
    connect(button, &QPushButton::clicked, this,
            [this, handler = layout.handler] { RunCommand(handler); });
    this->*layout.member = button;
    // The display takes its turn in the focus order just before Rotate Image.
    if (button == cmdRotate) {
      setTabOrder(previous, ZelDisplayEx1);
      previous = ZelDisplayEx1;
    }
    if (previous != nullptr) setTabOrder(previous, button);
    previous = button;
  }

  auto* undo = new QAction(QStringLiteral("Undo"), this);
  undo->setObjectName(QStringLiteral("actUndo"));
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  connect(undo, &QAction::triggered, this, [this] { RunCommand(&frmMain::Undo); });
  addAction(undo);
  auto* redo = new QAction(QStringLiteral("Redo"), this);
  redo->setObjectName(QStringLiteral("actRedo"));
  redo->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  connect(redo, &QAction::triggered, this, [this] { RunCommand(&frmMain::Redo); });
  addAction(redo);
  auto* camera = new QAction(QStringLiteral("Choose Camera"), this);
  camera->setObjectName(QStringLiteral("actChooseCamera"));
  camera->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  connect(camera, &QAction::triggered, this, [this] { RunCommand(&frmMain::ChooseCamera); });
  addAction(camera);

  live_ = std::make_unique<LiveView>(ZelVideo1, *ZelDisplayEx1);
  connect(live_.get(), &LiveView::failed, this, &frmMain::LiveViewFailed);
  auto* live = new QAction(QStringLiteral("Live view"), this);
  live->setObjectName(QStringLiteral("actLiveView"));
  live->setShortcut(QKeySequence(Qt::Key_L));
  live->setAutoRepeat(false);
  connect(live, &QAction::triggered, this, [this] { ToggleLiveView(); });
  addAction(live);
}

void frmMain::RunCommand(void (frmMain::*handler)()) {
  // Grab shows the frame it takes.
  EndLiveView(handler != &frmMain::cmdGrab_Click);
  // A failure no component reports as a code (in practice, memory running out
  // for a very large picture) ends the command with a message instead of the
  // program.
  QString reason;
  try {
    (this->*handler)();
    if (handler == &frmMain::cmdGrab_Click) {
      // A frame taken again clears the reason a failure left on Grab's tooltip.
      int32_t code = 0;
      ZelVideo1.GetLastError(code);
      if (code == 0 && mblnVideoOpened) UpdateGrab(QString());
    }
    return;
  } catch (const std::bad_alloc&) {
    reason = QString::fromLatin1(kNoMemory);
  } catch (const std::exception& error) {
    reason = QStringLiteral("The command could not be completed: %1.")
                 .arg(QString::fromLocal8Bit(error.what()));
  }
  CommandFailed(reason);
}

void frmMain::CommandFailed(const QString& reason) {
  // What the command changed before it failed can still be undone.
  undo_.RecordAfterFailure();
  ui_.ShowMessage(this, reason, QString(), MessageIcon::kWarning);
}

bool frmMain::TransformFailed() {
  int32_t code = 0;
  ZelAffine1.GetLastError(code);
  if (code == 0) return false;
  // The transform left its destination as it was; the range zoom has blackened
  // the picture by then, which the display shows.
  Show(ZelImage1);
  CommandFailed(QString::fromLatin1(kNoMemory));
  return true;
}

void frmMain::Load() { Load(frmMainStart{}); }

void frmMain::Load(const frmMainStart& start) {
  mblnVideoOpened = false;
  UpdateGrab(QStringLiteral("no camera was opened at start-up"));
  ContinueOnError([&] { StartCamera(start); });
  ContinueOnError([&] { ZelDisplayEx1->Initialize(); });
  ContinueOnError([&] { ZelDisplayEx1->ShowImage(ZelImage1); });
  if (!start.picture.isEmpty()) {
    // From the event loop, so that the file opens with the window on the screen
    // and a box about a bad file stands over it.
    QTimer::singleShot(0, this, [this, picture = start.picture] { OpenFile(picture); });
  }
}

void frmMain::StartCamera(const frmMainStart& start) {
  if (!start.videoConfFile.isEmpty()) {
    mstrVideoConfPath = start.videoConfFile;
  } else if (start.picture.isEmpty()) {
    frmSelectVideoConfFile& dialog = VideoConfDialog();
    ContinueOnError([&] { dialog.Show(ui_, nullptr); });
    mstrVideoConfPath = dialog.strVideoConfFilePath();
  }
  if (mstrVideoConfPath.isEmpty()) return;
  // With a picture named the first frame only proves the camera: the picture stays.
  OpenCamera(start.picture.isEmpty() ? ZelImage1 : ZelImage2, QStringLiteral(" at start-up"));
}

void frmMain::ChooseCamera() {
  if (ZelROI1->IsSelecting()) return;
  // A close through the frame changes nothing.
  frmSelectVideoConfFile& dialog = VideoConfDialog();
  bool chosen = false;
  ContinueOnError([&] { chosen = dialog.Show(ui_, this); });
  if (!chosen) return;

  if (ZelVideo1.IsOpen()) ContinueOnError([&] { ZelVideo1.Close(); });
  mblnVideoOpened = false;
  mstrVideoConfPath = dialog.strVideoConfFilePath();
  UpdateGrab(QStringLiteral("no camera is chosen"));
  if (mstrVideoConfPath.isEmpty()) return;
  undo_.Keep();
  OpenCamera(ZelImage1, QString());
  ContinueOnError([&] { Show(ZelImage1); });
  undo_.Record();
}

void frmMain::OpenCamera(ZelImage& firstFrame, const QString& when) {
  int32_t code = 0;
  {
    // Opening may take up to the camera's time-out.
    const BusyCursor busy(true);
    ContinueOnError([&] { ZelVideo1.SetConfigFile(zel::ToFsPath(mstrVideoConfPath)); });
    ContinueOnError([&] { ZelVideo1.Open(); });
    ContinueOnError([&] { ZelVideo1.GetLastError(code); });
  }
  if (code != 0) {
    WarnCamera(QStringLiteral("Opening of a video device went wrong."),
               QStringLiteral("the camera did not open") + when, code);
    return;
  }
  {
    const BusyCursor busy(true);
    // The camera settles before its first frame.
    QThread::msleep(350);
    ContinueOnError([&] { ZelVideo1.PrepareImage(firstFrame); });
    ContinueOnError([&] { ZelVideo1.Capture(firstFrame); });
    ContinueOnError([&] { ZelVideo1.GetLastError(code); });
  }
  if (code != 0) {
    WarnCamera(QStringLiteral("Taking in of video went wrong."),
               QStringLiteral("the camera gave no first frame") + when, code);
    return;
  }
  mblnVideoOpened = true;
  UpdateGrab(QString());
}

void frmMain::UpdateGrab(const QString& reason) {
  cmdGrab->setEnabled(mblnVideoOpened);
  QString tip = reason.isEmpty() ? QString::fromLatin1(kButtons[0].tip) : reason;
  if (!mblnVideoOpened) {
    tip = QStringLiteral("Grab is not available: ") + reason;
    if (!tip.endsWith(u'.')) tip += u'.';
    tip += QStringLiteral(" Ctrl+K chooses a camera");
  }
  cmdGrab->setToolTip(ButtonTip(tip, *cmdGrab));
}

void frmMain::WarnCamera(const QString& text, const QString& failure, int32_t code) {
  QString details;
  ContinueOnError([&] {
    details = CameraFailureDetails(mstrVideoConfPath, code, ZelVideo1.LastErrorDetail());
  });
  UpdateGrab(failure + QStringLiteral(". ") + details.section(u'\n', 1, -1).simplified());
  ui_.ShowDetailedMessage(nullptr,
                          text + QStringLiteral("\r\n") + QString::fromLatin1(kPictureFileOnly),
                          QStringLiteral("Error"), MessageIcon::kWarning, details);
}

void frmMain::Resize() {
  const QSize outer = frame_->OuterSize();
  const std::optional<DisplaySize> size =
      ComputeDisplaySize(windowState(), ZelDisplayEx1->Left(), ZelDisplayEx1->Top(),
                         static_cast<float>(zel::PixelsToTwips(outer.width(), logicalDpiX())),
                         static_cast<float>(zel::PixelsToTwips(outer.height(), logicalDpiY())));
  if (!size) return;
  ZelDisplayEx1->SetWidth(size->width);
  ZelDisplayEx1->SetHeight(size->height);
}

void frmMain::Unload() {
  live_->Stop();
  if (mblnVideoOpened) ZelVideo1.Close();
}

void frmMain::ToggleLiveView() {
  if (live_->IsRunning()) {
    EndLiveView(true);
    return;
  }
  if (!cmdGrab->isEnabled() || ZelROI1->IsSelecting() ||
      QApplication::activeModalWidget() != nullptr) {
    return;
  }
  if (live_->Start()) UpdateGrab(QString());
}

void frmMain::EndLiveView(bool show) {
  if (!live_->IsRunning()) return;
  live_->Stop();
  if (show) Show(ZelImage1);
}

void frmMain::LiveViewFailed(int32_t code, const QString& detail) {
  Show(ZelImage1);
  const QString details = CameraFailureDetails(mstrVideoConfPath, code, detail.toStdString());
  UpdateGrab(QString::fromLatin1(kLiveViewEnded) + details.section(u'\n', 1, -1).simplified());
  ui_.ShowDetailedMessage(this,
                          QStringLiteral("Live view ended: the camera stopped delivering frames."),
                          QStringLiteral("Error"), MessageIcon::kWarning, details);
}

void frmMain::Show(const ZelImage& image) { ZelDisplayEx1->ShowImage(image); }

void frmMain::cmdGrab_Click() {
  undo_.Keep();
  ZelVideo1.PrepareImage(ZelImage1);
  ZelVideo1.Capture(ZelImage1);
  Show(ZelImage1);
  undo_.Record();
}

void frmMain::Undo() {
  if (ZelROI1->IsSelecting() || !undo_.Undo()) return;
  Show(ZelImage1);
}

void frmMain::Redo() {
  if (ZelROI1->IsSelecting() || !undo_.Redo()) return;
  Show(ZelImage1);
}

void frmMain::cmdLoadImage_Click() {
  frmFileLoad& dialog = FileLoadDialog();
  ContinueOnError([&] { dialog.SetstrPattern(QStringLiteral("*.bmp")); });
  ContinueOnError([&] { dialog.Show(ui_, this); });
  if (dialog.strFilePath().isEmpty()) return;
  LoadImageFile(dialog.strFilePath());
}

void frmMain::LoadImageFile(const QString& path) {
  undo_.Keep();
  int32_t code = 0;
  ContinueOnError([&] { ZelFileAccess1.SetFileName(zel::ToFsPath(path)); });
  ContinueOnError([&] {
    const BusyCursor busy(IsLargePictureFile(path));
    ZelFileAccess1.LoadImage(ZelImage1);
  });
  ContinueOnError([&] { ZelFileAccess1.GetLastError(code); });
  FinishLoad(path, code,
             code != 0 ? QString::fromStdString(ZelFileAccess1.LastErrorDetail()) : QString());
}

void frmMain::LoadPictureFile(const QString& path) {
  undo_.Keep();
  int32_t code = 0;
  QString detail;
  ContinueOnError([&] {
    // Compressed files give no size before they are read: their bytes decide.
    const BusyCursor busy(QFileInfo(path).size() >= kBusyCursorFileBytes);
    zel::Result<ZelImage> picture = zel::Read(zel::ToFsPath(path));
    if (picture) {
      ZelImage1 = std::move(*picture);
    } else {
      // The working image stays as it was, as after a failed LoadImage.
      code = ReadingFailureCode(picture.error().code);
      detail = QString::fromStdString(picture.error().reason);
    }
  });
  FinishLoad(path, code, detail);
}

void frmMain::FinishLoad(const QString& path, int32_t code, const QString& detail) {
  if (code != 0) {
    ui_.ShowDetailedMessage(
        this, QStringLiteral("Reading went wrong(ErrCode=") + QString::number(code) + u')',
        QStringLiteral("Reading failure"), MessageIcon::kWarning,
        QDir::toNativeSeparators(zel::DisplayName(path)) + u'\n' + detail);
  }
  // The format test reads both values, the colour mode also when the depth
  // already fails.
  const int32_t bitDepth = ZelImage1.BitDepth();
  const int32_t colorMode = ZelImage1.ColorMode();
  if (bitDepth != 8 || colorMode != 0) {
    ui_.ShowMessage(this, QStringLiteral("It is not the image of a 8-bit gray."),
                    QStringLiteral("error"), MessageIcon::kNone);
    ContinueOnError([&] { ZelImage1.SetBitDepth(8); });
    ContinueOnError([&] { ZelImage1.SetColorMode(0); });
    ContinueOnError([&] { ZelImage1.SetWidth(512); });
    ContinueOnError([&] { ZelImage1.SetHeight(480); });
  }
  ContinueOnError([&] { Show(ZelImage1); });
  undo_.Record();
}

void frmMain::cmdSaveImage_Click() {
  frmFileSave& dialog = FileSaveDialog();
  ContinueOnError([&] { dialog.SetstrDefaultExtension(QStringLiteral("bmp")); });
  ContinueOnError([&] { dialog.SetstrPattern(QStringLiteral("*.bmp")); });
  ContinueOnError([&] { dialog.Show(ui_, this); });
  const QString path = dialog.strFilePath();
  if (path.isEmpty()) return;

  int32_t code = 0;
  ContinueOnError([&] { ZelFileAccess1.SetFileName(zel::ToFsPath(path)); });
  ContinueOnError([&] {
    const BusyCursor busy(ZelImage1);
    ZelFileAccess1.SaveImage(ZelImage1);
  });
  ContinueOnError([&] { ZelFileAccess1.GetLastError(code); });
  if (code != 0) {
    ui_.ShowDetailedMessage(
        this, QStringLiteral("Preservation went wrong.(ErrCode=") + QString::number(code) + u')',
        QStringLiteral("Preservation failure"), MessageIcon::kWarning,
        QDir::toNativeSeparators(zel::DisplayName(path)) + u'\n' +
            QString::fromStdString(ZelFileAccess1.LastErrorDetail()));
  }
}

void frmMain::cmdEnlarge_Click() {
  const BusyCursor busy(ZelImage1);
  ZelPoint centre;
  centre.X = 0;
  centre.Y = 0;
  ZelAffine1.Zoom(ZelImage1, ZelImage2, 2.0, 2.0, centre);
  if (TransformFailed()) return;
  undo_.SetAside(ZelImage2);
  ZelImage2.CopyTo(ZelImage1);
  Show(ZelImage1);
  undo_.Record();
}

void frmMain::cmdReduction_Click() {
  const BusyCursor busy(ZelImage1);
  ZelPoint centre;
  // Four half-size copies side by side fill the frame 2 x 2: each pass writes
  // the quarter its source reaches and leaves the others as they are.
  centre.X = 0;
  centre.Y = 0;
  ZelAffine1.Zoom(ZelImage1, ZelImage2, 0.5, 0.5, centre);
  if (TransformFailed()) return;
  centre.X = ZelImage1.Width() / 2.0;
  centre.Y = 0;
  ZelAffine1.Zoom(ZelImage1, ZelImage2, 0.5, 0.5, centre);
  if (TransformFailed()) return;
  centre.X = 0;
  centre.Y = ZelImage1.Height() / 2.0;
  ZelAffine1.Zoom(ZelImage1, ZelImage2, 0.5, 0.5, centre);
  if (TransformFailed()) return;
  centre.X = ZelImage1.Width() / 2.0;
  centre.Y = ZelImage1.Height() / 2.0;
  ZelAffine1.Zoom(ZelImage1, ZelImage2, 0.5, 0.5, centre);
  if (TransformFailed()) return;
  undo_.SetAside(ZelImage2);
  ZelImage2.CopyTo(ZelImage1);
  Show(ZelImage1);
  undo_.Record();
}

void frmMain::cmdShift_Click() {
  const std::optional<double> x = AskLenientNumber(QStringLiteral("Displacement X"));
  if (!x) return;
  ZelVector amount;
  amount.X = *x;
  const std::optional<double> y = AskLenientNumber(QStringLiteral("Displacement Y"));
  if (!y) return;
  amount.Y = *y;
  const BusyCursor busy(ZelImage1);
  ZelAffine1.Shift(ZelImage1, ZelImage2, amount);
  if (TransformFailed()) return;
  undo_.SetAside(ZelImage2);
  ZelImage2.CopyTo(ZelImage1);
  Show(ZelImage1);
  undo_.Record();
}

std::optional<double> frmMain::AskLenientNumber(const QString& prompt) {
  const QString answer = ui_.Prompt(this, prompt);
  const NumberReading reading = ReadLeadingNumber(answer);
  if (reading.status == NumberStatus::kOutOfRange) {
    WarnOutOfRange(answer);
    return std::nullopt;
  }
  return reading.value;
}

void frmMain::WarnOutOfRange(const QString& answer) {
  ui_.ShowMessage(
      this,
      QStringLiteral("The number %1 is too large. The image is unchanged.").arg(Quoted(answer)),
      QString(), MessageIcon::kWarning);
}

void frmMain::cmdRotate_Click() {
  ZelPoint centre;
  centre.X = ZelImage1.Width() / 2.0;
  centre.Y = ZelImage1.Height() / 2.0;
  const QString answer = ui_.Prompt(this, QStringLiteral("Angle.(0-)"));
  const NumberReading reading = ConvertNumber(answer);
  if (reading.status == NumberStatus::kOutOfRange) {
    WarnOutOfRange(answer);
    return;
  }
  if (reading.status == NumberStatus::kNotANumber) {
    // An empty answer or a cancelled prompt asks for nothing.
    if (answer.trimmed().isEmpty()) return;
    const QLocale locale;
    ui_.ShowMessage(this,
                    QStringLiteral("%1 is not a number. Type the angle in degrees, "
                                   "for example 30 or %2. The image is unchanged.")
                        .arg(Quoted(answer), locale.toString(12.5)),
                    QString(), MessageIcon::kWarning);
    return;
  }
  double angle = reading.value;
  const BusyCursor busy(ZelImage1);
  ZelAffine1.Rotate(ZelImage1, ZelImage2, angle, centre);
  if (TransformFailed()) return;
  undo_.SetAside(ZelImage2);
  ZelImage2.CopyTo(ZelImage1);
  Show(ZelImage2);
  undo_.Record();
}

void frmMain::cmdAreaEnlarge_Click() {
  ZelRect rect = RangeZoomStartRange(ZelImage1.Width(), ZelImage1.Height());
  ZelROI1->SetRect(rect);
  ZelROI1->SetSelectFlag(false);
  int32_t result = 0;
  ZelROI1->SelectRegion(ZelImage1, result);
  const int32_t state = ZelROI1->RegionState();
  if (state != 1 || result != 1) return;

  ZelROI1->GetRect(rect);
  const std::optional<RangeZoomPlan> plan =
      PlanRangeZoom(rect, ZelImage1.Width(), ZelImage1.Height());
  if (!plan) {
    ui_.ShowMessage(this,
                    QStringLiteral("The marked range has no width or no height. "
                                   "The image is unchanged."),
                    QString(), MessageIcon::kWarning);
    return;
  }
  const BusyCursor busy(ZelImage1);
  ZelAffine1.Shift(ZelImage1, ZelImage2, plan->amount);
  if (TransformFailed()) return;
  ZelPoint centre;
  centre.X = 0;
  centre.Y = 0;
  double factorX = plan->factorX;
  double factorY = plan->factorY;
  // The zoom leaves a pixel with no source as it was: where the range reaches
  // past the picture, the result is black, as after Shift and Rotate.
  undo_.Blacken();
  ZelAffine1.Zoom(ZelImage2, ZelImage1, factorX, factorY, centre);
  if (TransformFailed()) return;
  Show(ZelImage1);
  undo_.Record();
}

frmFileLoad& frmMain::FileLoadDialog() {
  if (!file_load_) {
    file_load_ =
        std::make_unique<frmFileLoad>(ui_, *environment_.drives, environment_.programFolder);
  }
  return *file_load_;
}

frmFileSave& frmMain::FileSaveDialog() {
  if (!file_save_) {
    file_save_ =
        std::make_unique<frmFileSave>(ui_, *environment_.drives, environment_.programFolder);
  }
  return *file_save_;
}

frmSelectVideoConfFile& frmMain::VideoConfDialog() {
  if (!video_conf_) {
    video_conf_ = std::make_unique<frmSelectVideoConfFile>(ui_, *environment_.drives,
                                                           environment_.videoConfFolder);
  }
  return *video_conf_;
}

void frmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Resize();
}

void frmMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  Resize();
  // A window manager may report the frame of the new state only afterwards.
  QTimer::singleShot(0, this, [this] { Resize(); });
}

void frmMain::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Resize();
}

void frmMain::closeEvent(QCloseEvent* event) {
  Unload();
  event->accept();
}

namespace {

// The one local file that a drag carries, or an empty path.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  // The path's own bytes: toLocalFile would replace those that are not UTF-8.
  return zel::FromFsName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

}  // namespace

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!ZelROI1->IsSelecting() && !DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void frmMain::dropEvent(QDropEvent* event) {
  const QString path = DroppedFile(event->mimeData());
  if (!path.isEmpty() && OpenFile(path)) event->acceptProposedAction();
}

bool frmMain::OpenFile(const QString& path) {
  // The selection's own event loop holds the picture until it ends.
  if (ZelROI1->IsSelecting()) return false;
  EndLiveView(false);
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // BMP files as Load Image reads them; the others by the formats' reader,
  // which also tells a BMP file by its bytes whatever its name.
  if (QFileInfo(path).suffix().compare(u"bmp", Qt::CaseInsensitive) == 0) {
    LoadImageFile(absolute);
  } else {
    LoadPictureFile(absolute);
  }
  return true;
}

int32_t ReadingFailureCode(zel::ErrorCode code) {
  switch (code) {
    case zel::ErrorCode::kNone:
      return static_cast<int32_t>(ZelFileError::kNone);
    case zel::ErrorCode::kInvalidArgument:
      return static_cast<int32_t>(ZelFileError::kNoFileName);
    case zel::ErrorCode::kUnknownFormat:
      return static_cast<int32_t>(ZelFileError::kNotBmp);
    case zel::ErrorCode::kUnsupported:
      return static_cast<int32_t>(ZelFileError::kUnsupported);
    case zel::ErrorCode::kDamaged:
      return static_cast<int32_t>(ZelFileError::kDamaged);
    case zel::ErrorCode::kTooLarge:
    case zel::ErrorCode::kOutOfMemory:
      return static_cast<int32_t>(ZelFileError::kTooLarge);
    case zel::ErrorCode::kCannotWrite:
      return static_cast<int32_t>(ZelFileError::kCannotWrite);
    case zel::ErrorCode::kNotFound:
    case zel::ErrorCode::kPermissionDenied:
    case zel::ErrorCode::kCannotOpen:
      break;
  }
  return static_cast<int32_t>(ZelFileError::kCannotOpen);
}
