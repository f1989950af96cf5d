// The display's work: converting an image into its snapshot (ShowImage), the
// engine's area-averaging reduction and nearest-neighbour enlargement, the
// engine's view entry on the same reductions (the display makes its cached
// scaled picture with it), a paint with and without that cache, and a wheel
// step or a pan step of the view (a new view and a repaint). The peers are
// QImage::scaled, OpenCV's resize (INTER_AREA, INTER_NEAREST) and a memcpy.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstring>
#include <vector>

#include <zel/zel_affine_engine.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_thread_pool.h>
#include <zel/zel_view_resample.h>

#ifdef ZEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One source picture and the size it is scaled to. Channels is 1 for gray and 3 for colour. The
// output size is 0 where the display chooses the scale itself.
struct Case {
  const char* name;
  int width, height, channels;  // source
  int out_width, out_height;    // scaled
};

// The working image and a large camera frame fitted to the display's designed
// 529 x 497 pixels, and the working image at twice its size.
const Case kReductions[] = {{"gray 4096x4096 to 497x497", 4096, 4096, 1, 497, 497},
                            {"colour 4096x4096 to 497x497", 4096, 4096, 3, 497, 497},
                            {"gray 1024x960 to 529x496", 1024, 960, 1, 529, 496}};
// The smaller ratio decides a fit: 529/512 is below 497/480, so 480 rows become about 495.9,
// rounded to 496. The second case doubles that output in both directions.
const Case kEnlargements[] = {{"gray 512x480 to 529x496", 512, 480, 1, 529, 496},
                              {"gray 512x480 to 1058x992", 512, 480, 1, 1058, 992}};

// Makes packed test pixels, row after row without gaps. The start value is fixed, so each
// benchmark of a case works on the same bytes in every run.
std::vector<uint8_t> Pixels(int width, int height, int channels) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  uint32_t state = 12345;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
    state = state * 1664525u + 1013904223u;
    // A ramp of 0 to 127 plus the generator's top seven bits, also 0 to 127: the sum is at most
    // 254 and fits a byte.
    pixels[i] = uint8_t((i & 255) / 2 + (state >> 25));
  }
  return pixels;
}

ZelImage Image(int width, int height, int channels) {
  ZelImage image;
  image.Reset(width, height, channels == 3 ? ZelImage::kColor : ZelImage::kGray);
  const std::vector<uint8_t> pixels = Pixels(width, height, channels);
  // One copy for the whole picture requires the image's rows to lie as tightly as those of Pixels.
  std::memcpy(image.Data(), pixels.data(), pixels.size());
  return image;
}

// Counts source bytes, also for enlargements, so rates compare within a case. It is called after
// the loop, when the iteration count is final. The 64-bit factor comes first because 4096 x 4096 x
// 3 bytes pass the range of a 32-bit int after 43 iterations.
void SetBytes(benchmark::State& state, const Case& c) {
  state.SetBytesProcessed(int64_t(state.iterations()) * c.width * c.height * c.channels);
}

// One thread measures the resampling itself; every thread adds the row bands
// that the engine spreads over the pool for large outputs.
void OursScale(benchmark::State& state, Case c, bool area, int threads) {
  ZelThreadPool::Shared().SetConcurrency(threads);
  const std::vector<uint8_t> in = Pixels(c.width, c.height, c.channels);
  std::vector<uint8_t> out(static_cast<std::size_t>(c.out_width) * c.out_height * c.channels);
  // The second field is the row length in bytes: packed colour rows of 4096 pixels take 12288.
  const zel::ImageView source{in.data(), c.width * c.channels, c.width, c.height, c.channels};
  const zel::MutableImageView destination{out.data(), c.out_width * c.channels, c.out_width,
                                          c.out_height, c.channels};
  // The map depends on the sizes alone, so it is made once, outside the timed loop.
  const zel::affine::InverseMap map =
      zel::affine::FitMap(c.width, c.height, c.out_width, c.out_height);
  // Area averaging serves the reductions and nearest neighbour the enlargements, as Register
  // passes them.
  const zel::affine::Sampler sampler =
      area ? zel::affine::Sampler::kArea : zel::affine::Sampler::kNearest;
  for (auto _ : state) {
    zel::affine::Warp(source, destination, map, zel::affine::Outside::kZero, sampler);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, c);
  ZelThreadPool::Shared().SetConcurrency(0);
}

