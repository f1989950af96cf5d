/*
 * Turns pointer positions and arrow-key steps into changes of a selection rectangle. A press goes
 * through HitTest, which picks a grip, and StartDrag, which records the starting state in a
 * DragState; each later move passes that state to Drag, which returns the new rectangle. KeyStep
 * does the same for the keyboard without any drag state. Grips are found in widget pixels, while
 * rectangles are kept in image pixels, so the caller converts between the two.
 */
#include <zel/zel_roi_geometry.h>

#include <algorithm>
#include <cmath>

namespace zel {

// A corner grip counts for both of its edges, so Drag can treat each axis separately.
bool GripsLeft(Grip g) { return g == Grip::kLeft || g == Grip::kTopLeft || g == Grip::kBottomLeft; }
bool GripsRight(Grip g) {
  return g == Grip::kRight || g == Grip::kTopRight || g == Grip::kBottomRight;
}
bool GripsTop(Grip g) { return g == Grip::kTop || g == Grip::kTopLeft || g == Grip::kTopRight; }
bool GripsBottom(Grip g) {
  return g == Grip::kBottom || g == Grip::kBottomLeft || g == Grip::kBottomRight;
}

Qt::CursorShape CursorFor(Grip grip) {
  switch (grip) {
    case Grip::kMove:
      return Qt::SizeAllCursor;
    case Grip::kLeft:
    case Grip::kRight:
      return Qt::SizeHorCursor;
    case Grip::kTop:
    case Grip::kBottom:
      return Qt::SizeVerCursor;
    case Grip::kTopLeft:
    case Grip::kBottomRight:
      return Qt::SizeFDiagCursor;
    case Grip::kTopRight:
    case Grip::kBottomLeft:
      return Qt::SizeBDiagCursor;
    case Grip::kNone:
    case Grip::kNew:
      break;
  }
  return Qt::CrossCursor;
}

ZelRect Normalized(const ZelRect& r) {
  return ZelRect{std::min(r.StartX, r.EndX), std::min(r.StartY, r.EndY), std::max(r.StartX, r.EndX),
                 std::max(r.StartY, r.EndY)};
}

// Expects a to be the top-left and b the bottom-right corner, in widget coordinates.
Grip HitTest(const QPointF& a, const QPointF& b, const QPointF& at) {
  const double x = at.x();
  const double y = at.y();
  // The range reaches past both ends so that a corner can also be gripped from just outside the
  // rectangle.
  const bool in_x = x >= a.x() - kGripReach && x <= b.x() + kGripReach;
  const bool in_y = y >= a.y() - kGripReach && y <= b.y() + kGripReach;
  const double to_left = std::abs(x - a.x());
  const double to_right = std::abs(x - b.x());
  const double to_top = std::abs(y - a.y());
  const double to_bottom = std::abs(y - b.y());
  // On a small rectangle both edges may be in reach: the nearer one wins.
  const bool left = in_y && to_left <= kGripReach && to_left <= to_right;
  // On a tie the left edge wins, as the top edge does below.
  const bool right = in_y && !left && to_right <= kGripReach;
  const bool top = in_x && to_top <= kGripReach && to_top <= to_bottom;
  const bool bottom = in_x && !top && to_bottom <= kGripReach;
  if (left && top) return Grip::kTopLeft;
  if (right && top) return Grip::kTopRight;
  if (left && bottom) return Grip::kBottomLeft;
  if (right && bottom) return Grip::kBottomRight;
  if (left) return Grip::kLeft;
  if (right) return Grip::kRight;
  if (top) return Grip::kTop;
  if (bottom) return Grip::kBottom;
  // Reached only when no edge is in reach, so a rectangle narrower than twice the reach has no
  // body to move.
  if (x > a.x() && x < b.x() && y > a.y() && y < b.y()) return Grip::kMove;
  return Grip::kNew;
}

DragState StartDrag(Grip grip, const ZelRect& rect, const QPointF& widget, const QPointF& image) {
  DragState drag;
  drag.grip = grip;
  drag.press_widget = widget;
  drag.press_image = image;
  drag.press_rect = rect;
  // Where the gripped edges lie relative to the press, so they do not jump.
  drag.grip_offset = QPointF((GripsLeft(grip) ? rect.StartX : rect.EndX) - image.x(),
                             (GripsTop(grip) ? rect.StartY : rect.EndY) - image.y());
  return drag;
}

ZelRect KeyStep(const ZelRect& rect, double dx, double dy, bool resize, QSize picture) {
  const ZelRect r = Normalized(rect);
  const double w = picture.width();
  const double h = picture.height();
  if (!resize) {
    // As a drag of the body: no further out of the picture than it was.
    const double mx = std::clamp(dx, std::min(0.0, r.StartX) - r.StartX,
                                 std::max(0.0, std::max(w, r.EndX) - r.EndX));
    const double my = std::clamp(dy, std::min(0.0, r.StartY) - r.StartY,
                                 std::max(0.0, std::max(h, r.EndY) - r.EndY));
    return ZelRect{r.StartX + mx, r.StartY + my, r.EndX + mx, r.EndY + my};
  }
  // Moves one end edge and stops shrinking at one pixel: start 10, end 15 and a step of -10 give
  // 11. An end already beyond the picture may come back but goes no further out.
  const auto edge = [](double start, double end, double by, double length) {
    const double lowest = start + 1.0;
    const double highest = std::max(lowest, std::max(length, end));
    if (by < 0 && end <= lowest) return end;  // already as small as it goes
    return std::clamp(end + by, std::min(lowest, end), highest);
  };
  return ZelRect{r.StartX, r.StartY, edge(r.StartX, r.EndX, dx, w), edge(r.StartY, r.EndY, dy, h)};
}

std::optional<ZelRect> Drag(DragState& drag, const QPointF& widget, const QPointF& image,
                            QSize picture) {
  const double w = picture.width();
  const double h = picture.height();
  const auto snap_x = [w](double x) { return std::round(std::clamp(x, 0.0, w)); };
  const auto snap_y = [h](double y) { return std::round(std::clamp(y, 0.0, h)); };
  // Each move starts again from the rectangle at the press, so rounding and clamping do not add up
  // over a drag.
  ZelRect next = drag.press_rect;
  switch (drag.grip) {
    case Grip::kNone:
      return std::nullopt;
    case Grip::kNew:
      // The threshold is in widget pixels, so zoom does not affect it. Once passed, drawing stays
      // set and the rectangle keeps following even back near the press point.
      if (!drag.drawing) {
        if ((widget - drag.press_widget).manhattanLength() < kDrawThreshold) return std::nullopt;
        drag.drawing = true;
      }
      next = ZelRect{snap_x(drag.press_image.x()), snap_y(drag.press_image.y()), snap_x(image.x()),
                     snap_y(image.y())};
      break;
    case Grip::kMove: {
      // Whole pixels, and no further out of the picture than it started.
      const double dx =
          std::clamp(std::round(image.x() - drag.press_image.x()),
                     std::min(0.0, next.StartX) - next.StartX, std::max(w, next.EndX) - next.EndX);
      const double dy =
          std::clamp(std::round(image.y() - drag.press_image.y()),
                     std::min(0.0, next.StartY) - next.StartY, std::max(h, next.EndY) - next.EndY);
      next = ZelRect{next.StartX + dx, next.StartY + dy, next.EndX + dx, next.EndY + dy};
      break;
    }
    default: {
      // With EndX at 200 and a press at 198.5 the offset is 1.5, so a pointer at 210.2 puts the
      // edge at 212, picture width permitting.
      const double x = snap_x(image.x() + drag.grip_offset.x());
      const double y = snap_y(image.y() + drag.grip_offset.y());
      if (GripsLeft(drag.grip)) next.StartX = x;
      if (GripsRight(drag.grip)) next.EndX = x;
      if (GripsTop(drag.grip)) next.StartY = y;
      if (GripsBottom(drag.grip)) next.EndY = y;
      break;
    }
  }
  // An edge may be dragged past its opposite: StartX taken to 60 with EndX at 50 yields 50 to 60.
  // The grip stays the same, as the next move starts from press_rect again.
  return Normalized(next);
}

}  // namespace zel
