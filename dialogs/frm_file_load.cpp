/*
 * Lays out a dialog for picking a file and turns the selected row into a full path. Build arranges
 * the widgets it is handed and links a double click in the file list to cmdOK_Click, which either
 * warns and stays open or closes with the path.
 */
#include <zel/frm_file_load.h>

#include <QLabel>
#include <QPushButton>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>

frmFileLoad::frmFileLoad(UserInterface& ui, const DriveProvider& drives,
                         const QString& programFolder)
    : FileDialog(ui, drives, programFolder) {}

void frmFileLoad::SetstrPattern(const QString& strPattern) { WritePattern(strPattern); }

// The widgets in e must already exist; only the labels are made here. The double-click connection
// ends with the window, its context object.
void frmFileLoad::Build(Elements& e) {
  DialogWindow& window = *e.window;
  SetUpWindow(window, "frmFileLoad", "Load file", 3495);
  QLabel* const label1 = AddLabel(window, "Label1", "File");
  QLabel* const label2 = AddLabel(window, "Label2", "Drive");
  QLabel* const label3 = AddLabel(window, "Label3", "Folder");

  PlaceInTwips(*e.drvFile, window, 120, 360, 3375, 315);
  PlaceInTwips(*e.dirFile, window, 120, 1080, 3375, 1890);
  PlaceInTwips(*e.filFile, window, 3600, 1080, 3375, 1845);
  PlaceInTwips(*e.cmdOK, window, 3960, 3060, 1455, 375);
  PlaceInTwips(*e.cmdCancel, window, 5520, 3060, 1455, 375);
  PlaceInTwips(*label2, window, 120, 120, 735, 255);
  PlaceInTwips(*label3, window, 120, 840, 735, 195);
  PlaceInTwips(*label1, window, 3600, 840, 735, 255);

  // Each call puts its second widget right after its first, so the pairs must follow the chain's
  // order.
  QWidget::setTabOrder(e.drvFile, e.dirFile);
  QWidget::setTabOrder(e.dirFile, e.filFile);
  QWidget::setTabOrder(e.filFile, e.cmdOK);
  QWidget::setTabOrder(e.cmdOK, e.cmdCancel);
  e.drvFile->setFocus();

  // A double click on a file chooses it, as OK does.
  QObject::connect(e.filFile, &FileListBox::DblClick, &window, [this] { cmdOK_Click(); });
}

void frmFileLoad::cmdOK_Click() {
  const Elements* const e = Current();
  if (e == nullptr) return;
  // Without a selection FileName() is empty, so the join below would name no file.
  if (e->filFile->ListIndex() == -1) {
    ui_.ShowMessage(e->window, QStringLiteral("The file is not chosen."), QStringLiteral("Error"),
                    MessageIcon::kWarning);
    return;
  }
  // FileName() returns the name as read from the folder, not the row's display text, which may
  // differ.
  CloseWith(JoinFolderAndName(e->filFile->Path(), e->filFile->FileName()));
}