// The view entry on the same fitted view, on one thread.
void ViewScale(benchmark::State& state, Case c) {
  ZelThreadPool::Shared().SetConcurrency(1);
  const std::vector<uint8_t> in = Pixels(c.width, c.height, c.channels);
  std::vector<uint8_t> out(static_cast<std::size_t>(c.out_width) * c.out_height * c.channels);
  const zel::ImageView source{in.data(), c.width * c.channels, c.width, c.height, c.channels};
  const zel::MutableImageView destination{out.data(), c.out_width * c.channels, c.out_width,
                                          c.out_height, c.channels};
  // This entry takes one mapping for each axis instead of a single map for both. Input, output
  // size and averaging match the one-thread area run of OursScale, so the two times can be
  // compared directly.
  const zel::ViewAxis x = zel::FitAxis(c.width, c.out_width);
  const zel::ViewAxis y = zel::FitAxis(c.height, c.out_height);
  for (auto _ : state) {
    zel::ResampleView(source, destination, x, y, zel::ViewSampler::kArea);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, c);
  ZelThreadPool::Shared().SetConcurrency(0);
}

// The smooth transformation stands beside the area reductions and the fast one beside the
// nearest-neighbour enlargements.
void QtScale(benchmark::State& state, Case c, bool smooth) {
  QImage in(c.width, c.height, c.channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
  const std::vector<uint8_t> pixels = Pixels(c.width, c.height, c.channels);
  // QImage pads each scan line to a multiple of four bytes while the pixels are packed, so rows
  // are copied one by one.
  for (int y = 0; y < c.height; ++y) {
    std::memcpy(in.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * c.width * c.channels,
                static_cast<std::size_t>(c.width) * c.channels);
  }
  for (auto _ : state) {
    // Each iteration makes a new image, so its allocation is part of the time, unlike in
    // OursScale, which writes to a buffer made beforehand.
    QImage out = in.scaled(c.out_width, c.out_height, Qt::IgnoreAspectRatio,
                           smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    benchmark::DoNotOptimize(out.constBits());
  }
  SetBytes(state, c);
}

#ifdef ZEL_HAVE_OPENCV
void OpenCvScale(benchmark::State& state, Case c, int interpolation) {
  cv::setNumThreads(1);
  std::vector<uint8_t> pixels = Pixels(c.width, c.height, c.channels);
  // The matrix borrows the vector's memory, so pixels must stay alive and unchanged in size during
  // the loop.
  const cv::Mat in(c.height, c.width, c.channels == 3 ? CV_8UC3 : CV_8UC1, pixels.data());
  cv::Mat out;
  for (auto _ : state) {
    // The first call allocates out; later ones find the size and type unchanged and reuse it.
    cv::resize(in, out, cv::Size(c.out_width, c.out_height), 0, 0, interpolation);
    benchmark::DoNotOptimize(out.data);
  }
  SetBytes(state, c);
}
#endif

// Copies the source once and ignores the output size: the cost of merely moving the input, as a
// yardstick for the case.
void Memcpy(benchmark::State& state, Case c) {
  const std::vector<uint8_t> in = Pixels(c.width, c.height, c.channels);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, c);
}

// Times the conversion into the display's snapshot alone. The widget is given a size but never
// shown, and nothing is painted.
void ShowImage(benchmark::State& state, Case c) {
  const ZelImage image = Image(c.width, c.height, c.channels);
  ZelDisplayEx display;
  display.resize(529, 497);
  for (auto _ : state) {
    display.ShowImage(image);
    benchmark::DoNotOptimize(display.Picture().constBits());
  }
  SetBytes(state, c);
}

// A whole paint of the display at its designed size: after ShowImage (the
// scaled picture is made anew) or again (it comes from the cache).
void Paint(benchmark::State& state, Case c, bool fresh) {
  const ZelImage image = Image(c.width, c.height, c.channels);
  ZelDisplayEx display;
  display.resize(529, 497);
  display.ShowImage(image);
  QImage target(display.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    if (fresh) {
      // The clock stands still while the image is shown again, so the conversion is left out and
      // only the paint with a new scaled picture counts.
      state.PauseTiming();
      display.ShowImage(image);
      state.ResumeTiming();
    }
    display.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  SetBytes(state, c);
}

// One wheel notch in, then one out, about the display's centre, each followed
// by a whole paint: from the fitted view, or from 1:1.
void WheelStep(benchmark::State& state, Case c, bool actual_size) {
  const ZelImage image = Image(c.width, c.height, c.channels);
  ZelDisplayEx display;
  display.resize(529, 497);
  display.ShowImage(image);
  // Half of 529 x 497, the middle of the display.
  const QPointF centre(264.5, 248.5);
  if (actual_size) display.SetZoom(1.0, centre);
  QImage target(display.size(), QImage::Format_RGB32);
  // One paint before the loop keeps the first-time work out of the measured steps.
  display.render(&target);
  // The sign changes after every iteration, so the zoom goes in by one notch and back out. Without
  // that it would drift on until the steps were no longer alike.
  double steps = 1;
  for (auto _ : state) {
    display.ZoomBy(steps, centre);
    display.render(&target);
    benchmark::DoNotOptimize(target.constBits());
    steps = -steps;
  }
  // One iteration is one step, so the rate reads as steps per second.
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// A pan drag's step at 1:1: the view moves by 10 pixels and is painted anew.
void PanStep(benchmark::State& state, Case c) {
  const ZelImage image = Image(c.width, c.height, c.channels);
  ZelDisplayEx display;
  display.resize(529, 497);
  display.ShowImage(image);
  // At 1:1 a picture of 6000 x 4000 is larger than the display in both directions, which leaves
  // room to pan.
  display.SetZoom(1.0, QPointF(264.5, 248.5));
  QImage target(display.size(), QImage::Format_RGB32);
  // The drag alternates between (10, 10) and (-10, -10), so the view swings around its start and
  // does not run into the picture's edge, however many iterations there are.
  double by = 10;
  for (auto _ : state) {
    display.Pan(QPointF(by, by));
    display.render(&target);
    benchmark::DoNotOptimize(target.constBits());
    by = -by;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The benchmark functions take their Case by value and the library stores the arguments, so the
// local arrays below may be gone by the time the benchmarks run.
void Register() {
  for (const Case& c : kReductions) {
    const std::string name = std::string("reduce/") + c.name;
    // The last two arguments are the sampler choice and the thread count, where 0 means all
    // threads.
    benchmark::RegisterBenchmark((name + "/ours area").c_str(), OursScale, c, true, 1);
    benchmark::RegisterBenchmark((name + "/ours area, all threads").c_str(), OursScale, c, true, 0);
    benchmark::RegisterBenchmark((name + "/view entry").c_str(), ViewScale, c);
    benchmark::RegisterBenchmark((name + "/QImage smooth").c_str(), QtScale, c, true);
#ifdef ZEL_HAVE_OPENCV
    benchmark::RegisterBenchmark((name + "/OpenCV INTER_AREA").c_str(), OpenCvScale, c,
                                 int(cv::INTER_AREA));
#endif
    benchmark::RegisterBenchmark((name + "/memcpy source").c_str(), Memcpy, c);
  }
  for (const Case& c : kEnlargements) {
    const std::string name = std::string("enlarge/") + c.name;
    benchmark::RegisterBenchmark((name + "/ours nearest").c_str(), OursScale, c, false, 1);
    benchmark::RegisterBenchmark((name + "/ours nearest, all threads").c_str(), OursScale, c, false,
                                 0);
    benchmark::RegisterBenchmark((name + "/QImage fast").c_str(), QtScale, c, false);
#ifdef ZEL_HAVE_OPENCV
    benchmark::RegisterBenchmark((name + "/OpenCV INTER_NEAREST").c_str(), OpenCvScale, c,
                                 int(cv::INTER_NEAREST));
#endif
  }
  // The output sizes stay 0, because the functions registered here let the display fit the picture
  // or copy the source only.
  const Case shows[] = {{"gray 512x480", 512, 480, 1, 0, 0},
                        {"gray 4096x4096", 4096, 4096, 1, 0, 0},
                        {"colour 4096x4096", 4096, 4096, 3, 0, 0}};
  for (const Case& c : shows) {
    const std::string name = std::string("ShowImage/") + c.name;
    benchmark::RegisterBenchmark((name + "/ShowImage").c_str(), ShowImage, c);
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(), Memcpy, c);
    benchmark::RegisterBenchmark((name + "/paint, rescaled").c_str(), Paint, c, true);
    benchmark::RegisterBenchmark((name + "/paint, cached").c_str(), Paint, c, false);
  }
  const Case large[] = {{"gray 6000x4000", 6000, 4000, 1, 0, 0},
                        {"colour 6000x4000", 6000, 4000, 3, 0, 0}};
  for (const Case& c : large) {
    const std::string name = std::string("view/") + c.name;
    // A step here includes a whole repaint of a large picture's view, so times are given in
    // milliseconds.
    benchmark::RegisterBenchmark((name + "/wheel step, fitted").c_str(), WheelStep, c, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/wheel step, 1:1").c_str(), WheelStep, c, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/pan step, 1:1").c_str(), PanStep, c)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when it is constructed. The
  // offscreen one needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // QApplication has already taken its own options out of argv, so the benchmark library sees what
  // is left.
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
