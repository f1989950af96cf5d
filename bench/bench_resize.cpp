// zel::Resize beside cv::resize, one thread each: bilinear (kLinear and
// INTER_LINEAR) and area (kArea and INTER_AREA) at 0.5 x, 0.3 x and 2 x of
// 512 x 480 and 4096 x 4096 gray pictures, with a memcpy of the destination's
// bytes as the floor. zel::Resize makes its destination each call; cv::resize
// writes into one made before ("opencv"), or into a new one each call as
// zel::Resize does ("opencv-new"), which counts the new pages' first touch too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <zel/zel_thread_pool.h>
#include <zel/zel_transform.h>

#include "bench_picture.h"

#ifdef ZEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

#ifdef ZEL_HAVE_OPENCV
// Times one resize per loop pass in cases registered at run time rather than through the BENCHMARK
// macro. Register crosses sizes, factors and samplers and binds each combination to Ours, OpenCv
// or Floor, so it has to run before RunSpecifiedBenchmarks. Each body prepares its input before
// the loop and takes the destination sides from Scaled, so peers and floor cover the same number
// of pixels. The thread settings are process-wide, so Ours and OpenCv set them on entry and again
// on exit.
constexpr int kCvLinear = cv::INTER_LINEAR;
constexpr int kCvArea = cv::INTER_AREA;
#else
// Without OpenCV these only fill the sampler table; no registered case reads them.
constexpr int kCvLinear = 0;
constexpr int kCvArea = 0;
#endif

const int kSizes[][2] = {{512, 480}, {4096, 4096}};
const double kFactors[] = {0.5, 0.3, 2.0};

using zel_bench::Picture;

// Rounds a positive length to the nearest pixel: 512 * 0.3 = 153.6 gives 154, and 480 * 0.3 gives
// 144.
int Scaled(int length, double factor) { return static_cast<int>(length * factor + 0.5); }

void Ours(benchmark::State& state, int width, int height, double factor,
          zel::Interpolation interpolation) {
  ZelThreadPool::Shared().SetConcurrency(1);
  const ZelImage source = Picture(width, height);
  const int w = Scaled(width, factor);
  const int h = Scaled(height, factor);
  for (auto _ : state) {
    zel::Result<ZelImage> resized = zel::Resize(source, w, h, interpolation);
    if (!resized) state.SkipWithError(resized.error().Message().c_str());
    benchmark::DoNotOptimize(resized->Data());
    benchmark::ClobberMemory();
  }
  ZelThreadPool::Shared().SetConcurrency(0);
}

void Floor(benchmark::State& state, int width, int height, double factor) {
  // Both buffers are written here, so the timed copy doesn't pay for the first touch of their
  // pages.
  const std::vector<uint8_t> from(
      static_cast<std::size_t>(Scaled(width, factor)) * Scaled(height, factor), 7);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

#ifdef ZEL_HAVE_OPENCV
void OpenCv(benchmark::State& state, int width, int height, double factor, int interpolation,
            bool fresh) {
  cv::setNumThreads(1);
  const ZelImage picture = Picture(width, height);
  // Wraps the pixels without copying, so picture must outlive source. No step is passed: OpenCV
  // takes rows to be exactly width bytes apart.
  const cv::Mat source(height, width, CV_8UC1, const_cast<uint8_t*>(picture.Data()));
  // Size and type match what cv::resize needs, so it keeps this buffer unless fresh is set.
  cv::Mat destination(Scaled(height, factor), Scaled(width, factor), CV_8UC1, cv::Scalar(0));
  for (auto _ : state) {
    // Dropping the old buffer makes cv::resize allocate; the release is timed as well.
    if (fresh) destination = cv::Mat();
    cv::resize(source, destination, cv::Size(Scaled(width, factor), Scaled(height, factor)), 0, 0,
               interpolation);
    benchmark::DoNotOptimize(destination.data);
    benchmark::ClobberMemory();
  }
  // A negative count returns OpenCV to its default number of threads.
  cv::setNumThreads(-1);
}
#endif

void Register() {
  // Reused for every case, since the library keeps its own copy of the name.
  char name[128];
  for (const auto& size : kSizes) {
    for (const double factor : kFactors) {
      const int width = size[0];
      const int height = size[1];
      const struct {
        const char* name;
        zel::Interpolation ours;
        int theirs;
      } samplers[] = {{"linear", zel::Interpolation::kLinear, kCvLinear},
                      {"area", zel::Interpolation::kArea, kCvArea}};
      for (const auto& sampler : samplers) {
        // Gives, for example, ours/linear/512x480*0.3; %g prints the factor 2.0 as 2.
        std::snprintf(name, sizeof name, "ours/%s/%dx%d*%g", sampler.name, width, height, factor);
        benchmark::RegisterBenchmark(name, Ours, width, height, factor, sampler.ours)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef ZEL_HAVE_OPENCV
        for (const bool fresh : {false, true}) {
          std::snprintf(name, sizeof name, "%s/%s/%dx%d*%g", fresh ? "opencv-new" : "opencv",
                        sampler.name, width, height, factor);
          benchmark::RegisterBenchmark(name, OpenCv, width, height, factor, sampler.theirs, fresh)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
#endif
      }
      std::snprintf(name, sizeof name, "floor/memcpy/%dx%d*%g", width, height, factor);
      benchmark::RegisterBenchmark(name, Floor, width, height, factor)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
