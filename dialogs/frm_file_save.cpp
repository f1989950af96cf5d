#include <zel/frm_file_save.h>

#include <QByteArray>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <zel/dialog_window.h>
#include <zel/dir_list_box.h>
#include <zel/drive_list_box.h>
#include <zel/file_list_box.h>
#include <zel/zel_paths.h>

namespace {

bool IsAbsolute(const QString& name) {
#ifdef Q_OS_WIN
  const QString path = QDir::fromNativeSeparators(name);
  return path.startsWith(u'/') ||
         (path.size() >= 3 && path[0].isLetter() && path[1] == u':' && path[2] == u'/');
#else
  return name.startsWith(u'/');
#endif
}

bool StartsAtHome(const QString& name) {
#ifdef Q_OS_WIN
  return name.startsWith(u"~/") || name.startsWith(u"~\\");
#else
  return name.startsWith(u"~/");
#endif
}

// The user's home folder, without a closing "/" (but the root).
QString HomeFolder() {
#ifndef Q_OS_WIN
  // The bytes of $HOME as they are; Qt's own reading would lose those that are no text.
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) return QDir::cleanPath(zel::FromFsName(home));
#endif
  return QDir::homePath();
}

}  // namespace

QString SavePath(const QString& folder, const QString& name, const QString& defaultExtension) {
  QString joined;
  if (StartsAtHome(name)) {
    joined = JoinFolderAndName(HomeFolder(), name.mid(2));
  } else if (IsAbsolute(name)) {
    joined = name;
  } else {
    joined = JoinFolderAndName(folder, name);
  }
  // The folder part counts too: a dot anywhere means the name has its type.
  return joined.contains(u'.') ? joined : joined + u'.' + defaultExtension;
}

frmFileSave::frmFileSave(UserInterface& ui, const DriveProvider& drives,
                         const QString& programFolder)
    : FileDialog(ui, drives, programFolder) {}

void frmFileSave::SetstrPattern(const QString& strPat) { WritePattern(strPat); }

void frmFileSave::Build(Elements& e) {
  DialogWindow& window = *e.window;
  SetUpWindow(window, "frmFileSave", "Save file", 3510);
  picked_shown_.clear();
  picked_name_.clear();
  e.txtFilename = new QLineEdit(&window);
  e.txtFilename->setObjectName(QStringLiteral("txtFilename"));
  QLabel* const label1 = AddLabel(window, "Label1", "Save file");
  QLabel* const label2 = AddLabel(window, "Label2", "Drive");
  QLabel* const label3 = AddLabel(window, "Label3", "Folder");

  PlaceInTwips(*e.cmdCancel, window, 5400, 3060, 1455, 375);
  PlaceInTwips(*e.cmdOK, window, 3840, 3060, 1455, 375);
  PlaceInTwips(*e.filFile, window, 3600, 1080, 3375, 1845);
  PlaceInTwips(*e.dirFile, window, 120, 1080, 3375, 1890);
  PlaceInTwips(*e.drvFile, window, 120, 360, 3375, 315);
  PlaceInTwips(*e.txtFilename, window, 3600, 360, 3375, 330);
  PlaceInTwips(*label1, window, 3600, 120, 1335, 255);
  PlaceInTwips(*label2, window, 120, 120, 735, 255);
  PlaceInTwips(*label3, window, 120, 840, 735, 195);

  QWidget::setTabOrder(e.cmdCancel, e.cmdOK);
  QWidget::setTabOrder(e.cmdOK, e.filFile);
  QWidget::setTabOrder(e.filFile, e.dirFile);
  QWidget::setTabOrder(e.dirFile, e.drvFile);
  QWidget::setTabOrder(e.drvFile, e.txtFilename);
  e.cmdCancel->setFocus();

  QObject::connect(e.filFile, &FileListBox::Click, &window, [this] { filFile_Click(); });
}

void frmFileSave::filFile_Click() {
  const Elements* const e = Current();
  if (e == nullptr) return;
  // The box shows the name as the list does; OK takes the entry's own bytes
  // for as long as the text is left as it was put there.
  picked_shown_ = e->filFile->ShownName();
  picked_name_ = e->filFile->FileName();
  e->txtFilename->setText(picked_shown_);
}

void frmFileSave::cmdOK_Click() {
  const Elements* const e = Current();
  if (e == nullptr) return;
  // Only the empty text is no name; spaces are a name.
  if (e->txtFilename->text().isEmpty()) {
    ui_.ShowMessage(e->window, QStringLiteral("Please input a file name."), QStringLiteral("Error"),
                    MessageIcon::kWarning);
    return;
  }
  const QString text = e->txtFilename->text();
  const QString name =
      !picked_shown_.isNull() && text == picked_shown_ ? picked_name_ : zel::TypedName(text);
  CloseWith(SavePath(e->dirFile->Path(), name, mstrDefaultExtension));
}
