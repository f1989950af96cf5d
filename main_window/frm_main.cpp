#include <zel/frm_main.h>

#include <QAction>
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
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <zel/drive_provider.h>
#include <zel/frm_file_load.h>
#include <zel/frm_file_save.h>
#include <zel/frm_select_video_conf_file.h>
#include <zel/number_readers.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_paths.h>
#include <zel/zel_roi.h>
#include <zel/zel_twips.h>
#include <zel/zel_ui_font.h>
#include <zel/zel_user_interface.h>

#include "window_frame.h"

namespace {

const char kCaption[] = "ZelSample - Expansion, Reduction, And Movement";
const char kPictureFileOnly[] = "It becomes use of only a picture file.";

// Pictures from this size on get a busy cursor while a command runs.
constexpr int64_t kBusyCursorPixels = int64_t{1} << 20;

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

// Copies the left half of the picture into the right half (`across`), then the
// top half into the bottom half (`down`); a halved dimension must be even. With
// `down` only the top half's rows are copied across.
void RepeatHalves(ZelImage& image, bool across, bool down) {
  const int32_t rows = down ? image.Height() / 2 : image.Height();
  if (across) {
    const auto half = static_cast<std::size_t>(image.Width() / 2) * image.Channels();
    for (int32_t y = 0; y < rows; ++y) std::memcpy(image.Row(y) + half, image.Row(y), half);
  }
  if (down) {
    std::memcpy(image.Row(rows), image.Row(0), static_cast<std::size_t>(image.Stride()) * rows);
  }
}

// Shows the busy cursor while a command on a large picture runs.
class BusyCursor {
 public:
  explicit BusyCursor(bool large) : active_(large) {
    if (active_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  explicit BusyCursor(const ZelImage& image)
      : BusyCursor(int64_t{image.Width()} * image.Height() >= kBusyCursorPixels) {}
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
     "Takes a frame from the camera"},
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

// True when both images hold the same picture: size, format and every byte.
bool SamePicture(const ZelImage& a, const ZelImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth() ||
      a.ColorMode() != b.ColorMode() || a.Stride() != b.Stride()) {
    return false;
  }
  return a.ByteSize() == 0 || std::memcmp(a.Data(), b.Data(), a.ByteSize()) == 0;
}

}  // namespace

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
  if (!words.isEmpty()) {
    if (reason.endsWith(u'.')) reason.chop(1);
    reason += QStringLiteral(": ") + words;
  }
  return file + u'\n' + reason;
}

frmMain::frmMain(const frmMainEnvironment& environment, QWidget* parent)
    : QWidget(parent), environment_(environment), ui_(*environment.ui) {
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
}

void frmMain::RunCommand(void (frmMain::*handler)()) {
  // A failure no component reports as a code (in practice, memory running out
  // for a very large picture) ends the command with a message instead of the
  // program.
  QString reason;
  try {
    (this->*handler)();
    return;
  } catch (const std::bad_alloc&) {
    reason = QStringLiteral("There is not enough memory for this command.");
  } catch (const std::exception& error) {
    reason = QStringLiteral("The command could not be completed: %1.")
                 .arg(QString::fromLocal8Bit(error.what()));
  }
  // What the command changed before it failed can still be undone.
  RecordUndo();
  ui_.ShowMessage(this, reason, QString(), MessageIcon::kWarning);
}

void frmMain::Load() {
  mblnVideoOpened = false;
  cmdGrab->setEnabled(false);
  cmdGrab->setToolTip(ButtonTip(
      QStringLiteral("Grab is not available: no camera was opened at start-up"), *cmdGrab));
  ContinueOnError([&] { StartCamera(); });
  ContinueOnError([&] { ZelDisplayEx1->Initialize(); });
  ContinueOnError([&] { ZelDisplayEx1->ShowImage(ZelImage1); });
}

