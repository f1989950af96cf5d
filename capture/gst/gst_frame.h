// Internal to the GStreamer capture: a frame from the appsink into an image.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include <zel/zel_image.h>

namespace zel::gst {

// Copies a GRAY8 sample into `image`, which takes the frame's size and 8-bit
// gray format: 0, or kBadFrame with the reason in `detail` and `image` left
// exactly as it was.
int32_t CopySample(GstSample* sample, ZelImage& image, std::string& detail);

}  // namespace zel::gst
