/// @file
/// What the display keeps of the views it has made, and when it lets them go.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <cstdint>

namespace zel {

/// The part on screen of the current view, kept until the view, the picture or
/// the widget's size changes, and the fitted view kept apart while zoomed, so
/// that zooming back out to it costs nothing. A part of more than
/// kMaxCachedPixels device pixels (a display far larger than any screen) is
/// never kept: its exposed part is made on each paint instead.
class ViewCache {
 public:
  /// A part on screen, in device pixels.
  struct Part {
    QPixmap pixmap;
    QPoint at;  ///< the view index of its top-left pixel
  };

  static constexpr int64_t kMaxCachedPixels = int64_t{1} << 26;
  /// Whether a part covering the view indices `device` is kept.
  static bool Keeps(const QRect& device) {
    return int64_t{device.width()} * device.height() <= kMaxCachedPixels;
  }

  /// The kept part of the current view, or null. For the fitted view at
  /// `ratio` device pixels a widget pixel, the fitted view kept apart serves.
  const Part* Current(bool fitted, double ratio);
  /// Keeps `pixmap` as the current view's part, at view index `at`, and as the
  /// fitted view too when `fitted`; returns the part kept.
  const Part& Keep(QPixmap pixmap, QPoint at, bool fitted, double ratio);
  /// The view changed: its part goes, the fitted view stays.
  void ViewChanged() { current_ = {}; }
  /// The picture or the widget's size changed: everything goes.
  void Clear();

 private:
  Part current_;
  Part fitted_;
  double fitted_ratio_ = 1.0;
};

}  // namespace zel
