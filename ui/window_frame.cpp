/*
 * Measures the frame around a window, reports when it changes, and computes a centred position
 * that allows for it. The constructor sets connection_ only once the X11 atom is known and the
 * event filter is about to be installed; the destructor and Margins test that pointer to tell
 * whether the X11 path applies. The filter picks out property events for this window and queues
 * the callback.
 */
#include "window_frame.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#if defined(ZEL_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

#if defined(ZEL_HAVE_XCB)
// XCB replies are allocated with malloc and belong to the caller, so they are released with free,
// not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;
#endif

}  // namespace

// The window becomes the QObject parent, so it deletes this object with itself unless that has
// happened earlier.
WindowFrame::WindowFrame(QWidget& window, std::function<void()> changed)
    : QObject(&window), window_(window), changed_(std::move(changed)) {
#if defined(ZEL_HAVE_XCB)
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  static const char kName[] = "_NET_FRAME_EXTENTS";
  // The 0 has the server create the atom if it does not exist yet; the length leaves out the
  // terminating null.
  const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
  if (!atom) return;
  connection_ = connection;
  extents_atom_ = atom->atom;
  qGuiApp->installNativeEventFilter(this);
#endif
}

WindowFrame::~WindowFrame() {
  // qGuiApp is null once the application object is gone.
  if (connection_ != nullptr && qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
}

QMargins WindowFrame::Margins() const {
#if defined(ZEL_HAVE_XCB)
  // winId() would create a native window, hence the test first.
  if (connection_ != nullptr && window_.testAttribute(Qt::WA_WState_Created)) {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    const auto id = static_cast<xcb_window_t>(window_.winId());
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, extents_atom_, XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
      uint32_t extents[4];  // left, right, top, bottom
      std::memcpy(extents, xcb_get_property_value(reply.get()), sizeof extents);
      // The property's order differs from that of QMargins: 1, 1, 24, 2 becomes left 1, top 24,
      // right 1, bottom 2.
      return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
    }
  }
#endif
  const QRect outer = window_.frameGeometry();
  const QRect inner = window_.geometry();
  // QRect's right() and bottom() lie one pixel short of the true edge, which cancels out in the
  // differences.
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

QSize WindowFrame::OuterSize() const {
  const QMargins frame = Margins();
  return window_.size().grownBy(frame);
}

bool WindowFrame::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if defined(ZEL_HAVE_XCB)
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client.
  if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
  const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
  if (property->atom != extents_atom_ || !window_.testAttribute(Qt::WA_WState_Created) ||
      property->window != static_cast<xcb_window_t>(window_.winId())) {
    return false;
  }
  // After Qt has handled the event, outside the platform's event processing.
  QMetaObject::invokeMethod(
      this, [this] { changed_(); }, Qt::QueuedConnection);
#else
  (void)eventType;
  (void)message;
#endif
  // False even for a match, so Qt still handles the event.
  return false;
}

QRect CentredClientGeometry(const QRect& available, const QSize& client, const QMargins& frame) {
  const QSize outer = client.grownBy(frame);
  // Halves rounded down, as QRect::center() does.
  QPoint corner(available.left() + (available.width() - outer.width()) / 2,
                available.top() + (available.height() - outer.height()) / 2);
  // An outer width of 1200 on 1000 gives an offset of -100, raised here to the area's left edge.
  corner.setX(std::max(corner.x(), available.left()));
  corner.setY(std::max(corner.y(), available.top()));
  return QRect(corner + QPoint(frame.left(), frame.top()), client);
}
