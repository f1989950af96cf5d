/*
 * Runs one capture device at a time behind a code-and-text error interface. Open reads the
 * configuration, has the factory make a source from it and keeps that source only if it starts.
 * Capture and TakeNewFrame then pull frames from it, the first waiting and the second not. A null
 * source_ means closed, and both frame calls check it first. Each outcome goes into last_error_
 * and last_error_detail_, which the next Open or frame call overwrites.
 */
#include <zel/zel_video.h>

#include <chrono>
#include <utility>

#include "gst/zel_gst_capture.h"

namespace {

std::unique_ptr<ZelCaptureSource> MakeGstreamerSource(const ZelVideoConfig& config) {
  return std::make_unique<ZelGstCapture>(config);
}

}  // namespace

ZelVideo::ZelVideo() : factory_(MakeGstreamerSource) {}

ZelVideo::~ZelVideo() { Close(); }

void ZelVideo::SetConfigFile(const std::filesystem::path& file) { config_file_ = file; }

// Works on locals and sets config_ and source_ only at the end, so after a failed Open source_ is
// null while config_ still describes the last device that opened.
void ZelVideo::Open() {
  // The old source is released before the new one is made, so the same device can be opened again.
  Close();
  last_error_detail_.clear();

  ZelVideoConfig config;
  int32_t line = 0;
  std::string reason;
  const ZelVideoConfigError parsed = zel::ReadVideoConfig(config_file_, config, &line, &reason);
  if (parsed != ZelVideoConfigError::kNone) {
    // The caller names the file; the detail says where in it and why.
    last_error_ = static_cast<int32_t>(parsed);
    last_error_detail_ = line > 0 ? "line " + std::to_string(line) + ": " + reason : reason;
    return;
  }

  std::unique_ptr<ZelCaptureSource> source = factory_(config);
  if (!source) {
    last_error_ = static_cast<int32_t>(ZelVideoError::kNoSource);
    last_error_detail_ = "no capture source could be made for the configuration";
    return;
  }
  // Told before it starts, so that the first frame is announced too.
  if (frame_listener_) source->SetFrameListener(frame_listener_);
  last_error_ = source->Open();
  if (last_error_ != 0) {
    // Copied while the source still exists: it is destroyed on return.
    last_error_detail_ = source->LastErrorDetail();
    // A source without words of its own gets the general text, so a failed start always has a
    // reason.
    if (last_error_detail_.empty()) last_error_detail_ = ErrorText(last_error_);
    if (frame_listener_) source->SetFrameListener({});
    source->Close();
    return;
  }
  config_ = std::move(config);
  source_ = std::move(source);
}

void ZelVideo::GetLastError(int32_t& code) const { code = last_error_; }

void ZelVideo::PrepareImage(ZelImage& /*image*/) {
  // Nothing to change before the frame is in hand: see the header.
}

void ZelVideo::Capture(ZelImage& image) {
  if (!source_) {
    last_error_ = static_cast<int32_t>(ZelVideoError::kNotOpen);
    last_error_detail_ = "the device is not open";
    return;
  }
  last_error_ = source_->Grab(image, std::chrono::milliseconds(config_.timeout_ms));
  last_error_detail_.clear();
  if (last_error_ != 0) {
    last_error_detail_ = source_->LastErrorDetail();
    if (last_error_detail_.empty()) last_error_detail_ = ErrorText(last_error_);
    return;
  }
  // Reached only on success, so a failed capture keeps the time of the last frame taken.
  last_frame_time_ = source_->LastFrameTime();
}

bool ZelVideo::TakeNewFrame(ZelImage& image) {
  if (!source_) {
    last_error_ = static_cast<int32_t>(ZelVideoError::kNotOpen);
    last_error_detail_ = "the device is not open";
    return false;
  }
  last_error_ = source_->TryGrab(image);
  last_error_detail_.clear();
  if (last_error_ == 0) {
    last_frame_time_ = source_->LastFrameTime();
    return true;
  }
  // kNoNewFrame gives false with an empty detail, which tells a caller that polls apart from a
  // real failure.
  if (last_error_ != static_cast<int32_t>(ZelVideoError::kNoNewFrame)) {
    last_error_detail_ = source_->LastErrorDetail();
    if (last_error_detail_.empty()) last_error_detail_ = ErrorText(last_error_);
  }
  return false;
}

void ZelVideo::SetFrameListener(std::function<void()> listener) {
  // Stored even while closed, so that the next Open can hand it to its source.
  frame_listener_ = std::move(listener);
  if (source_) source_->SetFrameListener(frame_listener_);
}

void ZelVideo::Close() {
  // Makes a second Close, or the destructor after Close, do nothing. The last error stays as it
  // was.
  if (!source_) return;
  // The listener first: once Close returns it is not running, whatever the
  // device still does while it stops.
  source_->SetFrameListener({});
  source_->Close();
  source_.reset();
}

void ZelVideo::SetSourceFactory(SourceFactory factory) {
  // An empty factory never reaches factory_, as calling it in Open would throw
  // std::bad_function_call.
  factory_ = factory ? std::move(factory) : SourceFactory(MakeGstreamerSource);
}

const char* ZelVideo::ErrorText(int32_t code) {
  // Codes 1 to 99 belong to the configuration: 11 is looked up there, 109 in the switch below. A
  // negative code or 100 matches no case and ends at the unknown text.
  if (code > 0 && code < 100) {
    return ZelVideoConfigErrorText(static_cast<ZelVideoConfigError>(code));
  }
  switch (static_cast<ZelVideoError>(code)) {
    case ZelVideoError::kNone:
      return "No error.";
    case ZelVideoError::kNotOpen:
      return "No video device is open.";
    case ZelVideoError::kInitFailed:
      return "GStreamer could not be initialised.";
    case ZelVideoError::kElementMissing:
      return "A GStreamer element the video source needs is not installed.";
    case ZelVideoError::kDeviceMissing:
      return "The video device, camera or stream was not found.";
    case ZelVideoError::kDeviceBusy:
      return "The video device is in use by another program.";
    case ZelVideoError::kDeviceAccess:
      return "The video device or stream cannot be opened.";
    case ZelVideoError::kNotNegotiated:
      return "The video device cannot deliver the configured size, rate or format.";
    case ZelVideoError::kPipelineError:
      return "The video pipeline reported an error.";
    case ZelVideoError::kOpenTimeout:
      return "The video device did not start within the time-out.";
    case ZelVideoError::kFrameTimeout:
      return "No frame arrived within the time-out.";
    case ZelVideoError::kStreamEnded:
      return "The video stream has ended.";
    case ZelVideoError::kDeviceLost:
      return "The video device stopped delivering frames.";
    case ZelVideoError::kBadFrame:
      return "A frame came in a form that cannot be used.";
    case ZelVideoError::kNoSource:
      return "No capture source could be made for the configuration.";
    case ZelVideoError::kNoNewFrame:
      return "No new frame is ready yet.";
  }
  return "Unknown video error.";
}
