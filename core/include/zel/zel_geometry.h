/// @file
/// Value classes that carry image coordinates to and from the components.
#pragma once

#include <cmath>
#include <initializer_list>

/// Coordinates are image pixels as doubles; (0, 0) is the top-left pixel,
/// X grows to the right and Y downwards.
struct ZelPoint {
  double X = 0.0;  ///< pixels to the right of the top-left pixel
  double Y = 0.0;  ///< pixels below the top-left pixel
};

/// A displacement in image pixels, X to the right and Y downwards.
struct ZelVector {
  double X = 0.0;  ///< pixels to the right
  double Y = 0.0;  ///< pixels downwards
};

/// Two opposite corners, in either order.
struct ZelRect {
  double StartX = 0.0;  ///< x of the first corner
  double StartY = 0.0;  ///< y of the first corner
  double EndX = 0.0;    ///< x of the opposite corner
  double EndY = 0.0;    ///< y of the opposite corner
};

namespace zel {

/// True when every value is a finite number: neither NaN nor infinite, which is
/// also what a quotient or product that overflowed a double gives. The one check
/// of arguments that the transforms and their callers make before using them.
inline bool AllFinite(std::initializer_list<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

/// True when both corners of `rect` are finite.
inline bool AllFinite(const ZelRect& rect) {
  return AllFinite({rect.StartX, rect.StartY, rect.EndX, rect.EndY});
}

}  // namespace zel
