#include <zel/file_list_box.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QRegularExpression>

#include "folder_listing.h"
#include "list_delegate.h"

namespace {

QList<QRegularExpression> CompilePattern(const QString& pattern) {
  QList<QRegularExpression> matchers;
  for (const QString& part : pattern.split(u';')) {
    const QString trimmed = part.trimmed();
    if (trimmed.isEmpty()) continue;
    // "*.*" has always meant every file, also those without an extension.
    const QString wildcard = trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed;
    matchers.push_back(QRegularExpression::fromWildcard(wildcard, Qt::CaseInsensitive));
  }
  if (matchers.isEmpty()) matchers.push_back(QRegularExpression::fromWildcard(u"*"));
  return matchers;
}

bool AnyMatches(const QList<QRegularExpression>& matchers, const QString& name) {
  for (const QRegularExpression& matcher : matchers) {
    if (matcher.match(name).hasMatch()) return true;
  }
  return false;
}

}  // namespace

FileListBox::FileListBox(QWidget* parent)
    : QListWidget(parent), path_(QDir::currentPath()), pattern_(QStringLiteral("*.*")) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The middle goes first, so a long name keeps its extension in view.
  FittingDelegate::Install(*this, Qt::ElideMiddle);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!refilling_ && ListIndex() >= 0) emit Click();
  });
  Refill();
}

void FileListBox::SetPath(const QString& path) {
  path_ = path;
  Refill();
}

void FileListBox::SetPattern(const QString& pattern) {
  pattern_ = pattern;
  Refill();
}

int FileListBox::ListIndex() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

QString FileListBox::FileName() const {
  const QListWidgetItem* const entry = item(ListIndex());
  return entry != nullptr ? entry->text() : QString();
}

void FileListBox::Refill() {
  refilling_ = true;
  clear();
  const QList<QRegularExpression> matchers = CompilePattern(pattern_);
  // Files only: hidden files, devices, sockets, pipes and broken links stay
  // out. The list takes an empty path for no folder.
  QStringList names = ReadFolder(path_, EntryKind::kFile);
  names.removeIf([&](const QString& name) { return !AnyMatches(matchers, name); });
  SortForListing(names);
  // All rows in one insertion; each row's tooltip is its name (the delegate's).
  addItems(names);
  clearSelection();
  setCurrentRow(-1);
  refilling_ = false;
}

void FileListBox::mousePressEvent(QMouseEvent* event) {
  const int before = ListIndex();
  QListWidget::mousePressEvent(event);
  // A click on the entry already selected changes no selection, yet it is
  // the user's choice again (the save dialog copies the name once more).
  const QModelIndex pressed = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && before >= 0 && pressed.row() == before &&
      ListIndex() == before) {
    emit Click();
  }
}

void FileListBox::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  FittingDelegate::PaintEmptyFocus(*this);
}
