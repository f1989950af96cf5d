/// @file
/// frmSelectVideoConfFile: the start-up dialog that asks which video
/// configuration file the camera is to use, or whether no camera is wanted.
/// One instance serves the whole run; its window is made for the showing and
/// destroyed when it closes.
#pragma once

#include <QString>
#include <memory>

class DialogWindow;
class DriveProvider;
class QWidget;
class UserInterface;

/// The start-up dialog that chooses the video configuration file.
class frmSelectVideoConfFile {
 public:
  /// `ui` shows the dialog's own boxes; `drives` (which must outlive the
  /// dialog) lists the drives; the dialog opens on `confFolder` when that
  /// folder exists, and `confFolder` empty stands for FixedFolder().
  frmSelectVideoConfFile(UserInterface& ui, const DriveProvider& drives,
                         const QString& confFolder = {});
  ~frmSelectVideoConfFile();
  frmSelectVideoConfFile(const frmSelectVideoConfFile&) = delete;
  frmSelectVideoConfFile& operator=(const frmSelectVideoConfFile&) = delete;

  /// The chosen configuration file's full path; empty for no camera. It keeps
  /// the bytes of the names as the folder gave them: zel::ToFsPath gives the
  /// file chosen, zel::DisplayName the form to show.
  QString strVideoConfFilePath() const { return mstrVideoConfFilePath; }
  /// Stores the value as it is; touches no element.
  void SetstrVideoConfFilePath(const QString& strNewVal) { mstrVideoConfFilePath = strNewVal; }

  /// Shows the dialog modally, centred on the screen, through `ui` and
  /// destroys the window when it has closed. True when OK closed it; a close
  /// through the frame returns false and leaves strVideoConfFilePath as it was.
  bool Show(UserInterface& ui, QWidget* parent);

  /// The window while it exists, else null.
  DialogWindow* Window() const;

  /// The fixed configuration folder: c:/IVOL_ZEL/Video_IniFiles on Windows,
  /// /IVOL_ZEL/Video_IniFiles on the root volume elsewhere.
  static QString FixedFolder();

 private:
  struct OpenWindow;

  void Load();
  void chkNotUseCamera_Click();
  void drvConfFile_Change();
  void dirConfFile_Change();
  void cmdOK_Click();

  UserInterface& ui_;
  const DriveProvider& drives_;
  const QString conf_folder_;
  QString mstrVideoConfFilePath;
  // Whether OK closed the latest showing.
  bool chosen_ = false;
  std::unique_ptr<OpenWindow> window_;
};
