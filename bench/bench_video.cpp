// Capture latency with the live test pattern at 640 x 480, 30 frames a second:
// a Grab (PrepareImage + Capture) from the call to the frame in the image,
// a frame taken without waiting at the frame listener's call, and Open to the
// first frame. OpenCV's GStreamer capture on the same
// pipeline is the peer, memcpy of one frame the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zel/zel_video.h>

#if ZEL_HAVE_OPENCV_VIDEOIO
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kFrameIntervalMs = 1000.0 / 30.0;

// The configuration file, written once into the temporary folder.
const std::filesystem::path& ConfigFile() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zel_bench_video_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(path) << "[Video]\nSource=test\nWidth=" << kWidth << "\nHeight=" << kHeight
                        << "\nFrameRate=30\nTimeoutMs=3000\n";
    return path;
  }();
  return file;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Mean and worst of the timed calls, in ms, beside Google Benchmark's own numbers.
class Latencies {
 public:
  void Add(double ms) { samples_.push_back(ms); }
  void Report(benchmark::State& state) const { ReportAs(state, ""); }
  // The same counters, their names after `prefix` and an underscore.
  void ReportAs(benchmark::State& state, const std::string& prefix) const {
    if (samples_.empty()) return;
    std::vector<double> sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const double ms : sorted) sum += ms;
    const std::string lead = prefix.empty() ? "" : prefix + "_";
    state.counters[lead + "mean_ms"] = sum / static_cast<double>(sorted.size());
    state.counters[lead + "p95_ms"] = sorted[sorted.size() * 95 / 100];
    state.counters[lead + "max_ms"] = sorted.back();
  }

 private:
  std::vector<double> samples_;
};

bool OpenVideo(ZelVideo& video, benchmark::State& state) {
  video.SetConfigFile(ConfigFile());
  video.Open();
  int32_t code = 0;
  video.GetLastError(code);
  if (code != 0) state.SkipWithError(ZelVideo::ErrorText(code));
  return code == 0;
}

// Grabs one after the other: each waits for the next frame, so this is the
// longest a Grab takes (at most one frame interval, plus the copy).
void BM_GrabBackToBack(benchmark::State& state) {
  ZelVideo video;
  if (!OpenVideo(video, state)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  ZelImage image;
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    video.PrepareImage(image);
    video.Capture(image);
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    latencies.Add(Milliseconds(elapsed));
  }
  int32_t code = 0;
  video.GetLastError(code);
  if (code != 0 || image.Width() != kWidth) state.SkipWithError("a grab failed");
  latencies.Report(state);
  state.counters["target_ms"] = kFrameIntervalMs + 5.0;
}
BENCHMARK(BM_GrabBackToBack)->UseManualTime()->Iterations(90)->Unit(benchmark::kMillisecond);

// Grabs with a frame waiting, as at a user's click: the call to frame-in-image
// time is the copy out of GStreamer's buffer.
void BM_GrabFrameWaiting(benchmark::State& state) {
  ZelVideo video;
  if (!OpenVideo(video, state)) return;
  ZelImage image;
  Latencies latencies;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const auto start = Clock::now();
    video.PrepareImage(image);
    video.Capture(image);
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    latencies.Add(Milliseconds(elapsed));
  }
  latencies.Report(state);
}
BENCHMARK(BM_GrabFrameWaiting)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// As a live view takes frames: at each call of the frame listener, the frame
// taken without waiting. Timed: TakeNewFrame; age_ms: from the frame leaving
// the source element (LastFrameTime) to the frame in the image.
void BM_TakeNewFrameAtListener(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable ready;
  int calls = 0;
  ZelVideo video;
  video.SetFrameListener([&] {
    const std::lock_guard lock(mutex);
    ++calls;
    ready.notify_all();
  });
  if (!OpenVideo(video, state)) return;
  ZelImage image;
  Latencies latencies;
  Latencies ages;
  int seen = 0;
  for (auto _ : state) {
    {
      std::unique_lock lock(mutex);
      if (!ready.wait_for(lock, std::chrono::seconds(3), [&] { return calls > seen; })) {
        state.SkipWithError("no frame was announced");
        break;
      }
      seen = calls;
    }
    const auto start = Clock::now();
    const bool taken = video.TakeNewFrame(image);
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    latencies.Add(Milliseconds(end - start));
    if (taken) ages.Add(Milliseconds(end - video.LastFrameTime()));
  }
  if (image.Width() != kWidth) state.SkipWithError("no frame was taken");
  latencies.Report(state);
  ages.ReportAs(state, "age");
}
BENCHMARK(BM_TakeNewFrameAtListener)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

// Open to the first frame in the image; the close is not timed.
void BM_OpenToFirstFrame(benchmark::State& state) {
  ZelImage image;
  Latencies latencies;
  for (auto _ : state) {
    ZelVideo video;
    const auto start = Clock::now();
    if (!OpenVideo(video, state)) break;
    video.PrepareImage(image);
    video.Capture(image);
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    latencies.Add(Milliseconds(elapsed));
    state.PauseTiming();
    video.Close();
    state.ResumeTiming();
  }
  latencies.Report(state);
  state.counters["target_ms"] = 500;
}
BENCHMARK(BM_OpenToFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The floor: copying one gray frame.
void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<uint8_t> from(kWidth * kHeight, 7);
  std::vector<uint8_t> to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

#if ZEL_HAVE_OPENCV_VIDEOIO
const char* const kCvPipeline =
    "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! "
    "video/x-raw,format=GRAY8,width=640,height=480,framerate=30/1 ! "
    "appsink max-buffers=1 drop=true sync=false";

// The peer: OpenCV's GStreamer capture, read one after the other.
void BM_OpenCvReadBackToBack(benchmark::State& state) {
  cv::VideoCapture capture(kCvPipeline, cv::CAP_GSTREAMER);
  if (!capture.isOpened()) {
    state.SkipWithError("OpenCV cannot open the GStreamer pipeline");
    return;
  }
  cv::Mat frame;
  capture.read(frame);
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    capture.read(frame);
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    latencies.Add(Milliseconds(elapsed));
  }
  latencies.Report(state);
}
BENCHMARK(BM_OpenCvReadBackToBack)->UseManualTime()->Iterations(90)->Unit(benchmark::kMillisecond);

void BM_OpenCvOpenToFirstFrame(benchmark::State& state) {
  Latencies latencies;
  cv::Mat frame;
  for (auto _ : state) {
    const auto start = Clock::now();
    cv::VideoCapture capture(kCvPipeline, cv::CAP_GSTREAMER);
    if (!capture.isOpened() || !capture.read(frame)) {
      state.SkipWithError("OpenCV cannot open the GStreamer pipeline");
      break;
    }
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    latencies.Add(Milliseconds(elapsed));
    state.PauseTiming();
    capture.release();
    state.ResumeTiming();
  }
  latencies.Report(state);
}
BENCHMARK(BM_OpenCvOpenToFirstFrame)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#if ZEL_HAVE_OPENCV_VIDEOIO
  // OpenCV warns on every open that a live stream has no position.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(ConfigFile(), ignored);
  return 0;
}
