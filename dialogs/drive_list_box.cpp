#include <zel/drive_list_box.h>

#include <QDir>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "list_delegate.h"

namespace {

QString DriveText(const DriveEntry& drive) {
  return drive.label.isEmpty() ? drive.root
                               : drive.root + QStringLiteral("  [") + drive.label + u']';
}

}  // namespace

DriveListBox::DriveListBox(const DriveProvider& drives, QWidget* parent)
    : QComboBox(parent), drives_(drives.Drives()) {
  const QIcon icon = ListIcon(*this, QStyle::SP_DriveHDIcon);
  for (const DriveEntry& drive : drives_) addItem(icon, DriveText(drive));
  const int current = DriveIndexOf(drives_, QDir::currentPath());
  setCurrentIndex(current >= 0 ? current : 0);
  // Connected after the start: the first drive is no change.
  connect(this, &QComboBox::currentIndexChanged, this, &DriveListBox::Change);
}

QString DriveListBox::Drive() const { return currentText(); }

QString DriveListBox::DriveRoot() const {
  const int index = currentIndex();
  return index >= 0 && index < drives_.size() ? drives_[index].root : QString();
}

bool DriveListBox::SetDrive(const QString& text) {
  const int index = DriveIndexOf(drives_, text);
  if (index < 0) return false;
  // A change emits currentIndexChanged, and so Change, directly from here.
  setCurrentIndex(index);
  return true;
}

void DriveListBox::paintEvent(QPaintEvent* /*event*/) {
  // QComboBox's own painting, with the focus shown as after a Tab.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  if (hasFocus()) option.state |= QStyle::State_KeyboardFocusChange;
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
