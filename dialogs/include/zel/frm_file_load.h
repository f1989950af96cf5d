/// @file
/// frmFileLoad: the modal dialog that returns the path of a file to read,
/// selected in its file list. One instance serves the whole run; its window is
/// made for each showing (or when the file list is first touched) and
/// destroyed when it closes.
#pragma once

#include <QString>

#include <zel/file_dialog.h>

/// The dialog that chooses a file to load.
class frmFileLoad final : public FileDialog {
 public:
  /// `ui` shows the dialog's own boxes; `drives` (which must outlive the
  /// dialog) lists the drives; the dialog opens at `programFolder`, or at the
  /// folder of the running program when it is empty.
  frmFileLoad(UserInterface& ui, const DriveProvider& drives, const QString& programFolder = {});

  /// Stores the pattern and sets the file list to it; makes the window first
  /// when there is none, so that its load step already uses the new pattern.
  void SetstrPattern(const QString& strPattern);

  // Inherited: QString strFilePath() const; void Show(UserInterface&, QWidget*);
  // DialogWindow* Window() const.

 private:
  void Build(Elements& elements) override;
  void cmdOK_Click() override;
};
