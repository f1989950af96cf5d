/*
 * Runs one modal showing of a dialog that picks an .ini file or records that no camera is wanted.
 * Show builds the window, wires the signals, loads the starting folder and blocks in ShowModal; a
 * drive change then moves the folder list, and a folder change moves the file list. OK writes the
 * path and sets chosen_, the flag that Show returns once the window is gone. The signal handlers
 * test window_ before touching an element, since it is null outside a showing.
 */
#include <zel/frm_select_video_conf_file.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <system_error>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/zel_paths.h>
#include <zel/zel_twips.h>

// Holds what lives only as long as one showing. The elements are raw pointers because the dialog
// is their Qt parent and deletes them. Members are destroyed in reverse order, so link, which
// refers to the lists, goes before owner deletes the dialog.
struct frmSelectVideoConfFile::OpenWindow {
  OpenWindow(DialogWindow* dialog, const DriveProvider& drives, UserInterface& ui)
      : owner(dialog),
        window(*dialog),
        drvConfFile(new DriveListBox(drives, dialog)),
        dirConfFile(new DirListBox(drives, dialog)),
        filConfFile(new FileListBox(dialog)),
        cmdOK(new QPushButton(QStringLiteral("OK"), dialog)),
        Label1(new QLabel(
            QStringLiteral("Please select the video configuration file - TAMO/QBR01/QBR02."),
            dialog)),
        Label2(new QLabel(QStringLiteral("(One maker's capture board is not supported.)"), dialog)),
        chkNotUseCamera(new QCheckBox(
            QStringLiteral("Camera input is not required.(Will read directly from file)"), dialog)),
        link(*drvConfFile, *dirConfFile, *filConfFile, ui, *dialog, FailureBox::kWarning) {}

  WindowOwner owner;
  DialogWindow& window;
  DriveListBox* drvConfFile;
  DirListBox* dirConfFile;
  FileListBox* filConfFile;
  QPushButton* cmdOK;
  QLabel* Label1;
  QLabel* Label2;
  QCheckBox* chkNotUseCamera;
  ListLink link;
};

frmSelectVideoConfFile::frmSelectVideoConfFile(UserInterface& ui, const DriveProvider& drives,
                                               const QString& confFolder)
    : ui_(ui), drives_(drives), conf_folder_(confFolder.isEmpty() ? FixedFolder() : confFolder) {}

frmSelectVideoConfFile::~frmSelectVideoConfFile() {
  // Reset first: the handlers see no window while it is being destroyed.
  window_.reset();
}

QString frmSelectVideoConfFile::FixedFolder() {
#ifdef Q_OS_WIN
  return QStringLiteral("c:/IVOL_ZEL/Video_IniFiles");
#else
  return QStringLiteral("/IVOL_ZEL/Video_IniFiles");
#endif
}

DialogWindow* frmSelectVideoConfFile::Window() const {
  return window_ ? &window_->window : nullptr;
}

