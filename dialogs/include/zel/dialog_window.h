/// @file
/// What the three dialogs share: the window with its font and frame handling,
/// the two handlers that keep the drive, folder and file lists in step, and
/// the placing of elements in twips.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QString>

#include <zel/zel_user_interface.h>

class DirListBox;
class DriveListBox;
class FileListBox;
class WindowFrame;

/// A dialog's window: "MS Sans Serif" 8.25 pt (or the system's stand-in),
/// neither an Enter nor an Escape button, and a signal for a close through
/// the frame (close box, system menu, close key) or any other rejection by the
/// toolkit, told apart from a close by the dialog's own handlers.
class DialogWindow : public QDialog {
  Q_OBJECT

 public:
  /// A dialog window over `parent`, in the dialogs' font.
  explicit DialogWindow(QWidget* parent = nullptr);

  /// Ends the showing from one of the dialog's own handlers.
  void CloseFromHandler();
  /// Opens centred on `screen` (whoever the parent), frame included: centred
  /// again when the window manager has framed it, unless it has been moved
  /// since.
  void CentreOnScreen(const QScreen* screen);
  /// Every close that is not the dialog's own ends here; it raises FrameClosed.
  void reject() override;

 signals:
  /// The window was closed through its frame or rejected by the toolkit.
  void FrameClosed();

 protected:
  /// The cancel key (Escape) closes nothing: the dialogs have no Escape button.
  void keyPressEvent(QKeyEvent* event) override;
  /// Centres the window on the screen given by CentreOnScreen, if any.
  void showEvent(QShowEvent* event) override;

 private:
  void MoveToCentre();

  bool closing_from_handler_ = false;
  QPointer<const QScreen> centre_on_;
  WindowFrame* frame_ = nullptr;  ///< made with the first CentreOnScreen
  QPoint placed_at_;              ///< where the last centring put the client area
};

/// Owns a dialog's window, which may be given a Qt parent while it lives:
/// deletes it at the end unless the parent already has.
class WindowOwner {
 public:
  /// Takes ownership of `window`.
  explicit WindowOwner(DialogWindow* window) : window_(window) {}
  ~WindowOwner() { delete window_.data(); }
  WindowOwner(const WindowOwner&) = delete;
  WindowOwner& operator=(const WindowOwner&) = delete;
  /// The window, or null once it has been deleted.
  DialogWindow* get() const { return window_.data(); }

 private:
  QPointer<DialogWindow> window_;
};

/// Places `element` on `window` at a rectangle given in twips.
void PlaceInTwips(QWidget& element, const QWidget& window, int left, int top, int width,
                  int height);

/// How a dialog shows a drive that cannot be opened.
enum class FailureBox {
  kPlain,    ///< no icon, no title of its own (the application's title)
  kWarning,  ///< exclamation icon, titled "Error"
};

/// The drive list and folder list handlers that every dialog runs: a new drive
/// sends the folder list to its root, a new folder sends the file list there.
/// A drive that does not open is reported as "N : text" and the drive list is
/// set back to the drive of the folder still open, which runs the handler once
/// more for that drive; should that fail too, the second message ends it, as
/// the drive list then already shows that drive.
class ListLink {
 public:
  /// Links the three lists; messages go through `ui` over `window` as `box` says.
  ListLink(DriveListBox& drive, DirListBox& folder, FileListBox& files, UserInterface& ui,
           QWidget& window, FailureBox box);

  /// Drive list Change.
  void DriveChange();
  /// Folder list Change.
  void FolderChange();
  /// Tells the user that a drive or folder could not be opened.
  void ReportFailure(int code, const QString& text);

 private:
  DriveListBox& drive_;
  DirListBox& folder_;
  FileListBox& files_;
  UserInterface& ui_;
  QWidget& window_;
  const FailureBox box_;
};
