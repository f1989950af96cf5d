// Internal to the GStreamer capture: a frame from the appsink into an image.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include <zel/zel_image.h>

namespace zel::gst {

// Copies a GRAY8 sample into `image`, which takes the frame's size and 8-bit
// gray format: 0, or kBadFrame with the reason in `detail` and `image` left
// exactly as it was. With `pixel_bits` (10 to 16; 0: none) a GRAY16_LE sample
// is taken as well: each pixel becomes its value >> (pixel_bits - 8), at most
// 255.
int32_t CopySample(GstSample* sample, ZelImage& image, int32_t pixel_bits, std::string& detail);

}  // namespace zel::gst
