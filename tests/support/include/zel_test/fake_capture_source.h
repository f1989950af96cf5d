// A capture source of the test's own for ZelVideo: it counts what it is asked,
// delivers flat frames of the next gray value and fails as it is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <zel/zel_capture_source.h>
#include <zel/zel_image.h>
#include <zel/zel_video.h>
#include <zel/zel_video_config.h>

// What the sources of one factory were asked, and how they answer. Shared by
// the test and its sources, so it outlives whichever goes first.
struct FakeCaptureLog {
  static constexpr int32_t kFrameWidth = 64;
  static constexpr int32_t kFrameHeight = 48;

  int made = 0;  // sources the factory made
  int opens = 0;
  int grabs = 0;
  int closes = 0;
  int32_t openResult = 0;                    // what Open returns
  int32_t grabResult = 0;                    // what Grab returns; a frame only when 0
  std::string detail;                        // what LastErrorDetail says
  std::chrono::milliseconds lastTimeout{0};  // the time-out of the latest Grab
  ZelVideoConfig config;                     // what the latest source was made from
};

class FakeCaptureSource final : public ZelCaptureSource {
 public:
  explicit FakeCaptureSource(std::shared_ptr<FakeCaptureLog> log) : log_(std::move(log)) {}

  int32_t Open() override {
    ++log_->opens;
    return log_->openResult;
  }
  // A 64 x 48 gray frame whose every pixel is the number of grabs so far.
  int32_t Grab(ZelImage& image, std::chrono::milliseconds timeout) override {
    ++log_->grabs;
    log_->lastTimeout = timeout;
    if (log_->grabResult != 0) return log_->grabResult;
    image.Reset(FakeCaptureLog::kFrameWidth, FakeCaptureLog::kFrameHeight, ZelImage::kGray);
    image.Fill(static_cast<uint8_t>(log_->grabs));
    return 0;
  }
  int32_t Close() override {
    ++log_->closes;
    return 0;
  }
  std::string LastErrorDetail() const override { return log_->detail; }

 private:
  std::shared_ptr<FakeCaptureLog> log_;
};

// A factory for ZelVideo::SetSourceFactory that makes fake sources on `log`.
inline ZelVideo::SourceFactory FakeCaptureFactory(std::shared_ptr<FakeCaptureLog> log) {
  return [log = std::move(log)](const ZelVideoConfig& config) {
    ++log->made;
    log->config = config;
    return std::make_unique<FakeCaptureSource>(log);
  };
}
