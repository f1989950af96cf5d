// Live view of the GStreamer test pattern as the main window shows it: the
// frames painted a second, the time from a frame leaving the camera's source
// element to the end of its first paint (median and 99th percentile), the CPU
// time per painted frame (the whole process, the pattern's own making
// included, and the GUI thread alone), and the time from a press of Grab
// during live view to the end of the paint that shows its frame, beside Grab
// without live view. Pin it to one core and run it under a display, e.g.
//   xvfb-run -a taskset -c 3 build/rel/bench/live_view_time
// Options: --width W --height H --fps F (1920 1080 60), --seconds S (10),
// --grabs N (40).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <zel/file_list_box.h>
#include <zel/frm_main.h>
#include <zel/live_view.h>
#include <zel/zel_display_ex.h>
#include <zel_test/dialog_fixtures.h>
#include <zel_test/scripted_user_interface.h>
#include <zel_test/test_files.h>
#include <zel_test/widget_find.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The value below which `fraction` of `values` lie (nearest rank).
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// Notes the end of each paint of the display, and which picture it painted.
class PaintProbe : public QObject {
 public:
  explicit PaintProbe(ZelDisplayEx& display) : display_(display) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &display_ || event->type() != QEvent::Paint) return false;
    // The paint itself runs here, so that the time taken is its end.
    static_cast<QObject*>(&display_)->event(event);
    const Clock::time_point now = Clock::now();
    ++paints;
    last_paint = now;
    if (display_.ShowCount() != painted_show_) {
      painted_show_ = display_.ShowCount();
      ++new_pictures;
      if (on_new_picture) on_new_picture(now);
    }
    return true;
  }

  std::function<void(Clock::time_point)> on_new_picture;
  quint64 paints = 0;
  quint64 new_pictures = 0;
  Clock::time_point last_paint{};

 private:
  ZelDisplayEx& display_;
  quint64 painted_show_ = 0;
};

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int width = Option(argc, argv, "--width", 1920);
  const int height = Option(argc, argv, "--height", 1080);
  const int fps = Option(argc, argv, "--fps", 60);
  const int seconds = Option(argc, argv, "--seconds", 10);
  const int grabs = Option(argc, argv, "--grabs", 40);

  QTemporaryDir folder;
  WriteTestFile(folder, QStringLiteral("pattern.ini"),
                QStringLiteral("[Video]\nSource=test\nWidth=%1\nHeight=%2\nFrameRate=%3\n")
                    .arg(width)
                    .arg(height)
                    .arg(fps)
                    .toLatin1());
  ScriptedUserInterface ui;
  ui.dialogSteps.enqueue([](QDialog& dialog) {
    ClickEntry(*Find<FileListBox>(dialog, "filConfFile"), QStringLiteral("pattern.ini"));
    QTest::mouseClick(Find<QPushButton>(dialog, "cmdOK"), Qt::LeftButton);
  });
  frmMainEnvironment environment;
  environment.ui = &ui;
  environment.videoConfFolder = folder.path();
  frmMain window(environment);
  window.Load();
  if (!window.cmdGrab->isEnabled()) {
    std::fprintf(stderr, "the test pattern did not open\n");
    return 1;
  }
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  PaintProbe probe(*window.ZelDisplayEx1);
  window.ZelDisplayEx1->installEventFilter(&probe);

  // Live view: a second to settle, then the measured span.
  std::vector<double> latencies;
  bool measuring = false;
  probe.on_new_picture = [&](Clock::time_point at) {
    if (measuring && window.Live().IsRunning()) {
      latencies.push_back(Ms(at - window.ZelVideo1.LastFrameTime()));
    }
  };
  // The share before the paint: the frame taken and handed to the display.
  std::vector<double> handed;
  QObject::connect(&window.Live(), &LiveView::frameShown, [&] {
    if (measuring) handed.push_back(Ms(Clock::now() - window.ZelVideo1.LastFrameTime()));
  });
  window.ToggleLiveView();
  QTest::qWait(1000);
  measuring = true;
  const quint64 pictures0 = probe.new_pictures;
  const quint64 taken0 = window.Live().FramesShown();
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double gui0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const Clock::time_point start = Clock::now();
  QTest::qWait(seconds * 1000);
  const double span = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double gui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
  measuring = false;
  const double painted = static_cast<double>(probe.new_pictures - pictures0);
  const double taken = static_cast<double>(window.Live().FramesShown() - taken0);
  window.ToggleLiveView();

  std::printf("live view of the test pattern, %d x %d at %d fps, for %.1f s:\n", width, height, fps,
              span);
  std::printf("  frames painted a second   %.1f (frames taken %.1f)\n", painted / span,
              taken / span);
  std::printf("  source to paint           median %.2f ms, 99th percentile %.2f ms (%zu)\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.size());
  std::printf("    of which to the display median %.2f ms, 99th percentile %.2f ms\n",
              Percentile(handed, 0.5), Percentile(handed, 0.99));
  std::printf("  CPU per painted frame     %.2f ms (process), %.2f ms (GUI thread)\n",
              painted > 0 ? cpu * 1000 / painted : 0.0, painted > 0 ? gui * 1000 / painted : 0.0);

  // Grab, during live view and without it: the press to the end of the paint
  // of its frame, and the handler alone (the frame in the picture).
  struct GrabTimes {
    std::vector<double> shown;
    std::vector<double> handler;
  };
  const auto time_grabs = [&](bool live, GrabTimes& times) {
    for (int i = 0; i < grabs; ++i) {
      if (live) window.ToggleLiveView();
      // Presses at every phase of the frame interval, not locked to one.
      QTest::qWait(250 + (i * 7) % 17);
      const quint64 paints = probe.new_pictures;
      const Clock::time_point pressed = Clock::now();
      window.cmdGrab->click();
      times.handler.push_back(Ms(Clock::now() - pressed));
      QElapsedTimer limit;
      limit.start();
      while (probe.new_pictures == paints && limit.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      }
      if (probe.new_pictures == paints || window.Live().IsRunning()) {
        std::fprintf(stderr, "Grab %d showed nothing\n", i);
        return false;
      }
      times.shown.push_back(Ms(probe.last_paint - pressed));
    }
    return true;
  };
  const auto print_grabs = [&](const char* what, const GrabTimes& times) {
    std::printf("  %-25s median %.2f ms, 99th percentile %.2f ms (%d)\n", what,
                Percentile(times.shown, 0.5), Percentile(times.shown, 0.99), grabs);
    std::printf("    of which the handler    median %.2f ms, 99th percentile %.2f ms\n",
                Percentile(times.handler, 0.5), Percentile(times.handler, 0.99));
  };
  GrabTimes during;
  GrabTimes without;
  if (!time_grabs(true, during) || !time_grabs(false, without)) return 1;
  print_grabs("Grab during live view", during);
  print_grabs("Grab without live view", without);
  std::printf("  one frame interval        %.2f ms\n", 1000.0 / fps);
  window.close();
  return 0;
}
