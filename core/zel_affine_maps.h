// Internal to the core: the inverse maps of ZelAffine's Zoom, Shift and
// Rotate, built once, so that the transforms that return a new picture
// (zel_transform.h) give the same bytes.
#pragma once

#include <zel/zel_affine_engine.h>
#include <zel/zel_geometry.h>

namespace zel::affine {

// Zoom: (x - centre.X) / factor_x, (y - centre.Y) / factor_y. The factors must
// be finite and non-zero; a reciprocal that overflows gives infinite entries.
InverseMap ZoomMap(double factor_x, double factor_y, const ZelPoint& centre);
// Shift: (x + amount.X, y + amount.Y).
InverseMap ShiftMap(const ZelVector& amount);
// Rotate by `angle` degrees counter-clockwise on the screen about `centre`,
// with exact sines and cosines at multiples of 90 degrees.
InverseMap RotateMap(double angle, const ZelPoint& centre);

}  // namespace zel::affine
