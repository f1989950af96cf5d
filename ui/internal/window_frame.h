// WindowFrame: the frame a window manager draws around a top-level window, and
// where a window goes to be centred frame and all. Shared by the program's
// windows; not part of the installed headers.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMargins>
#include <QObject>
#include <QRect>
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

  /// The frame's widths on each side, in pixels.
  QMargins Margins() const;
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

/// The client geometry of a window of `client` size with `frame` around it
/// whose outer rectangle is centred on `available` (a screen's work area).
/// A window larger than the area keeps its outer top left corner, and so its
/// title bar, inside it.
QRect CentredClientGeometry(const QRect& available, const QSize& client, const QMargins& frame);
