// Finding a window's elements by their object name, and input the tests send.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>

// The child of `parent` of type T named `name`, at any depth; nullptr, with a
// warning that names what is missing, when there is none.
template <typename T>
T* Find(const QObject& parent, const QString& name) {
  T* const found = parent.findChild<T*>(name);
  if (found == nullptr) {
    qWarning("%s has no %s named %s", parent.metaObject()->className(),
             T::staticMetaObject.className(), qPrintable(name));
  }
  return found;
}

// Sends a mouse move without buttons, as the window system does for hovering.
inline void Hover(QWidget* widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}
