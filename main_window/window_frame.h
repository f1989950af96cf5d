// WindowFrame: the size of a top-level window with the frame its window manager draws.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <QSize>
#include <cstdint>
#include <functional>

class QWidget;

/// Qt keeps the frame it read at the window's last configure event, but an X11
/// window manager may change the frame afterwards: when it first frames the
/// window, or takes the borders off a maximized one. On X11 the frame is read
/// from the window manager's own record (_NET_FRAME_EXTENTS) each time, and
/// `changed` runs whenever the window manager changes it. Elsewhere, or while
/// the window manager has recorded no frame, Qt's frame stands.
class WindowFrame final : public QObject, public QAbstractNativeEventFilter {
 public:
  WindowFrame(QWidget& window, std::function<void()> changed);
  ~WindowFrame() override;
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  /// The window's outer size in pixels.
  QSize OuterSize() const;

  /// Notices the window manager changing the window's frame.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QWidget& window_;
  std::function<void()> changed_;
  void* connection_ = nullptr;  ///< the X11 connection, when the platform is X11
  uint32_t extents_atom_ = 0;
};
