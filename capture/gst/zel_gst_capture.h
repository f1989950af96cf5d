/// @file
/// ZelGstCapture: a capture source built on a GStreamer pipeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zel/zel_capture_source.h>
#include <zel/zel_video_config.h>

/// The pipeline is
///   SOURCE [! jpegdec | ! bayer2rgb] ! videoconvert [! videoscale] ! capsfilter GRAY8 ! appsink
/// with the source chosen by the configuration (videotestsrc, v4l2src,
/// uridecodebin3, the device monitor's first camera, aravissrc), jpegdec only
/// for a camera that offers JPEG frames but no raw ones at the asked rate (a
/// V4L2 device is asked at Open, the device monitor's camera at Build),
/// bayer2rgb only for a camera that turns out to send Bayer mosaics and no
/// raw frames (decided as it starts), videoconvert without dithering (16-bit
/// frames become 8-bit by their top bits),
/// videoscale only when a Width or Height is set, and an appsink that keeps
/// only the newest frame (max-buffers=1, drop=true, sync=false), so frames
/// that come faster than they are taken are dropped, not queued, and tells
/// the frame listener of each new one. Every wait is
/// bounded by the configuration's time-out: the pipeline is started and then
/// stopped by a worker thread of its own (never both at once), so a source
/// that blocks in a driver, a file or a network search holds only that
/// worker, which releases the pipeline once the source lets go and is joined
/// then (see zel::Worker). A Uri must have a scheme a camera speaks
/// (IsCameraUriScheme) and a file URI must name a regular file.
class ZelGstCapture final : public ZelCaptureSource {
 public:
  /// Keeps `config`; nothing is built or opened before Build or Open.
  explicit ZelGstCapture(const ZelVideoConfig& config);
  ~ZelGstCapture() override;
  ZelGstCapture(const ZelGstCapture&) = delete;
  ZelGstCapture& operator=(const ZelGstCapture&) = delete;

  int32_t Open() override;
  int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout) override;
  /// Pulls the sink's frame without waiting.
  int32_t TryGrab(ZelImage& image) override;
  /// Called from the sink's new-sample callback, on the streaming thread;
  /// kept across Close and Open. Close cuts the pipeline it stops off from
  /// the listener before it returns.
  void SetFrameListener(std::function<void()> listener) override;
  /// Taken by a buffer probe on the source's src pad (the converter's sink
  /// pad behind a decoder bin, whose pads come with the stream), matched to
  /// the frame by its timestamp.
  std::chrono::steady_clock::time_point LastFrameTime() const override;
  int32_t Close() override;
  std::string LastErrorDetail() const override;

  /// Makes and links the pipeline's elements without starting it: no device is
  /// opened and no camera is searched for, except that Source=auto asks the
  /// device monitor for its list. Open builds when this has not been called.
  /// 0 or a ZelVideoError code (kElementMissing when a plugin is not installed).
  int32_t Build();
  /// The factory names of the built pipeline's elements, source first.
  std::vector<std::string> ElementNames() const;
  /// Whether a camera offering `offered` (GStreamer caps as text) is given a
  /// JPEG decoder: it offers JPEG frames, and no raw ones, at the configured
  /// rate (at any rate when none is configured).
  static bool NeedsJpegDecoder(const std::string& offered, const ZelVideoConfig& config);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
