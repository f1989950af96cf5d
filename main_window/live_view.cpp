#include <zel/live_view.h>

#include <QMetaObject>
#include <algorithm>

#include <zel/zel_display_ex.h>
#include <zel/zel_video.h>

namespace {

using Clock = std::chrono::steady_clock;

// The frame rate is measured over this span and written this often, so that
// the figure can be read.
constexpr auto kRateSpan = std::chrono::seconds(1);
constexpr auto kRateWriteEvery = std::chrono::milliseconds(500);
// How often a camera that has sent nothing for a while is asked why.
constexpr int kWatchMs = 100;

}  // namespace

LiveView::LiveView(ZelVideo& video, ZelDisplayEx& display, QObject* parent)
    : QObject(parent), video_(video), display_(display) {
  watchdog_.setInterval(kWatchMs);
  connect(&watchdog_, &QTimer::timeout, this, &LiveView::Watch);
}

LiveView::~LiveView() { Stop(); }

std::chrono::milliseconds LiveView::FrameTimeout() const {
  return std::chrono::milliseconds(std::max(video_.Config().timeout_ms, kWatchMs));
}

QString LiveView::StatusWords(double fps) {
  if (fps <= 0.0) return QStringLiteral("Live ");
  return QStringLiteral("Live %1 fps ").arg(fps, 0, 'f', 1);
}

bool LiveView::Start() {
  if (running_) return true;
  if (!video_.IsOpen()) return false;
  running_ = true;
  frames_shown_ = 0;
  shown_at_.clear();
  fps_ = 0.0;
  last_frame_at_ = Clock::now();
  fps_written_at_ = last_frame_at_;
  posted_ = false;
  // Runs on the capture thread: one queued note at a time, whatever the rate.
  video_.SetFrameListener([this] {
    if (posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { TakeFrame(); }, Qt::QueuedConnection);
  });
  watchdog_.start();
  // A frame already waiting is shown at once; a camera found failed ends it here.
  TakeFrame();
  return running_;
}

void LiveView::Stop() {
  if (!running_) return;
  running_ = false;
  watchdog_.stop();
  // No note comes once this returns; one already queued finds live view stopped.
  video_.SetFrameListener({});
  display_.SetStatusPrefix(QString());
}

void LiveView::TakeFrame() {
  posted_ = false;
  if (!running_) return;
  if (!video_.TakeNewFrame(frame_)) {
    int32_t code = 0;
    video_.GetLastError(code);
    if (code != 0 && code != static_cast<int32_t>(ZelVideoError::kNoNewFrame)) {
      Fail(code, QString::fromStdString(video_.LastErrorDetail()));
    }
    return;
  }
  const Clock::time_point now = Clock::now();
  last_frame_at_ = now;
  CountShown(now);
  display_.ShowImage(frame_);
  emit frameShown();
}

void LiveView::CountShown(Clock::time_point now) {
  ++frames_shown_;
  shown_at_.push_back(now);
  while (shown_at_.size() > 2 && now - shown_at_.front() > kRateSpan) shown_at_.pop_front();
  const bool first = fps_ == 0.0;
  if (shown_at_.size() >= 2) {
    const std::chrono::duration<double> span = shown_at_.back() - shown_at_.front();
    if (span.count() > 0.0) {
      const double fps = static_cast<double>(shown_at_.size() - 1) / span.count();
      if (first || now - fps_written_at_ >= kRateWriteEvery) {
        fps_ = fps;
        fps_written_at_ = now;
      }
    }
  }
  display_.SetStatusPrefix(StatusWords(fps_));
}

void LiveView::Watch() {
  if (!running_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_frame_at_ < std::chrono::milliseconds(kWatchMs)) return;
  // A device that failed says so when asked for a frame.
  TakeFrame();
  if (running_ && Clock::now() - last_frame_at_ > FrameTimeout()) {
    const auto code = static_cast<int32_t>(ZelVideoError::kFrameTimeout);
    Fail(code, QStringLiteral("no frame for %1 ms").arg(FrameTimeout().count()));
  }
}

void LiveView::Fail(int32_t code, const QString& detail) {
  Stop();
  emit failed(code, detail);
}
