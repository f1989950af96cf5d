// Rows that fit the list's width: long names are shortened with an ellipsis
// (the full name in the tooltip) rather than pushed behind a sideways scroll
// bar, and rows may be indented by a depth kept in the item. A row without a
// tooltip of its own shows its text as its tooltip. While the list has the
// focus, its current row (the first row when none is current) carries a
// focus frame.
#pragma once

#include <QAbstractItemView>
#include <QIcon>
#include <QStyle>
#include <QStyledItemDelegate>

// The style's icon `which` for a row of `list`. Where the only icon theme is
// the freedesktop fallback "hicolor" (which holds application icons, never
// folders or drives), the style's own icon is taken without asking the theme:
// that lookup reads the theme's whole index, a large part of start-up.
QIcon ListIcon(const QWidget& list, QStyle::StandardPixmap which);

class FittingDelegate : public QStyledItemDelegate {
 public:
  // `levelRole`: the item role that holds the row's depth, or -1 for none.
  explicit FittingDelegate(QAbstractItemView& view, int levelRole = -1);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Draws the focus frame around the whole of an empty `view` that has the
  // focus; called from the view's paintEvent, after the view's own painting.
  static void PaintEmptyFocus(QAbstractItemView& view);

  // Sets up `view` for the delegate: no sideways scroll bar, names elided.
  static void Install(QAbstractItemView& view, Qt::TextElideMode elide, int levelRole = -1);

 private:
  int Indent(const QModelIndex& index) const;
  bool IsFocusRow(const QModelIndex& index) const;

  QAbstractItemView& view_;
  const int level_role_;
};
