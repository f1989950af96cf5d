// ZelAffine: zoom, shift and rotate one image into another.
#pragma once

#include "imaging/zel_geometry.h"
#include "imaging/zel_image.h"

class ZelAffine {
 public:
  void Zoom(const ZelImage& source, ZelImage& destination, double factorX, double factorY,
            const ZelPoint& centre);
  void Shift(const ZelImage& source, ZelImage& destination, const ZelVector& amount);
  void Rotate(const ZelImage& source, ZelImage& destination, double angle,
              const ZelPoint& centre);
};
