/*
 * Validates a sample's caps, mapping and memory extent before it touches the image, then sizes the
 * image if needed and copies the pixels row by row, so a failed check never leaves a half-written
 * picture.
 */
#include "gst_frame.h"

#include <gst/video/video.h>

#include <cstring>
#include <utility>

#include "gst_errors.h"
#include "gst_handles.h"

namespace zel::gst {
namespace {

// Every rejection here shares one code, so only the text tells them apart.
int32_t BadFrame(std::string text, std::string& detail) {
  return Fail(ZelVideoError::kBadFrame, std::move(text), detail);
}

}  // namespace

int32_t CopySample(GstSample* sample, ZelImage& image, std::string& detail) {
  // Caps and buffer are borrowed from the sample, so neither is released here.
  GstCaps* const caps = gst_sample_get_caps(sample);
  GstBuffer* const buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  gst_video_info_init(&info);
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
    return BadFrame("A frame came without a readable format.", detail);
  }
  const int32_t width = GST_VIDEO_INFO_WIDTH(&info);
  const int32_t height = GST_VIDEO_INFO_HEIGHT(&info);
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_GRAY8 ||
      !ZelImage::IsValidSize(width, height)) {
    return BadFrame("A frame came in a format or size that cannot be used.", detail);
  }
  // Unmaps on every return below; `data` is valid only while this lives.
  ScopedVideoFrame mapped;
  if (!mapped.Map(info, buffer)) return BadFrame("A frame could not be read.", detail);

  // The rows as the buffer lays them out, checked against the mapped memory.
  const GstVideoFrame& frame = mapped.frame();
  const auto* const data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  const auto* const begin = static_cast<const uint8_t*>(frame.map[0].data);
  const auto available = static_cast<int64_t>(frame.map[0].size);
  // The last row needs only its pixels, not its padding: width 5, height 3, stride 8 need 8 * 2 +
  // 5 = 21 bytes, not 24. A negative stride fails too.
  if (!data || !begin || data < begin || stride < width ||
      (data - begin) + stride * (height - 1) + width > available) {
    return BadFrame("A frame holds fewer bytes than its size needs.", detail);
  }

  // Frames of an unchanged format skip Reset and overwrite the pixels in place.
  const bool same_format = image.Width() == width && image.Height() == height &&
                           image.ColorMode() == ZelImage::kGray && image.BitDepth() == 8;
  if (!same_format && !image.Reset(width, height, ZelImage::kGray)) {
    return BadFrame("A frame is too large for an image.", detail);
  }
  // Row by row, because the stride may exceed the width.
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(image.Row(y), data + y * stride, static_cast<std::size_t>(width));
  }
  return 0;
}

}  // namespace zel::gst
