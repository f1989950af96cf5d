#include <zel/dir_list_box.h>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include <zel/zel_paths.h>

#include "folder_listing.h"
#include "list_delegate.h"

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

}  // namespace

DirListBox::DirListBox(const DriveProvider& drives, QWidget* parent)
    : QListWidget(parent), provider_(drives), drives_(drives.Drives()) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  FittingDelegate::Install(*this, Qt::ElideRight, kLevelRole);
  // The process's current folder; should it be gone, its drive's root.
  const QString current = CurrentFolderPath();
  if (SetPath(current) != 0) {
    const int drive = DriveIndexOf(drives_, current);
    if (drive < 0 || SetPath(drives_[drive].root) != 0) {
      path_ = Normalized(current);
      Fill();
    }
  }
}

QString DirListBox::Normalized(const QString& path) const {
#ifdef Q_OS_WIN
  const QString given = QDir::fromNativeSeparators(path);
#else
  const QString& given = path;
#endif
  if (given.isEmpty()) return QString();
  // Joined as text, so that bytes of the names that are no text stay.
  QString clean = QDir::cleanPath(
      QDir::isRelativePath(given) ? JoinFolderAndName(CurrentFolderPath(), given) : given);
  // A drive's root always ends in "/", even where its mount point does not.
  const int drive = DriveIndexOf(drives_, clean);
  if (drive >= 0 && drives_[drive].root.compare(clean + u'/', PathCase()) == 0) {
    clean = drives_[drive].root;
  }
  return clean;
}

int DirListBox::SetPath(const QString& path, QString* errorText) {
  const QString target = Normalized(path);
  QString text;
  int code = 0;
  const int drive = DriveIndexOf(drives_, target);
  if (drive >= 0) code = provider_.Open(drives_[drive].root, &text);
  if (code == 0) code = OpenFolder(target, &text);
  if (code != 0) {
    if (errorText != nullptr) *errorText = text;
    return code;
  }
  // The comparison has to come before path_ is overwritten. Setting the same folder again rereads
  // its rows but emits nothing, and Change comes last so that its handlers find the new path and
  // rows in place.
  const bool changed = target.compare(path_, PathCase()) != 0;
  path_ = target;
  Fill();
  if (changed) emit Change();
  return 0;
}

QString DirListBox::FolderAt(int row) const {
  const QListWidgetItem* const entry = item(row);
  return entry != nullptr ? entry->data(kPathRole).toString() : QString();
}

void DirListBox::Fill() {
  clear();
  // The open folder and the folders above it, from the top.
  QStringList chain;
  for (QString folder = QDir::cleanPath(path_); !folder.isEmpty();) {
    chain.prepend(folder);
    const QString parent = QFileInfo(folder).path();
    if (parent == folder || parent == u'.') break;
    folder = parent;
  }
  const QIcon openIcon = ListIcon(*this, QStyle::SP_DirOpenIcon);
  const QIcon closedIcon = ListIcon(*this, QStyle::SP_DirClosedIcon);
  int level = 0;
  for (const QString& folder : chain) {
    const QString name = level == 0 ? folder : QFileInfo(folder).fileName();
    auto* const entry = new QListWidgetItem(openIcon, zel::DisplayName(name), this);
    entry->setData(kPathRole, folder);
    entry->setData(kLevelRole, level++);
    entry->setToolTip(zel::DisplayName(folder));
  }
  open_row_ = count() - 1;
  // The folders inside it (and links to folders); hidden ones are left out
  // as a file manager does.
  QStringList children = ReadFolder(path_, EntryKind::kFolder);
  SortForListing(children);
  for (const QString& child : children) {
    // Made whole before the list takes it, so adding costs one notification.
    const QString path = JoinFolderAndName(path_, child);
    auto* const entry = new QListWidgetItem(closedIcon, zel::DisplayName(child));
    entry->setData(kPathRole, path);
    entry->setData(kLevelRole, level);
    entry->setToolTip(zel::DisplayName(path));
    addItem(entry);
  }
  if (open_row_ >= 0) {
    setCurrentRow(open_row_);
    scrollToItem(item(open_row_));
  }
}

void DirListBox::OpenRow(int row) {
  // This is a copy, because SetPath clears the list and deletes the item that held the path.
  // Without a current row it is empty and nothing opens.
  const QString folder = FolderAt(row);
  if (folder.isEmpty()) return;
  QString text;
  const int code = SetPath(folder, &text);
  if (code != 0) emit OpenFailed(code, text);
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter carries KeypadModifier, so that one is masked out; with any other modifier
  // the key goes to the base class.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    event->accept();
    OpenRow(currentRow());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid()) {
    // The list is refilled here, so the view's own handling must not follow.
    event->accept();
    OpenRow(index.row());
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}
