/*
 * Works out where a picture sits in a widget and how device pixels map back to its source pixels.
 * On the fitted path, FitRect's rectangle serves both point conversions and FittedPart, so all
 * must get the same one. On the zoomed path, an origin and scale take its place, kept in range by
 * ClampOrigin and turned into sampling axes by ZoomedPart. PlaceNote stands apart and scores
 * candidate spots for a box. No state is kept between calls.
 */
#include <zel/zel_display_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zel {

namespace {

// The empty test matters for disjoint rectangles: two negative sides would otherwise multiply to a
// positive area.
int64_t Area(const QRect& rect) {
  return rect.isEmpty() ? 0 : int64_t{rect.width()} * rect.height();
}

}  // namespace

QRect FitRect(QSize picture, QSize area) {
  const int w = picture.width();
  const int h = picture.height();
  const int area_w = area.width();
  const int area_h = area.height();
  if (w <= 0 || h <= 0 || area_w <= 0 || area_h <= 0) return {};
  const double scale = std::min(double(area_w) / w, double(area_h) / h);
  // Rounding can reach 0 for a very thin picture: 4000x4 in 200x100 has scale 0.05 and height 0.2,
  // which is raised to 1.
  const int fit_w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, area_w);
  const int fit_h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, area_h);
  return QRect((area_w - fit_w) / 2, (area_h - fit_h) / 2, fit_w, fit_h);
}

QPointF WidgetToImage(const QRect& fit, QSize picture, const QPointF& p) {
  if (fit.isEmpty()) return {};
  // Each axis uses its own ratio, since rounding in FitRect can make the two differ slightly.
  return QPointF((p.x() - fit.x()) * picture.width() / fit.width(),
                 (p.y() - fit.y()) * picture.height() / fit.height());
}

QPointF ImageToWidget(const QRect& fit, QSize picture, const QPointF& p) {
  if (fit.isEmpty()) return {};
  return QPointF(fit.x() + p.x() * fit.width() / picture.width(),
                 fit.y() + p.y() * fit.height() / picture.height());
}

QPointF ClampOrigin(const QPointF& origin, double scale, QSize picture, QSize area) {
  const auto clamp = [scale](double at, int length, int room) {
    const double extent = length * scale;
    if (extent <= room) return (room - extent) / 2;
    // Keeps both picture edges at or beyond the area's edges: 1000 pixels at scale 2 in a room of
    // 800 allow -1200 to 0. The return above ensures the lower bound is below 0, as std::clamp
    // needs.
    return std::clamp(at, room - extent, 0.0);
  };
  return QPointF(clamp(origin.x(), picture.width(), area.width()),
                 clamp(origin.y(), picture.height(), area.height()));
}

QRect PlaceNote(const QRect& area, QSize size, const QRect& picture, std::span<const QRect> avoid,
                bool centred) {
  const int left = area.left();
  // QRect::right() is left + width - 1, hence the + 1.
  const int right = area.right() + 1 - size.width();
  const int middle = area.left() + (area.width() - size.width()) / 2;
  const int first = centred ? middle : left;
  const int second = centred ? left : middle;
  const int top = area.top();
  const int bottom = area.bottom() + 1 - size.height();
  QRect best;
  int64_t best_cost = std::numeric_limits<int64_t>::max();
  for (const QPoint corner : {QPoint(first, bottom), QPoint(second, bottom), QPoint(right, bottom),
                              QPoint(first, top), QPoint(second, top), QPoint(right, top)}) {
    const QRect box(corner, size);
    int64_t cost = 4 * Area(box & picture);
    for (const QRect& keep_off : avoid) cost += 16 * Area(box & keep_off);
    // Strict comparison lets the earlier candidate win a tie, so bottom spots come before top
    // ones.
    if (cost < best_cost) {
      best_cost = cost;
      best = box;
    }
  }
  return best;
}

ScreenPart FittedPart(QSize picture, const QRect& fit, double ratio) {
  ScreenPart part;
  if (picture.isEmpty() || fit.isEmpty()) return part;
  // At least one device pixel a side, so FitAxis never divides by zero.
  part.device = QRect(0, 0, std::max(1, static_cast<int>(std::lround(fit.width() * ratio))),
                      std::max(1, static_cast<int>(std::lround(fit.height() * ratio))));
  part.x = FitAxis(picture.width(), part.device.width());
  part.y = FitAxis(picture.height(), part.device.height());
  part.at = fit.topLeft();
  part.reduced = part.device.width() <= picture.width() && part.device.height() <= picture.height();
  return part;
}

ScreenPart ZoomedPart(QSize picture, double zoom, const QPointF& origin, QSize widget,
                      double ratio) {
  ScreenPart part;
  // Written as a negation so that a NaN zoom is rejected too.
  if (picture.isEmpty() || widget.isEmpty() || !(zoom > 0.0)) return part;
  const double scale = zoom * ratio;  // device pixels an image pixel
  // Along one axis: device index i shows source position (i + 1/2 - left) / scale
  // - 1/2; indices [first, end) have their centres on the picture.
  const auto axis = [scale](double left, int length, int room, ViewAxis& out, int& first,
                            int& end) {
    out.scale = 1.0 / scale;
    out.offset = (0.5 - left) / scale - 0.5;
    // Clamped as doubles before the cast, so far-off edges cannot overflow int. With left 10.25,
    // length 3 and scale 2, first is 10 and end is 16.
    first = static_cast<int>(std::clamp(std::ceil(left - 0.5), 0.0, double(room)));
    end = static_cast<int>(std::clamp(std::ceil(left + length * scale - 0.5), 0.0, double(room)));
  };
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  axis(origin.x() * ratio, picture.width(), static_cast<int>(std::lround(widget.width() * ratio)),
       part.x, x0, x1);
  axis(origin.y() * ratio, picture.height(), static_cast<int>(std::lround(widget.height() * ratio)),
       part.y, y0, y1);
  // This constructor takes an inclusive bottom-right corner; equal ends therefore give an empty
  // rectangle.
  part.device = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
  // Unlike in FittedPart, exactly one device pixel per image pixel does not count as reduced.
  part.reduced = scale < 1.0;
  return part;
}

}  // namespace zel
