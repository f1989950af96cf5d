/// @file
/// ZelVideo: takes frames from the capture device a video configuration file describes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <zel/zel_capture_source.h>
#include <zel/zel_image.h>
#include <zel/zel_video_config.h>

/// The device is closed until Open succeeds and stays open until Close (or
/// until the component is destroyed, which closes it too). Every call returns
/// within the configuration's time-out, whatever the device does; failures
/// are reported as codes through GetLastError: a ZelVideoConfigError (1 to
/// 99) or a ZelVideoError (101 and up), never as an exception.
class ZelVideo {
 public:
  /// Makes the capture source for a configuration; the default makes a ZelGstCapture.
  using SourceFactory =
      std::function<std::unique_ptr<ZelCaptureSource>(const ZelVideoConfig& config)>;

  ZelVideo();
  /// Releases a device left open.
  ~ZelVideo();
  ZelVideo(const ZelVideo&) = delete;
  ZelVideo& operator=(const ZelVideo&) = delete;

  /// The ConfigFile property: the configuration file the next Open reads.
  const std::filesystem::path& ConfigFile() const { return config_file_; }
  /// Sets ConfigFile; takes effect at the next Open.
  void SetConfigFile(const std::filesystem::path& file);

  /// Reads the configuration file and opens its device, waiting until it
  /// delivers frames; a device already open is closed first. A failed Open
  /// leaves the device closed.
  void Open();
  /// Stores the outcome of the latest Open or Capture in `code`: 0 = success.
  void GetLastError(int32_t& code) const;
  /// Readies `image` for Capture. It leaves the picture as it is: Capture
  /// gives the image the frame's size and 8-bit gray format only once a frame
  /// is in hand, so a capture that fails never costs the picture.
  void PrepareImage(ZelImage& image);
  /// Takes the newest frame into `image`, 8-bit gray at the camera's size,
  /// waiting at most the time-out for one. On failure `image` keeps its picture.
  void Capture(ZelImage& image);
  /// Takes a frame newer than the last one taken (by Capture or this) into
  /// `image`, 8-bit gray at the camera's size, without waiting. True when one
  /// was taken (GetLastError 0). False when none newer is ready yet, with
  /// GetLastError ZelVideoError::kNoNewFrame and LastErrorDetail empty: the
  /// device is fine, ask again at the next frame listener call. False with
  /// another code when the device failed or none is open, LastErrorDetail
  /// saying why. `image` keeps its picture whenever this gives false. The
  /// device keeps only its newest frame, so frames that come faster than they
  /// are taken are dropped, never queued.
  bool TakeNewFrame(ZelImage& image);
  /// When the frame last taken (by Capture or TakeNewFrame) left the camera's
  /// source element, on the steady clock; the clock's epoch when the source
  /// cannot tell or no frame was taken yet. Kept across Close.
  std::chrono::steady_clock::time_point LastFrameTime() const { return last_frame_time_; }
  /// Sets what is called each time the open device has a new frame ready, on
  /// a capture thread: it must return quickly and must not call into this
  /// component (post an event to the thread that calls TakeNewFrame). The
  /// listener is kept across Close and Open and applies to each device
  /// opened; an empty one stops the calls. Once Close, this or the destructor
  /// returns, the previous listener is not running and is not called again.
  void SetFrameListener(std::function<void()> listener);
  /// Stops and releases the device; harmless when none is open.
  void Close();
  /// True while a device is open.
  bool IsOpen() const { return source_ != nullptr; }

  /// The configuration the open device was made from.
  const ZelVideoConfig& Config() const { return config_; }
  /// The reason for the latest failure in words, empty after a success: for a
  /// fault of the configuration file, where and why ("line 3: Width=0 is out
  /// of range: 1 to 16384"; the file itself is the caller's to name);
  /// otherwise the device's reason ("no such device /dev/video0", "the
  /// device did not start: time-out after 3000 ms", a GStreamer element's
  /// own message).
  const std::string& LastErrorDetail() const { return last_error_detail_; }
  /// The reason for an error code in words.
  static const char* ErrorText(int32_t code);

  /// Replaces how the capture source is made (tests); an empty factory
  /// restores the GStreamer one. Takes effect at the next Open.
  void SetSourceFactory(SourceFactory factory);

 private:
  std::filesystem::path config_file_;
  SourceFactory factory_;
  std::unique_ptr<ZelCaptureSource> source_;
  std::function<void()> frame_listener_;
  std::chrono::steady_clock::time_point last_frame_time_{};
  ZelVideoConfig config_;
  int32_t last_error_ = 0;
  std::string last_error_detail_;
};
