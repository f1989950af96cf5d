/*
 * Turns one pulled GStreamer sample into an 8-bit gray image. The sample's caps give the layout,
 * the buffer is mapped for reading, and its extent is checked before a row is touched. Every check
 * that can fail comes before the first pixel is written, so an error return never leaves a
 * half-copied picture.
 */
#include "gst_frame.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "gst_errors.h"
#include "gst_handles.h"

namespace zel::gst {
namespace {

int32_t BadFrame(std::string text, std::string& detail) {
  return Fail(ZelVideoError::kBadFrame, std::move(text), detail);
}

}  // namespace

int32_t CopySample(GstSample* sample, ZelImage& image, int32_t pixel_bits, std::string& detail) {
  // Caps and buffer are borrowed from the sample, so neither is unreferenced here.
  GstCaps* const caps = gst_sample_get_caps(sample);
  GstBuffer* const buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  gst_video_info_init(&info);
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
    return BadFrame("A frame came without a readable format.", detail);
  }
  const int32_t width = GST_VIDEO_INFO_WIDTH(&info);
  const int32_t height = GST_VIDEO_INFO_HEIGHT(&info);
  const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  // This range also keeps the later shift between 2 and 8.
  const bool deep = format == GST_VIDEO_FORMAT_GRAY16_LE && pixel_bits >= 10 && pixel_bits <= 16;
  if ((format != GST_VIDEO_FORMAT_GRAY8 && !deep) || !ZelImage::IsValidSize(width, height)) {
    return BadFrame("A frame came in a format or size that cannot be used.", detail);
  }
  // The row pointers below are valid only while this mapping lives, which is until return.
  ScopedVideoFrame mapped;
  if (!mapped.Map(info, buffer)) return BadFrame("A frame could not be read.", detail);

  // The rows as the buffer lays them out, checked against the mapped memory.
  const GstVideoFrame& frame = mapped.frame();
  const auto* const data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const int64_t row_bytes = deep ? int64_t{width} * 2 : width;
  const auto* const begin = static_cast<const uint8_t*>(frame.map[0].data);
  const auto available = static_cast<int64_t>(frame.map[0].size);
  // The last row needs only its pixels, not a full stride: width 5, height 3 and stride 8 need 16
  // + 5 = 21 bytes. A negative stride is refused too.
  if (!data || !begin || data < begin || stride < row_bytes ||
      (data - begin) + stride * (height - 1) + row_bytes > available) {
    return BadFrame("A frame holds fewer bytes than its size needs.", detail);
  }

  // An image that already fits is reused without a Reset.
  const bool same_format = image.Width() == width && image.Height() == height &&
                           image.ColorMode() == ZelImage::kGray && image.BitDepth() == 8;
  if (!same_format && !image.Reset(width, height, ZelImage::kGray)) {
    return BadFrame("A frame is too large for an image.", detail);
  }
  if (!deep) {
    for (int32_t y = 0; y < height; ++y) {
      // Copying row by row leaves the stride's padding behind.
      std::memcpy(image.Row(y), data + y * stride, static_cast<std::size_t>(width));
    }
    return 0;
  }
  // The top 8 of the bits the camera uses; values past that range are white.
  const int shift = pixel_bits - 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* const in = data + y * stride;
    uint8_t* const out = image.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      // Low byte first; with 12 bits, F0 0A is 2800, and 2800 >> 4 gives 175.
      const unsigned value = (unsigned{in[2 * x]} | (unsigned{in[2 * x + 1]} << 8)) >> shift;
      out[x] = static_cast<uint8_t>(std::min(value, 255U));
    }
  }
  return 0;
}

}  // namespace zel::gst