// The ui passed here runs the modal loop, while the message boxes go through ui_ from the
// constructor.
bool frmSelectVideoConfFile::Show(UserInterface& ui, QWidget* parent) {
  auto* const dialog = new DialogWindow(parent);
  window_ = std::make_unique<OpenWindow>(dialog, drives_, ui_);
  OpenWindow& w = *window_;
  dialog->setObjectName(QStringLiteral("frmSelectVideoConfFile"));
  dialog->setWindowTitle(QStringLiteral("Selection Of The Video Configuration"));
  // A fixed single frame with a close box only.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
  // At 15 twips to the pixel (96 dpi), 8070 by 5400 twips comes to 538 by 360 pixels.
  dialog->setFixedSize(zel::TwipsToPixelsX(*dialog, 8070), zel::TwipsToPixelsY(*dialog, 5400));

  w.drvConfFile->setObjectName(QStringLiteral("drvConfFile"));
  w.dirConfFile->setObjectName(QStringLiteral("dirConfFile"));
  w.filConfFile->setObjectName(QStringLiteral("filConfFile"));
  w.cmdOK->setObjectName(QStringLiteral("cmdOK"));
  w.Label1->setObjectName(QStringLiteral("Label1"));
  w.Label2->setObjectName(QStringLiteral("Label2"));
  w.chkNotUseCamera->setObjectName(QStringLiteral("chkNotUseCamera"));
  w.Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  w.Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // OK answers no Enter key.
  w.cmdOK->setAutoDefault(false);
  w.cmdOK->setDefault(false);

  // The numbers are left, top, width and height. The file list and the OK button share a right
  // edge: 4080 + 3855 = 5880 + 2055 = 7935.
  PlaceInTwips(*w.drvConfFile, *dialog, 120, 960, 3855, 315);
  PlaceInTwips(*w.dirConfFile, *dialog, 120, 1320, 3855, 3240);
  PlaceInTwips(*w.filConfFile, *dialog, 4080, 1320, 3855, 3210);
  PlaceInTwips(*w.cmdOK, *dialog, 5880, 4800, 2055, 375);
  PlaceInTwips(*w.Label1, *dialog, 240, 120, 6015, 255);
  PlaceInTwips(*w.Label2, *dialog, 240, 480, 4575, 255);
  PlaceInTwips(*w.chkNotUseCamera, *dialog, 240, 4800, 5055, 375);

  QWidget::setTabOrder(w.drvConfFile, w.dirConfFile);
  QWidget::setTabOrder(w.dirConfFile, w.filConfFile);
  QWidget::setTabOrder(w.filConfFile, w.cmdOK);
  QWidget::setTabOrder(w.cmdOK, w.chkNotUseCamera);
  w.drvConfFile->setFocus();

  // The dialog is the context object of each connection, so the lambdas are disconnected when it
  // is destroyed.
  QObject::connect(w.drvConfFile, &DriveListBox::Change, dialog, [this] { drvConfFile_Change(); });
  QObject::connect(w.dirConfFile, &DirListBox::Change, dialog, [this] { dirConfFile_Change(); });
  QObject::connect(w.dirConfFile, &DirListBox::OpenFailed, dialog,
                   [this](int code, const QString& text) {
                     if (window_) window_->link.ReportFailure(code, text);
                   });
  QObject::connect(w.chkNotUseCamera, &QCheckBox::toggled, dialog,
                   [this] { chkNotUseCamera_Click(); });
  QObject::connect(w.cmdOK, &QPushButton::clicked, dialog, [this] { cmdOK_Click(); });
  // Must follow the connections: the Change signals raised while loading are what bring the other
  // lists along.
  Load();

  // Centred on the screen, whoever the parent.
  dialog->CentreOnScreen(parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen());
  // Clears the result of an earlier showing, so a close through the frame returns false.
  chosen_ = false;
  ui.ShowModal(*dialog);
  // The window is destroyed when it closes.
  window_.reset();
  return chosen_;
}

void frmSelectVideoConfFile::Load() {
  OpenWindow& w = *window_;
  std::error_code error;
  // The error_code overload does not throw; on a missing or unreadable folder the lists stay where
  // they started.
  if (std::filesystem::is_directory(zel::ToFsPath(conf_folder_), error)) {
    // The drive goes first because its Change sends the folder list to the drive's root, for
    // example c:/, and SetPath then goes down to the configured folder. In the reverse order a
    // drive change would undo the folder.
    w.drvConfFile->SetDrive(conf_folder_);
    w.dirConfFile->SetPath(conf_folder_);
  }
  // Outside the condition, so the filter also applies when the configured folder does not exist.
  w.filConfFile->SetPattern(QStringLiteral("*.ini"));
}

void frmSelectVideoConfFile::chkNotUseCamera_Click() {
  if (!window_) return;
  OpenWindow& w = *window_;
  const bool enabled = !w.chkNotUseCamera->isChecked();
  w.drvConfFile->setEnabled(enabled);
  w.dirConfFile->setEnabled(enabled);
  w.filConfFile->setEnabled(enabled);
}

void frmSelectVideoConfFile::drvConfFile_Change() {
  if (window_) window_->link.DriveChange();
}

void frmSelectVideoConfFile::dirConfFile_Change() {
  if (window_) window_->link.FolderChange();
}

void frmSelectVideoConfFile::cmdOK_Click() {
  if (!window_) return;
  OpenWindow& w = *window_;
  // The check box is tested first, so a file still selected in the disabled list is ignored and
  // the path becomes empty.
  if (w.chkNotUseCamera->isChecked()) {
    mstrVideoConfFilePath.clear();
  } else if (w.filConfFile->ListIndex() == -1) {
    // The dialog stays open for another try, with the stored path and chosen_ untouched.
    ui_.ShowMessage(&w.window, QStringLiteral("The video setting file is not chosen."),
                    QStringLiteral("Error"), MessageIcon::kWarning);
    return;
  } else {
    // The join adds a "/" only where needed: "c:/" and "a.ini" give "c:/a.ini".
    mstrVideoConfFilePath = JoinFolderAndName(w.filConfFile->Path(), w.filConfFile->FileName());
  }
  // Show reads this after the modal loop ends, so it is set before the close.
  chosen_ = true;
  w.window.CloseFromHandler();
}