void frmMain::StartCamera() {
  frmSelectVideoConfFile& dialog = VideoConfDialog();
  ContinueOnError([&] { dialog.Show(ui_, nullptr); });
  mstrVideoConfPath = dialog.strVideoConfFilePath();
  if (mstrVideoConfPath.isEmpty()) return;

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
               QStringLiteral("the camera did not open at start-up"), code);
    return;
  }
  {
    const BusyCursor busy(true);
    // The camera settles before its first frame.
    QThread::msleep(350);
    ContinueOnError([&] { ZelVideo1.PrepareImage(ZelImage1); });
    ContinueOnError([&] { ZelVideo1.Capture(ZelImage1); });
    ContinueOnError([&] { ZelVideo1.GetLastError(code); });
  }
  if (code != 0) {
    WarnCamera(QStringLiteral("Taking in of video went wrong."),
               QStringLiteral("the camera gave no first frame at start-up"), code);
    return;
  }
  mblnVideoOpened = true;
  cmdGrab->setEnabled(true);
  cmdGrab->setToolTip(ButtonTip(QString::fromLatin1(kButtons[0].tip), *cmdGrab));
}

void frmMain::WarnCamera(const QString& text, const QString& failure, int32_t code) {
  QString details;
  ContinueOnError([&] {
    details = CameraFailureDetails(mstrVideoConfPath, code, ZelVideo1.LastErrorDetail());
  });
  cmdGrab->setToolTip(ButtonTip(QStringLiteral("Grab is not available: ") + failure +
                                    QStringLiteral(". ") +
                                    details.section(u'\n', 1, -1).simplified(),
                                *cmdGrab));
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
  if (mblnVideoOpened) ZelVideo1.Close();
}

void frmMain::Show(const ZelImage& image) { ZelDisplayEx1->ShowImage(image); }

void frmMain::cmdGrab_Click() {
  KeepForUndo();
  ZelVideo1.PrepareImage(ZelImage1);
  ZelVideo1.Capture(ZelImage1);
  Show(ZelImage1);
  RecordUndo();
}

void frmMain::KeepForUndo() {
  undo_before_.reset();
  if (!undo_.Enabled()) return;
  try {
    undo_before_ = undo_.TakeSpare();
    if (undo_before_) {
      ZelImage1.CopyTo(*undo_before_);
    } else {
      undo_before_.emplace(ZelImage1);
    }
  } catch (const std::bad_alloc&) {
    // No room for the copy: the command runs without it, and older steps
    // cannot be reached past it.
    undo_before_.reset();
    undo_.Clear();
  }
}

void frmMain::CopyToWorkingImage(const ZelImage& result) {
  if (!undo_.Enabled() || SamePicture(result, ZelImage1)) {
    result.CopyTo(ZelImage1);
    return;
  }
  // The replaced picture becomes the undo step as it stands; the result goes
  // into the buffer of a dropped step, or a new one.
  ZelImage before = std::move(ZelImage1);
  try {
    std::optional<ZelImage> spare = undo_.TakeSpare();
    if (spare) ZelImage1 = std::move(*spare);
    result.CopyTo(ZelImage1);
  } catch (const std::bad_alloc&) {
    // No room for a second picture: the copy goes over the old one, which
    // cannot be undone then.
    ZelImage1 = std::move(before);
    undo_.Clear();
    result.CopyTo(ZelImage1);
    return;
  }
  try {
    undo_.Push(std::move(before));
  } catch (const std::bad_alloc&) {
    undo_.Clear();
  }
}

void frmMain::ClearWorkingImage() {
  undo_before_.reset();
  if (undo_.Enabled()) {
    // The old picture is kept as it stands, and the working image takes the
    // buffer of a dropped step, or a new one, of the same size and format.
    ZelImage before = std::move(ZelImage1);
    try {
      std::optional<ZelImage> spare = undo_.TakeSpare();
      if (spare) ZelImage1 = std::move(*spare);
      if (ZelImage1.Reset(before.Width(), before.Height(), before.ColorMode())) {
        ZelImage1.SetBitDepth(before.BitDepth());
        undo_before_.emplace(std::move(before));
      } else {
        ZelImage1 = std::move(before);
      }
    } catch (const std::bad_alloc&) {
      ZelImage1 = std::move(before);
      undo_.Clear();
    }
  }
  ZelImage1.Fill(0);
}

void frmMain::RecordUndo() {
  if (!undo_before_) return;
  ZelImage before = std::move(*undo_before_);
  undo_before_.reset();
  try {
    if (SamePicture(before, ZelImage1)) {
      undo_.GiveSpare(std::move(before));
    } else {
      undo_.Push(std::move(before));
    }
  } catch (const std::bad_alloc&) {
    undo_.Clear();
  }
}

void frmMain::Undo() {
  if (ZelROI1->IsSelecting() || !undo_.Undo(ZelImage1)) return;
  Show(ZelImage1);
}

