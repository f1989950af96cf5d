/// @file
/// Value classes that carry image coordinates to and from the components.
#pragma once

/// Coordinates are image pixels as doubles; (0, 0) is the top-left pixel,
/// X grows to the right and Y downwards.
struct ZelPoint {
  double X = 0.0;
  double Y = 0.0;
};

struct ZelVector {
  double X = 0.0;
  double Y = 0.0;
};

/// Two opposite corners, in either order.
struct ZelRect {
  double StartX = 0.0;
  double StartY = 0.0;
  double EndX = 0.0;
  double EndY = 0.0;
};
