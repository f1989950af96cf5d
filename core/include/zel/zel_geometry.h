/// @file
/// Value classes that carry image coordinates to and from the components.
#pragma once

/// Coordinates are image pixels as doubles; (0, 0) is the top-left pixel,
/// X grows to the right and Y downwards.
struct ZelPoint {
  /// Column, growing to the right.
  double X = 0.0;
  /// Row, growing downwards.
  double Y = 0.0;
};

/// A displacement in image pixels.
struct ZelVector {
  /// Displacement along X (to the right).
  double X = 0.0;
  /// Displacement along Y (downwards).
  double Y = 0.0;
};

/// Two opposite corners, in either order.
struct ZelRect {
  /// X of the first corner.
  double StartX = 0.0;
  /// Y of the first corner.
  double StartY = 0.0;
  /// X of the opposite corner.
  double EndX = 0.0;
  /// Y of the opposite corner.
  double EndY = 0.0;
};