void frmMain::Redo() {
  if (ZelROI1->IsSelecting() || !undo_.Redo(ZelImage1)) return;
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
  KeepForUndo();
  int32_t code = 0;
  ContinueOnError([&] { ZelFileAccess1.SetFileName(zel::ToFsPath(path)); });
  ContinueOnError([&] {
    const BusyCursor busy(QFileInfo(path).size() >= kBusyCursorPixels);
    ZelFileAccess1.LoadImage(ZelImage1);
  });
  ContinueOnError([&] { ZelFileAccess1.GetLastError(code); });
  if (code != 0) {
    ui_.ShowDetailedMessage(
        this, QStringLiteral("Reading went wrong(ErrCode=") + QString::number(code) + u')',
        QStringLiteral("Reading failure"), MessageIcon::kWarning,
        QDir::toNativeSeparators(zel::DisplayName(path)) + u'\n' +
            QString::fromStdString(ZelFileAccess1.LastErrorDetail()));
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
  RecordUndo();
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
  CopyToWorkingImage(ZelImage2);
  Show(ZelImage1);
}

void frmMain::cmdReduction_Click() {
  const BusyCursor busy(ZelImage1);
  ZelPoint centre;
  const int32_t width = ZelImage1.Width();
  const int32_t height = ZelImage1.Height();
  // Four half-size copies, side by side, fill the frame 2 x 2; the passes write
  // disjoint pixels that together cover it. A pass about (W/2, 0) gives the
  // destination pixel x the source position 2 x - W, so for an even W it writes
  // the pixels [W/2, W) exactly as the pass about (0, 0) writes [0, W/2): those
  // passes are left out and their pixels copied (likewise down an even H). An
  // odd size puts the second half on the odd source positions, which take their
  // own passes; so do an empty source and a scratch image the passes left in
  // another size or format.
  const bool repeatAcross = width > 0 && height > 0 && width % 2 == 0;
  const bool repeatDown = width > 0 && height > 0 && height % 2 == 0;
  const int passes[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const auto zoom = [&](const int* pass) {
    centre.X = pass[0] * (width / 2.0);
    centre.Y = pass[1] * (height / 2.0);
    ZelAffine1.Zoom(ZelImage1, ZelImage2, 0.5, 0.5, centre);
  };
  const auto repeated = [&](const int* pass) {
    return (pass[0] == 1 && repeatAcross) || (pass[1] == 1 && repeatDown);
  };
  for (const auto& pass : passes) {
    if (!repeated(pass)) zoom(pass);
  }
  if ((repeatAcross || repeatDown) && ZelImage2.Width() == width && ZelImage2.Height() == height &&
      ZelImage2.ColorMode() == ZelImage1.ColorMode()) {
    RepeatHalves(ZelImage2, repeatAcross, repeatDown);
  } else {
    for (const auto& pass : passes) {
      if (repeated(pass)) zoom(pass);
    }
  }
  CopyToWorkingImage(ZelImage2);
  Show(ZelImage1);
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
  CopyToWorkingImage(ZelImage2);
  Show(ZelImage1);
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
  CopyToWorkingImage(ZelImage2);
  Show(ZelImage2);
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
  ZelPoint centre;
  centre.X = 0;
  centre.Y = 0;
  double factorX = plan->factorX;
  double factorY = plan->factorY;
  // The zoom leaves a pixel with no source as it was: where the range reaches
  // past the picture, the result is black, as after Shift and Rotate.
  ClearWorkingImage();
  ZelAffine1.Zoom(ZelImage2, ZelImage1, factorX, factorY, centre);
  Show(ZelImage1);
  RecordUndo();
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

// The one local BMP file that a drag carries, or an empty path.
QString DroppedBmp(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  return QFileInfo(path).suffix().compare(u"bmp", Qt::CaseInsensitive) == 0 ? path : QString();
}

}  // namespace

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (!ZelROI1->IsSelecting() && !DroppedBmp(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void frmMain::dropEvent(QDropEvent* event) {
  const QString path = DroppedBmp(event->mimeData());
  if (!path.isEmpty() && OpenFile(path)) event->acceptProposedAction();
}

bool frmMain::OpenFile(const QString& path) {
  // The selection's own event loop holds the picture until it ends.
  if (ZelROI1->IsSelecting()) return false;
  LoadImageFile(QFileInfo(path).absoluteFilePath());
  return true;
}
