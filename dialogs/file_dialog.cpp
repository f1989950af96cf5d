/*
 * Runs the life of the window behind a file dialog: it is built on first need, shown modally and
 * destroyed when the showing ends, while the pattern and the chosen path stay in the object.
 * EnsureWindow creates the lists and buttons, has the derived class lay them out through Build,
 * wires the signals and then loads the start folder. A close by button or frame leaves its result
 * in mstrFilePath, empty for no choice.
 */
#include <zel/file_dialog.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/zel_twips.h>

// The widgets are children of the dialog, so the pointers here are borrowed and owner alone
// deletes. The order of the members matters: owner comes first so that it is destroyed last, and
// link comes after the lists it takes by reference.
struct FileDialog::OpenWindow {
  OpenWindow(DialogWindow* dialog, const DriveProvider& drives, UserInterface& ui)
      : owner(dialog),
        drvFile(new DriveListBox(drives, dialog)),
        dirFile(new DirListBox(drives, dialog)),
        filFile(new FileListBox(dialog)),
        link(*drvFile, *dirFile, *filFile, ui, *dialog, FailureBox::kPlain) {
    elements.window = dialog;
    elements.drvFile = drvFile;
    elements.dirFile = dirFile;
    elements.filFile = filFile;
  }

  WindowOwner owner;
  DriveListBox* drvFile;
  DirListBox* dirFile;
  FileListBox* filFile;
  ListLink link;
  Elements elements;
};

FileDialog::FileDialog(UserInterface& ui, const DriveProvider& drives, const QString& programFolder)
    : ui_(ui),
      drives_(drives),
      program_folder_(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                              : programFolder) {
  Initialize();
}

FileDialog::~FileDialog() {
  // Reset first: the handlers see no window while it is being destroyed.
  window_.reset();
}

void FileDialog::Initialize() { mstrPattern = QStringLiteral("*.*"); }

DialogWindow* FileDialog::Window() const { return window_ ? window_->elements.window : nullptr; }

// Null before the window is built and after Show ends. Handlers use this rather than EnsureWindow,
// so a late signal cannot build a new window.
FileDialog::Elements* FileDialog::Current() const { return window_ ? &window_->elements : nullptr; }

// Builds the window if there is none, so a pattern may be set before Show. It is stored first
// because Load reads it, and it outlives the window for later showings.
void FileDialog::WritePattern(const QString& pattern) {
  mstrPattern = pattern;
  EnsureWindow().filFile->SetPattern(mstrPattern);
}

FileDialog::Elements& FileDialog::EnsureWindow() {
  if (window_) return window_->elements;
  auto* const dialog = new DialogWindow();
  window_ = std::make_unique<OpenWindow>(dialog, drives_, ui_);
  Elements& elements = window_->elements;
  elements.drvFile->setObjectName(QStringLiteral("drvFile"));
  elements.dirFile->setObjectName(QStringLiteral("dirFile"));
  elements.filFile->setObjectName(QStringLiteral("filFile"));
  elements.cmdOK = new QPushButton(QStringLiteral("OK"), dialog);
  elements.cmdOK->setObjectName(QStringLiteral("cmdOK"));
  elements.cmdCancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  elements.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  for (QPushButton* const button : {elements.cmdOK, elements.cmdCancel}) {
    // Neither button answers Enter.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  Build(elements);

  // Connected after Build and before Load: the folder changes that Load causes must reach the
  // handlers, or the file list would not follow. With the dialog as context, the connections end
  // with it.
  QObject::connect(elements.drvFile, &DriveListBox::Change, dialog, [this] { drvFile_Change(); });
  QObject::connect(elements.dirFile, &DirListBox::Change, dialog, [this] { dirFile_Change(); });
  QObject::connect(elements.dirFile, &DirListBox::OpenFailed, dialog,
                   [this](int code, const QString& text) {
                     if (window_) window_->link.ReportFailure(code, text);
                   });
  QObject::connect(elements.cmdOK, &QPushButton::clicked, dialog, [this] { cmdOK_Click(); });
  QObject::connect(elements.cmdCancel, &QPushButton::clicked, dialog,
                   [this] { cmdCancel_Click(); });
  QObject::connect(dialog, &DialogWindow::FrameClosed, dialog, [this] { mstrFilePath.clear(); });
  Load();
  return elements;
}

void FileDialog::Load() {
  Elements& elements = window_->elements;
  elements.filFile->SetPattern(mstrPattern);
  // The drive goes before the folder, since a drive change sends the folder list to that drive's
  // root and would undo the path.
  elements.drvFile->SetDrive(program_folder_);
  // No failure handling here: should the program folder not open, the lists
  // stay where the drive change left them.
  elements.dirFile->SetPath(program_folder_);
}

void FileDialog::drvFile_Change() {
  if (window_) window_->link.DriveChange();
}

void FileDialog::dirFile_Change() {
  if (window_) window_->link.FolderChange();
}

void FileDialog::cmdCancel_Click() { CloseWith(QString()); }

// Only ends the showing: the window must outlive the button signal that is still running, so Show
// destroys it later.
void FileDialog::CloseWith(const QString& path) {
  mstrFilePath = path;
  if (window_) window_->elements.window->CloseFromHandler();
}

void FileDialog::Show(UserInterface& ui, QWidget* parent) {
  // The two-argument setParent keeps the window flags from SetUpWindow; the one-argument form
  // would reset them.
  DialogWindow& dialog = *EnsureWindow().window;
  // Modal over the caller's window, and a message of the lists over this one.
  if (dialog.parentWidget() != parent) dialog.setParent(parent, dialog.windowFlags());
  ui.ShowModal(dialog);
  // The window is destroyed when it closes; each showing starts afresh.
  window_.reset();
}

void FileDialog::SetUpWindow(DialogWindow& window, const char* name, const char* caption,
                             int heightTwips) {
  window.setObjectName(QString::fromLatin1(name));
  window.setWindowTitle(QString::fromLatin1(caption));
  window.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  window.resize(zel::TwipsToPixelsX(window, 7020), zel::TwipsToPixelsY(window, heightTwips));
}

QLabel* FileDialog::AddLabel(DialogWindow& window, const char* name, const char* caption) {
  auto* const label = new QLabel(QString::fromLatin1(caption), &window);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}
