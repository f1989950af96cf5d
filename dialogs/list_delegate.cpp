#include "list_delegate.h"

#include <QCommonStyle>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

FittingDelegate::FittingDelegate(QAbstractItemView& view, int levelRole)
    : QStyledItemDelegate(&view), view_(view), level_role_(levelRole) {}

void FittingDelegate::Install(QAbstractItemView& view, Qt::TextElideMode elide, int levelRole) {
  view.setItemDelegate(new FittingDelegate(view, levelRole));
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setTextElideMode(elide);
  if (auto* const list = qobject_cast<QListView*>(&view)) {
    // Rows are laid out again when the width changes, as their hint follows it.
    list->setResizeMode(QListView::Adjust);
    // Every row is one line of the list's font (with the same icon, if any):
    // the layout measures one row rather than each of a folder's thousands.
    // A row spans the list's width whatever its hint's width.
    list->setUniformItemSizes(true);
  }
}

int FittingDelegate::Indent(const QModelIndex& index) const {
  if (level_role_ < 0) return 0;
  const int step = static_cast<int>(std::lround(8.0 * view_.logicalDpiX() / 96.0));
  // Deep folders keep at least half the width for their names.
  return std::min(index.data(level_role_).toInt() * step, view_.viewport()->width() / 2);
}

bool FittingDelegate::IsFocusRow(const QModelIndex& index) const {
  if (!view_.hasFocus()) return false;
  const QModelIndex current = view_.currentIndex();
  return current.isValid() ? index == current : index.row() == 0;
}

namespace {

// The icons made so far, kept for the application's life: a style makes its
// icons anew on each call, decoding every size of each picture.
class IconCache : public QObject {
 public:
  using QObject::QObject;
  // By style, icon theme and icon.
  QHash<QString, QIcon> icons;
};

QIcon MakeListIcon(const QStyle& style, QStyle::StandardPixmap which) {
  const QString theme = QIcon::themeName();
  if (!theme.isEmpty() && theme != QLatin1String("hicolor")) return style.standardIcon(which);
  // The style asks the theme only when the application follows the
  // desktop's settings; for this one call it does not.
  const bool aware = QGuiApplication::desktopSettingsAware();
  QGuiApplication::setDesktopSettingsAware(false);
  QIcon icon = style.standardIcon(which);
  QGuiApplication::setDesktopSettingsAware(aware);
  return icon;
}

}  // namespace

QIcon ListIcon(const QWidget& list, QStyle::StandardPixmap which) {
  static QPointer<IconCache> cache;
  if (cache.isNull()) cache = new IconCache(QCoreApplication::instance());
  const QStyle* const style = list.style();
  const QString key = QStringLiteral("%1 %2 %3")
                          .arg(quintptr(style))
                          .arg(QIcon::themeName())
                          .arg(static_cast<int>(which));
  auto found = cache->icons.constFind(key);
  if (found == cache->icons.constEnd()) {
    found = cache->icons.insert(key, MakeListIcon(*style, which));
  }
  return *found;
}

namespace {

// The classic list box's dotted frame in colours that contrast with
// `background`, as the common style draws a focus frame whatever the widget
// style (some draw theirs too faint to see on a selected row).
void DrawFocusFrame(QPainter& painter, const QStyleOption& like, const QRect& rect,
                    const QColor& background, const QWidget* widget) {
  static QCommonStyle* const classic = new QCommonStyle();
  QStyleOptionFocusRect frame;
  frame.QStyleOption::operator=(like);
  frame.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Item;
  frame.backgroundColor = background;
  frame.rect = rect;
  classic->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, widget);
}

}  // namespace

void FittingDelegate::PaintEmptyFocus(QAbstractItemView& view) {
  if (!view.hasFocus() || (view.model() != nullptr && view.model()->rowCount() > 0)) return;
  QPainter painter(view.viewport());
  QStyleOption like;
  like.initFrom(view.viewport());
  DrawFocusFrame(painter, like, view.viewport()->rect().adjusted(1, 1, -1, -1),
                 like.palette.color(QPalette::Base), view.viewport());
}

void FittingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QStyleOptionViewItem shifted(option);
  shifted.rect.setLeft(shifted.rect.left() + Indent(index));
  const bool focus = IsFocusRow(index);
  shifted.state.setFlag(QStyle::State_HasFocus, false);
  QStyledItemDelegate::paint(painter, shifted, index);
  if (!focus) return;
  const bool selected = shifted.state.testFlag(QStyle::State_Selected);
  DrawFocusFrame(*painter, shifted, shifted.rect,
                 shifted.palette.color(selected ? QPalette::Highlight : QPalette::Base),
                 shifted.widget);
}

QSize FittingDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(std::min(size.width() + Indent(index), view_.viewport()->width()));
  return size;
}

bool FittingDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && index.isValid() &&
      !index.data(Qt::ToolTipRole).isValid()) {
    const QString text = index.data(Qt::DisplayRole).toString();
    QToolTip::showText(event->globalPos(), text, view);
    event->setAccepted(!text.isEmpty());
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}
