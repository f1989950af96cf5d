/// @file
/// What the region selector's mouse does to its rectangle: which grip a point
/// takes, the cursor that shows it, and where a drag puts the edges. Plain
/// functions of points and rectangles, no widget.
#pragma once

#include <QPointF>
#include <QSize>
#include <Qt>
#include <optional>

#include <zel/zel_geometry.h>

namespace zel {

/// How near (widget pixels) a point must be to an edge of the rectangle to grip it.
inline constexpr double kGripReach = 5.0;
/// How far (widget pixels, Manhattan length) a press must be dragged before it
/// draws a new rectangle.
inline constexpr int kDrawThreshold = 3;

/// What a press on the display takes hold of.
enum class Grip {
  kNone,         ///< nothing: no button is held
  kNew,          ///< a new rectangle, drawn from the press
  kMove,         ///< the rectangle's body, moved whole
  kLeft,         ///< the left edge
  kRight,        ///< the right edge
  kTop,          ///< the top edge
  kBottom,       ///< the bottom edge
  kTopLeft,      ///< the top-left corner
  kTopRight,     ///< the top-right corner
  kBottomLeft,   ///< the bottom-left corner
  kBottomRight,  ///< the bottom-right corner
};

/// True when `grip` moves the left edge (the left edge or a left corner).
bool GripsLeft(Grip grip);
/// True when `grip` moves the right edge.
bool GripsRight(Grip grip);
/// True when `grip` moves the top edge.
bool GripsTop(Grip grip);
/// True when `grip` moves the bottom edge.
bool GripsBottom(Grip grip);

/// The cursor that shows what a press at a point would take: arrows along the
/// gripped edges, four arrows for the body, a cross for a new rectangle.
Qt::CursorShape CursorFor(Grip grip);

/// The same rectangle with StartX <= EndX and StartY <= EndY.
ZelRect Normalized(const ZelRect& rect);

/// What a press at `at` takes of the rectangle whose corners are `topLeft` and
/// `bottomRight` (widget pixels, ordered): a corner or an edge within
/// kGripReach of it (the nearer of two edges in reach on a small rectangle),
/// else the body when `at` lies inside, else a new rectangle.
Grip HitTest(const QPointF& topLeft, const QPointF& bottomRight, const QPointF& at);

/// A drag in progress: what the press took and where it was.
struct DragState {
  Grip grip = Grip::kNone;  ///< what the press took
  QPointF press_widget;     ///< the press, widget pixels
  QPointF press_image;      ///< the press, image coordinates
  ZelRect press_rect;       ///< the rectangle at the press, normalised
  QPointF grip_offset;      ///< the gripped edges less the press, image coordinates
  bool drawing = false;     ///< a new rectangle has begun (the press moved far enough)
};

/// Starts a drag of `grip` on `rect` (normalised) pressed at `widget`, which is
/// `image` in image coordinates.
DragState StartDrag(Grip grip, const ZelRect& rect, const QPointF& widget, const QPointF& image);

/// The rectangle, normalised, when the drag `drag` has reached `widget`
/// (`image` in image coordinates) on a picture of `picture` pixels; nullopt
/// while it changes nothing (no grip, or a new rectangle not yet begun).
/// Gripped edges and a new rectangle's corners snap to whole pixels within the
/// picture; the body moves by whole pixels and no further out of the picture
/// than it was at the press. Marks `drag` drawing once a new rectangle begins.
std::optional<ZelRect> Drag(DragState& drag, const QPointF& widget, const QPointF& image,
                            QSize picture);

/// The rectangle (normalised) after an arrow key: moved by (`dx`, `dy`) whole
/// pixels, no further out of a picture of `picture` pixels than it was; or,
/// with `resize`, its right and bottom edges moved by as much, keeping it at
/// least one pixel wide and high and its edges within the picture (or where
/// they were, when beyond it).
ZelRect KeyStep(const ZelRect& rect, double dx, double dy, bool resize, QSize picture);

}  // namespace zel
