/// @file
/// frmFileSave: the modal dialog that returns the path of a file to write,
/// named in txtFilename (typed, or copied there by selecting a file) inside
/// the folder open in its folder list, with a default extension added when
/// the path holds no dot. One instance serves the whole run; its window is
/// made for each showing (or when the file list is first touched) and
/// destroyed when it closes.
#pragma once

#include <QString>

#include <zel/file_dialog.h>

/// The dialog that chooses a file to save to.
class frmFileSave final : public FileDialog {
 public:
  /// `ui` shows the dialog's own boxes; `drives` (which must outlive the
  /// dialog) lists the drives; the dialog opens at `programFolder`, or at the
  /// folder of the running program when it is empty.
  frmFileSave(UserInterface& ui, const DriveProvider& drives, const QString& programFolder = {});

  /// Stores the extension (without its dot); touches no element, so it makes
  /// no window.
  void SetstrDefaultExtension(const QString& strExt) { mstrDefaultExtension = strExt; }
  /// Stores the pattern and sets the file list to it; makes the window first
  /// when there is none, so that its load step already uses the new pattern.
  void SetstrPattern(const QString& strPat);

  // Inherited: QString strFilePath() const; void Show(UserInterface&, QWidget*);
  // DialogWindow* Window() const.

 private:
  void Build(Elements& elements) override;
  void cmdOK_Click() override;
  void filFile_Click();

  QString mstrDefaultExtension;
  /// The name of the file last clicked in this window, as the list shows it
  /// (null when none) and as the folder gave it.
  QString picked_shown_;
  QString picked_name_;
};

/// The save dialog's path: `name` joined to `folder`, or taken as it is when
/// it is an absolute path, or joined to the user's home folder when it starts
/// with "~/" ($HOME on Unix); then "." and the default extension when the whole path holds no
/// dot.
QString SavePath(const QString& folder, const QString& name, const QString& defaultExtension);
