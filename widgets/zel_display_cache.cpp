/*
 * Two slots hold the view on screen and the fitted view; Current refills an empty first slot from
 * the second, provided the device pixel ratio is unchanged since Keep stored it.
 */
#include <zel/zel_display_cache.h>

#include <utility>

namespace zel {

const ViewCache::Part* ViewCache::Current(bool fitted, double ratio) {
  if (current_.pixmap.isNull() && fitted && !fitted_.pixmap.isNull() && fitted_ratio_ == ratio) {
    current_ = fitted_;
  }
  return current_.pixmap.isNull() ? nullptr : &current_;
}

const ViewCache::Part& ViewCache::Keep(QPixmap pixmap, QPoint at, bool fitted, double ratio) {
  current_ = Part{std::move(pixmap), at};
  if (fitted) {
    fitted_ = current_;
    fitted_ratio_ = ratio;
  }
  return current_;
}

void ViewCache::Clear() {
  current_ = {};
  fitted_ = {};
}

}  // namespace zel
