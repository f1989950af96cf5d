/// @file
/// LiveView: shows the open camera's frames on the display as they arrive.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>

#include <zel/zel_image.h>

class ZelDisplayEx;
class ZelVideo;

/// While it runs, each new frame of the camera is taken into a frame image of
/// its own and shown on the display; the working picture is never touched.
/// The capture thread only posts a note to the GUI thread, at most one at a
/// time, and the GUI thread takes the newest frame without waiting: frames that
/// come faster than the display can show are dropped, never queued. The display's
/// status note reads "Live 29.9 fps 640 x 480 ..." meanwhile.
class LiveView : public QObject {
  Q_OBJECT

 public:
  /// A live view of `video` on `display`; both outlive it.
  LiveView(ZelVideo& video, ZelDisplayEx& display, QObject* parent = nullptr);
  /// Stops.
  ~LiveView() override;
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  /// True from Start until Stop or a failure.
  bool IsRunning() const { return running_; }
  /// Starts showing frames; false (and nothing changes) when no camera is open,
  /// false too when the camera is found failed at once (failed was emitted).
  bool Start();
  /// Stops showing frames and removes the status words; the display keeps the
  /// last frame until the caller shows something else. Harmless when stopped.
  void Stop();

  /// The newest frame shown.
  const ZelImage& Frame() const { return frame_; }
  /// Frames shown since Start.
  quint64 FramesShown() const { return frames_shown_; }
  /// Frames shown a second, over the last second; 0 until two frames were shown.
  double FramesPerSecond() const { return fps_; }
  /// The words of the status note for `fps` (0: not known yet).
  static QString StatusWords(double fps);

  /// How long the camera may give no frame before live view ends.
  std::chrono::milliseconds FrameTimeout() const;

 signals:
  /// A frame was shown (taken and handed to the display).
  void frameShown();
  /// The camera stopped delivering: live view has ended. `code` and `detail`
  /// are the video component's code and reason.
  void failed(int32_t code, const QString& detail);

 private:
  /// Takes the newest frame, if any, and shows it; notices a failed device.
  void TakeFrame();
  /// Looks for a failure when no frame has come for a while.
  void Watch();
  void Fail(int32_t code, const QString& detail);
  void CountShown(std::chrono::steady_clock::time_point now);

  ZelVideo& video_;
  ZelDisplayEx& display_;
  bool running_ = false;
  /// Set by the capture thread when it posts a note, cleared by the GUI thread
  /// when it takes it: one note at most is on its way.
  std::atomic<bool> posted_{false};
  ZelImage frame_;
  quint64 frames_shown_ = 0;
  std::chrono::steady_clock::time_point last_frame_at_;
  std::deque<std::chrono::steady_clock::time_point> shown_at_;
  double fps_ = 0.0;
  std::chrono::steady_clock::time_point fps_written_at_;
  QTimer watchdog_;
};
