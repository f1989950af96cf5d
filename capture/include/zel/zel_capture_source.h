/// @file
/// ZelCaptureSource: where ZelVideo takes its frames from, and the codes a
/// capture reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <zel/zel_image.h>

/// Why opening a device or taking a frame failed. The values are ZelVideo's
/// error codes (GetLastError) beside those of ZelVideoConfigError (1 to 99)
/// and never change.
enum class ZelVideoError : int32_t {
  kNone = 0,              ///< success
  kNotOpen = 101,         ///< Capture while no device is open
  kInitFailed = 102,      ///< GStreamer could not be initialised
  kElementMissing = 103,  ///< a GStreamer element or decoder is not installed
  kDeviceMissing = 104,   ///< the device, camera, file or host was not found
  kDeviceBusy = 105,      ///< the device is in use by another program
  kDeviceAccess = 106,    ///< the device or stream exists but cannot be opened
  kNotNegotiated = 107,   ///< the device cannot deliver the asked size, rate or format
  kPipelineError = 108,   ///< any other error reported while streaming
  kOpenTimeout = 109,     ///< the device did not start within the time-out
  kFrameTimeout = 110,    ///< no frame arrived within the time-out
  kStreamEnded = 111,     ///< the stream has ended; no more frames will come
  kDeviceLost = 112,      ///< the device stopped delivering, e.g. it was unplugged
  kBadFrame = 113,        ///< a frame whose size, format or data cannot be used
  kNoSource = 114,        ///< no capture source could be made for the configuration
  /// No frame newer than the last one taken is ready yet (TryGrab,
  /// ZelVideo::TakeNewFrame): not a failure, the device is still delivering.
  kNoNewFrame = 115,
};

/// A device that delivers frames. One instance serves one configuration; it is
/// opened at most once at a time, all on the caller's thread. Only the frame
/// listener runs on another thread (a capture thread of the source's own).
class ZelCaptureSource {
 public:
  virtual ~ZelCaptureSource() = default;

  /// Starts the device and returns once it delivers frames, within the
  /// configuration's time-out: 0 or a ZelVideoError code.
  virtual int32_t Open() = 0;
  /// Copies the newest frame into `image` as 8-bit gray at the frame's own
  /// size, waiting at most `timeout` for one: 0 or a ZelVideoError code. On
  /// failure `image` is left exactly as it was.
  virtual int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout) = 0;
  /// Copies a frame newer than the last one taken (by Grab or TryGrab) into
  /// `image` as 8-bit gray without waiting: 0 when one was taken,
  /// ZelVideoError::kNoNewFrame when none newer is ready yet, another code
  /// when the device failed (a pipeline error, the end of the stream, a lost
  /// device). On anything but 0 `image` is left exactly as it was. The
  /// default asks Grab with no wait, for sources whose every Grab takes a new
  /// frame.
  virtual int32_t TryGrab(ZelImage& image) {
    const int32_t code = Grab(image, std::chrono::milliseconds(0));
    return code == static_cast<int32_t>(ZelVideoError::kFrameTimeout)
               ? static_cast<int32_t>(ZelVideoError::kNoNewFrame)
               : code;
  }
  /// Sets what is called, on a capture thread, each time a new frame is
  /// ready; an empty one stops the calls. The listener must return quickly
  /// and must not call back into the source (it may, say, post an event to
  /// the thread that takes the frame with TryGrab). Once this returns, the
  /// previous listener is not running and is never called again. By default
  /// no one is told.
  virtual void SetFrameListener(std::function<void()> listener) { (void)listener; }
  /// When the frame last taken (by Grab or TryGrab) left the source, for
  /// latency measurements; the clock's epoch before any frame was taken, and
  /// always by default (a source that does not know).
  virtual std::chrono::steady_clock::time_point LastFrameTime() const { return {}; }
  /// Stops the device and releases it; harmless when not open: 0 or a code.
  virtual int32_t Close() = 0;
  /// The device's own words about the latest failure; empty when it has none.
  virtual std::string LastErrorDetail() const { return {}; }
};
