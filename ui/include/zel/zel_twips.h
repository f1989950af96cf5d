/// @file
/// Twips (1/1440 inch) to screen pixels and back, at the screen's logical dots
/// per inch: 15 twips a pixel at 96 dpi.
#pragma once

#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace zel {

/// Pixels for `twips` at `dpi` dots per inch.
inline double TwipsToPixels(double twips, double dpi) { return twips * dpi / 1440.0; }
/// Twips for `pixels` at `dpi` dots per inch.
inline double PixelsToTwips(double pixels, double dpi) { return pixels * 1440.0 / dpi; }

/// Whole pixels, rounded to nearest and kept within the range a widget's
/// geometry can take; NaN gives 0.
inline int ToWholePixels(double pixels) {
  if (std::isnan(pixels)) return 0;
  const double limit = QWIDGETSIZE_MAX;
  return static_cast<int>(std::lround(std::clamp(pixels, -limit, limit)));
}

/// Whole pixels for a length in twips on `widget`'s screen.
inline int TwipsToPixelsX(const QWidget& widget, double twips) {
  return ToWholePixels(TwipsToPixels(twips, widget.logicalDpiX()));
}
/// Whole pixels for a height in twips on `widget`'s screen.
inline int TwipsToPixelsY(const QWidget& widget, double twips) {
  return ToWholePixels(TwipsToPixels(twips, widget.logicalDpiY()));
}

/// A rectangle given in twips, in pixels on `widget`'s screen.
inline QRect TwipsRect(const QWidget& widget, double left, double top, double width,
                       double height) {
  return QRect(TwipsToPixelsX(widget, left), TwipsToPixelsY(widget, top),
               TwipsToPixelsX(widget, width), TwipsToPixelsY(widget, height));
}

}  // namespace zel
