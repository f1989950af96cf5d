/// @file
/// What the file open and save dialogs share: the values that outlive the
/// window, the window made at the first touch of its file list or at showing,
/// the load step at the program folder, the linked lists, Cancel, and a close
/// through the frame that counts as Cancel.
#pragma once

#include <QString>
#include <memory>

class DialogWindow;
class DirListBox;
class DriveListBox;
class DriveProvider;
class FileListBox;
class ListLink;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class UserInterface;

/// The base of frmFileLoad and frmFileSave.
class FileDialog {
 public:
  virtual ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  /// The chosen file's full path; empty when nothing was chosen. It keeps the
  /// bytes of the names as the folder gave them: zel::ToFsPath gives the file
  /// chosen, zel::DisplayName the form to show.
  QString strFilePath() const { return mstrFilePath; }

  /// Shows the dialog modally over `parent` through `ui` and destroys the
  /// window when it has closed. A close through the frame counts as Cancel.
  void Show(UserInterface& ui, QWidget* parent);

  /// The window while it exists, else null.
  DialogWindow* Window() const;

 protected:
  /// The elements both windows carry; the save dialog adds txtFilename.
  struct Elements {
    /// The window.
    DialogWindow* window = nullptr;
    /// The drive list.
    DriveListBox* drvFile = nullptr;
    /// The folder list.
    DirListBox* dirFile = nullptr;
    /// The file list.
    FileListBox* filFile = nullptr;
    /// The OK button.
    QPushButton* cmdOK = nullptr;
    /// The Cancel button.
    QPushButton* cmdCancel = nullptr;
    /// The file name box (the save dialog only; else null).
    QLineEdit* txtFilename = nullptr;
  };

  /// `ui` shows the dialog's boxes, `drives` (which must outlive it) lists the drives; the window
  /// opens at `programFolder`.
  FileDialog(UserInterface& ui, const DriveProvider& drives, const QString& programFolder);

  /// The strPattern write: stores the pattern, then sets the file list to it,
  /// which makes the window first when there is none.
  void WritePattern(const QString& pattern);
  /// The window, made (and its load step run) when there is none.
  Elements& EnsureWindow();
  /// The window's elements while it exists, else null.
  Elements* Current() const;

  /// Sets caption, size and frame, adds the dialog's own elements, places all
  /// of them and sets the focus order and the first focus.
  virtual void Build(Elements& elements) = 0;
  /// OK: checks the choice, stores the path and closes, or warns.
  virtual void cmdOK_Click() = 0;

  /// Stores the path and ends the showing.
  void CloseWith(const QString& path);

  /// Names and captions the window and gives it an ordinary sizable frame whose
  /// elements keep their places; the client area is 7020 twips by `heightTwips`.
  static void SetUpWindow(DialogWindow& window, const char* name, const char* caption,
                          int heightTwips);
  /// Adds a label with its caption at the top, so labels of unequal height line up.
  static QLabel* AddLabel(DialogWindow& window, const char* name, const char* caption);

  /// Shows the dialog's own message boxes.
  UserInterface& ui_;
  /// The file list's pattern (strPattern).
  QString mstrPattern;
  /// The chosen path (strFilePath).
  QString mstrFilePath;

 private:
  struct OpenWindow;

  void Initialize();
  void Load();
  void drvFile_Change();
  void dirFile_Change();
  void cmdCancel_Click();

  const DriveProvider& drives_;
  const QString program_folder_;
  std::unique_ptr<OpenWindow> window_;
};
