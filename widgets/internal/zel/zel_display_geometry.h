/// @file
/// Where the display draws its picture and its notes, and how widget pixels map
/// to image coordinates: plain functions of sizes and rectangles, no widget.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <span>

#include <zel/zel_view_resample.h>

namespace zel {

/// The rectangle, in widget pixels, that a picture of `picture` image pixels
/// takes in a display of `area`: the largest that keeps the aspect ratio, at
/// least 1 x 1 and at most `area`, centred (an odd leftover pixel goes to the
/// right and bottom). Empty when either size is empty.
QRect FitRect(QSize picture, QSize area);

/// Widget pixels to image coordinates for a picture of `picture` pixels drawn
/// at `fit`; (0, 0) when `fit` is empty. Points outside `fit` map outside the
/// picture, unclamped.
QPointF WidgetToImage(const QRect& fit, QSize picture, const QPointF& p);

/// Image coordinates to widget pixels, the inverse of WidgetToImage; (0, 0)
/// when `fit` is empty.
QPointF ImageToWidget(const QRect& fit, QSize picture, const QPointF& p);

/// Where a zoomed picture's top-left corner may lie, given the wanted `origin`:
/// along an axis where the picture (`picture` image pixels at `scale` widget
/// pixels each) is no longer than `area`, centred; along a longer one, as near
/// `origin` as leaves no gap between the picture's edge and the area's.
QPointF ClampOrigin(const QPointF& origin, double scale, QSize picture, QSize area);

/// The place within `area` for a note of `size`: of the corners of `area` and
/// the middles of its top and bottom edges, the one where the note covers the
/// least of `picture`, then of the rectangles in `avoid` (each pixel of those
/// counts four times a pixel of the picture). Ties go to the bottom, then to the
/// middle when `centred`, else to the left.
QRect PlaceNote(const QRect& area, QSize size, const QRect& picture, std::span<const QRect> avoid,
                bool centred);

/// The part of a view of a picture that lies on screen, in device pixels.
struct ScreenPart {
  ViewAxis x;            ///< the view's axes (their `first` left at 0)
  ViewAxis y;            ///< the view's vertical axis
  QRect device;          ///< the view indices on screen; empty: nothing to draw
  QPoint at;             ///< where view index (0, 0) lies, in widget pixels
  bool reduced = false;  ///< drawn smaller than the picture: area means, else nearest pixels
};

/// The fitted view of a picture of `picture` pixels drawn at `fit` (widget
/// pixels, as FitRect gives it), `ratio` device pixels a widget pixel: the whole
/// fit, rounded to whole device pixels.
ScreenPart FittedPart(QSize picture, const QRect& fit, double ratio);

/// A zoomed view: `zoom` widget pixels an image pixel, the picture's top-left
/// corner at `origin` (widget pixels) in a widget of `widget`: the view indices
/// whose device pixel centres lie on the picture and within the widget.
ScreenPart ZoomedPart(QSize picture, double zoom, const QPointF& origin, QSize widget,
                      double ratio);

}  // namespace zel
