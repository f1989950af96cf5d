#include <zel/file_list_box.h>

#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QRegularExpression>

#include <zel/zel_paths.h>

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
  // The matcher takes valid UTF-16 only: bytes that are no text match as U+FFFD.
  const QString text = zel::TypedName(name);
  for (const QRegularExpression& matcher : matchers) {
    if (matcher.match(text).hasMatch()) return true;
  }
  return false;
}

}  // namespace

FileListBox::FileListBox(QWidget* parent)
    : QListWidget(parent), path_(CurrentFolderPath()), pattern_(QStringLiteral("*.*")) {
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
  const int row = ListIndex();
  return row >= 0 && row < names_.size() ? names_[row] : QString();
}

QString FileListBox::ShownName() const {
  const QListWidgetItem* const entry = item(ListIndex());
  return entry != nullptr ? entry->text() : QString();
}

void FileListBox::Refill() {
  refilling_ = true;
  clear();
  const QList<QRegularExpression> matchers = CompilePattern(pattern_);
  // Files only: hidden files, devices, sockets, pipes and broken links stay
  // out. The list takes an empty path for no folder.
  names_ = ReadFolder(path_, EntryKind::kFile);
  names_.removeIf([&](const QString& name) { return !AnyMatches(matchers, name); });
  SortForListing(names_);
  // All rows in one insertion; each row's tooltip is its name (the delegate's).
  QStringList shown;
  shown.reserve(names_.size());
  for (const QString& name : names_) shown.push_back(zel::DisplayName(name));
  addItems(shown);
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

void FileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  // The first click of the two has selected the entry.
  const QModelIndex pressed = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && pressed.isValid() && pressed.row() == ListIndex()) {
    emit DblClick();
  }
}

void FileListBox::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  FittingDelegate::PaintEmptyFocus(*this);
}
