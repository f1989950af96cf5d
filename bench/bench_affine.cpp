// The transforms as the main window calls them, at the working image's size,
// 2048 x 2048 and 4096 x 4096, single-threaded and with every thread, beside
// OpenCV's warpAffine (bilinear, constant 0 border), cv::resize for the zooms,
// and a memcpy of the picture (whole and row by row) for the shifts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_thread_pool.h>

#include "bench_picture.h"
#include "zel_kernels.h"

#ifdef ZEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The values index kOpNames, and Register loops up to kOpCount, so the order here and there must
// agree. A new operation also needs a case in Ours and in OpenCv, whose default branches do no
// work.
enum Op { kEnlarge, kReduce, kShift, kShiftWhole, kRotate, kRange, kOpCount };
const char* const kOpNames[] = {"Zoom*2",        "Zoom*1/2 (4 passes)", "Shift 12.5,-3",
                                "Shift 100,100", "Rotate 30",           "Range zoom"};
const int kSizes[][2] = {{512, 480}, {2048, 2048}, {4096, 4096}};

using zel_bench::Picture;

// Times one operation of ZelAffine. A thread count of 1 measures a single thread, and 0 stands for
// all threads, as Register labels them. Pictures and the transform object are made before the
// loop, so their cost is not timed.
void Ours(benchmark::State& state, Op op, int width, int height, int threads) {
  ZelThreadPool::Shared().SetConcurrency(threads);
  const ZelImage source = Picture(width, height);
  // Copies of the source give both pictures the right size before timing starts.
  ZelImage destination = source;
  ZelImage scratch = source;
  ZelAffine affine;
  const double w = width / 2.0;
  const double h = height / 2.0;
  for (auto _ : state) {
    switch (op) {
      case kEnlarge:
        affine.Zoom(source, destination, 2.0, 2.0, ZelPoint{0, 0});
        break;
      // One iteration is all four passes, which together fill the destination. At 2048 x 2048 the
      // centres are (0, 0), (1024, 0), (0, 1024) and (1024, 1024).
      case kReduce:
        for (const ZelPoint centre :
             {ZelPoint{0, 0}, ZelPoint{w, 0}, ZelPoint{0, h}, ZelPoint{w, h}}) {
          affine.Zoom(source, destination, 0.5, 0.5, centre);
        }
        break;
      case kShift:
        affine.Shift(source, destination, ZelVector{12.5, -3});
        break;
      case kShiftWhole:
        affine.Shift(source, destination, ZelVector{100, 100});
        break;
      case kRotate:
        affine.Rotate(source, destination, 30.0, ZelPoint{w, h});
        break;
      // Two steps through scratch: shift the range's corner to the origin, then enlarge. At 512 x
      // 480 the factors 5.12 and 4.8 spread a range of 100 x 100 pixels over the whole picture.
      // They stay the same at other sizes, so at 2048 x 2048 the range is 400 pixels wide and
      // about 427 high.
      case kRange:
        affine.Shift(source, scratch, ZelVector{100, 100});
        affine.Zoom(scratch, destination, 5.12, 4.8, ZelPoint{0, 0});
        break;
      default:
        break;
    }
    // These two calls make the compiler treat the written pixels as used; without them it could
    // drop work whose result nobody reads.
    benchmark::DoNotOptimize(destination.Data());
    benchmark::ClobberMemory();
  }
  // The pool is shared by the whole process, so a limit left in place would carry over into later
  // benchmarks.
  ZelThreadPool::Shared().SetConcurrency(0);
}

// A plain copy of all the picture's bytes on the calling thread, as a lower bound for operations
// that have to write the whole picture.
void Floor(benchmark::State& state, int width, int height) {
  const ZelImage source = Picture(width, height);
  std::vector<uint8_t> copy(source.ByteSize());
  for (auto _ : state) {
    std::memcpy(copy.data(), source.Data(), source.ByteSize());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// An operation with one of the kernel sets in place of the widest.
void OursWith(benchmark::State& state, const zel::affine::KernelSet* kernels, Op op, int width,
              int height) {
  zel::affine::ForceKernels(kernels);
  Ours(state, op, width, height, 1);
  // Null ends the forced choice; otherwise the benchmarks that run later would go on with this
  // set.
  zel::affine::ForceKernels(nullptr);
}

#ifdef ZEL_HAVE_OPENCV
// warpAffine with the same inverse map: destination (x, y) samples M * (x, y, 1).
void Warp(const cv::Mat& source, cv::Mat& destination, double xx, double xy, double x0, double yx,
          double yy, double y0) {
  // The six numbers form the rows (xx, xy, x0) and (yx, yy, y0). WARP_INVERSE_MAP makes OpenCV use
  // them as they are instead of inverting them first.
  const cv::Matx23d map(xx, xy, x0, yx, yy, y0);
  // Passing the destination's own size keeps its buffer, so a part of a larger picture is written
  // in place.
  cv::warpAffine(source, destination, map, destination.size(),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
}

// Repeats the operations of Ours with inverse maps, so factors appear as reciprocals: the
// enlargement by 2 has 0.5 here. For OpenCV, 1 means one thread and a negative count its default.
void OpenCv(benchmark::State& state, Op op, int width, int height, int threads) {
  cv::setNumThreads(threads);
  const ZelImage picture = Picture(width, height);
  // The matrix only borrows the picture's pixels, so picture must outlive it. The cast is needed
  // because the constructor takes a mutable pointer; source is only read.
  const cv::Mat source(height, width, CV_8UC1, const_cast<uint8_t*>(picture.Data()));
  cv::Mat destination(height, width, CV_8UC1, cv::Scalar(0));
  cv::Mat scratch(height, width, CV_8UC1, cv::Scalar(0));
  const double w = width / 2.0;
  const double h = height / 2.0;
  // The quarters the four reduction passes write, as whole-pixel rectangles.
  const int split_x = width - width / 2;
  const int split_y = height - height / 2;
  for (auto _ : state) {
    switch (op) {
      case kEnlarge:
        Warp(source, destination, 0.5, 0, 0, 0, 0.5, 0);
        break;
      case kReduce:
        // The pass number's low bit picks left or right and its high bit top or bottom, so pass 2
        // is the lower left quarter.
        for (int pass = 0; pass < 4; ++pass) {
          const int left = pass % 2 ? split_x : 0;
          const int top = pass / 2 ? split_y : 0;
          const cv::Rect quarter(left, top, pass % 2 ? width - split_x : split_x,
                                 pass / 2 ? height - split_y : split_y);
          // A view into destination, not a copy: what Warp writes to part lands in the whole
          // picture.
          cv::Mat part = destination(quarter);
          const double cx = pass % 2 ? w : 0;
          const double cy = pass / 2 ? h : 0;
          // Coordinates in part start at 0, so the offset adds the quarter's position back. With
          // an even width left equals cx and the offset is 0; with width 5 the right part has left
          // 3 and cx 2.5, so its first pixel samples source x = 1.
          Warp(source, part, 2, 0, 2 * (left - cx), 0, 2, 2 * (top - cy));
        }
        break;
      case kShift:
        Warp(source, destination, 1, 0, 12.5, 0, 1, -3);
        break;
      case kShiftWhole:
        Warp(source, destination, 1, 0, 100, 0, 1, 100);
        break;
      case kRotate: {
        const double c = 0.8660254037844387;
        const double s = 0.5;
        // The constant terms keep the middle in place: putting (w, h) into the map gives (w, h)
        // again. c and s are the cosine and sine of 30 degrees.
        Warp(source, destination, c, -s, w - c * w + s * h, s, c, h - s * w - c * h);
        break;
      }
      case kRange:
        Warp(source, scratch, 1, 0, 100, 0, 1, 100);
        Warp(scratch, destination, 1 / 5.12, 0, 0, 0, 1 / 4.8, 0);
        break;
      default:
        break;
    }
    benchmark::DoNotOptimize(destination.data);
    benchmark::ClobberMemory();
  }
  // A negative count gives OpenCV its default number of threads back.
  cv::setNumThreads(-1);
}
#endif

// The closest peer of each scale and shift command, at the sizes the scale pass
// is tuned for: cv::resize of the top-left quarter to the whole picture beside
// Zoom*2, cv::resize to half beside the four reduction passes, and memcpy of
// the picture (at once and row by row) beside the shifts.
enum Peer { kResizeQuarter, kResizeHalfLinear, kResizeHalfArea, kCopyRows, kPeerCount };
const char* const kPeerNames[] = {"resize quarter to full (INTER_LINEAR)",
                                  "resize to half (INTER_LINEAR)", "resize to half (INTER_AREA)",
                                  "memcpy row by row"};

// One of the four reduction passes, about (0, 0) or about the middle (the
// quarter at the bottom right): it reads the whole source, as cv::resize to
// half does, and writes a quarter of the destination.
void OurReducePass(benchmark::State& state, int width, int height, int threads, bool middle) {
  ZelThreadPool::Shared().SetConcurrency(threads);
  const ZelImage source = Picture(width, height);
  ZelImage destination = source;
  ZelAffine affine;
  // At 2048 x 2048 the middle is (1024, 1024). The two choices differ in where the quarter is
  // written, which shows whether the position costs time.
  const ZelPoint centre = middle ? ZelPoint{width / 2.0, height / 2.0} : ZelPoint{0, 0};
  for (auto _ : state) {
    affine.Zoom(source, destination, 0.5, 0.5, centre);
    benchmark::DoNotOptimize(destination.Data());
    benchmark::ClobberMemory();
  }
  ZelThreadPool::Shared().SetConcurrency(0);
}

// Copies width bytes for each row through Row, so the cost of separate calls shows beside Floor's
// single copy.
void CopyRows(benchmark::State& state, int width, int height) {
  const ZelImage source = Picture(width, height);
  ZelImage destination = source;
  for (auto _ : state) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(destination.Row(y), source.Row(y), static_cast<std::size_t>(width));
    }
    benchmark::DoNotOptimize(destination.Data());
    benchmark::ClobberMemory();
  }
}

#ifdef ZEL_HAVE_OPENCV
void Resize(benchmark::State& state, Peer peer, int width, int height, int threads) {
  cv::setNumThreads(threads);
  const ZelImage picture = Picture(width, height);
  const cv::Mat source(height, width, CV_8UC1, const_cast<uint8_t*>(picture.Data()));
  // A view of the source's top-left quarter, rounded up for odd sizes, while half below rounds
  // down.
  const cv::Mat quarter = source(cv::Rect(0, 0, (width + 1) / 2, (height + 1) / 2));
  cv::Mat full(height, width, CV_8UC1, cv::Scalar(0));
  cv::Mat half(height / 2, width / 2, CV_8UC1, cv::Scalar(0));
  for (auto _ : state) {
    switch (peer) {
      case kResizeQuarter:
        // The target already has the requested size and type, so no allocation is timed. The zero
        // factors let OpenCV derive the scale from the two sizes.
        cv::resize(quarter, full, full.size(), 0, 0, cv::INTER_LINEAR);
        break;
      case kResizeHalfLinear:
        cv::resize(source, half, half.size(), 0, 0, cv::INTER_LINEAR);
        break;
      case kResizeHalfArea:
        cv::resize(source, half, half.size(), 0, 0, cv::INTER_AREA);
        break;
      default:
        break;
    }
    benchmark::DoNotOptimize(full.data);
    benchmark::DoNotOptimize(half.data);
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(-1);
}
#endif

void RegisterScalePeers() {
  // Width, height and thread count: the two smaller sizes run on one thread, the largest on all.
  const int sizes[][3] = {{512, 480, 1}, {2048, 2048, 1}, {4096, 4096, 0}};
  // The buffer can be reused for each name, because the library keeps its own copy when a
  // benchmark is registered.
  char name[128];
  for (const auto& size : sizes) {
    const int width = size[0];
    const int height = size[1];
    const int threads = size[2];
    const char* const how = threads == 1 ? "1 thread" : "all threads";
    std::snprintf(name, sizeof name, "ours/Zoom*1/2 (1 pass)/%dx%d/%s", width, height, how);
    benchmark::RegisterBenchmark(name, OurReducePass, width, height, threads, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    std::snprintf(name, sizeof name, "ours/Zoom*1/2 (1 pass about the middle)/%dx%d/%s", width,
                  height, how);
    benchmark::RegisterBenchmark(name, OurReducePass, width, height, threads, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef ZEL_HAVE_OPENCV
    for (int peer = 0; peer < kCopyRows; ++peer) {
      std::snprintf(name, sizeof name, "opencv/%s/%dx%d/%s", kPeerNames[peer], width, height, how);
      // The count is translated because zero means something else to OpenCV: it would switch
      // threading off, while -1 selects the default.
      benchmark::RegisterBenchmark(name, Resize, Peer(peer), width, height, threads == 1 ? 1 : -1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
#endif
    // The row copy has no threaded form, so it is registered beside the one-thread runs only.
    if (threads == 1) {
      std::snprintf(name, sizeof name, "floor/%s/%dx%d", kPeerNames[kCopyRows], width, height);
      benchmark::RegisterBenchmark(name, CopyRows, width, height)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// Registers each operation at each size with one thread and with all, every time next to its
// OpenCV peer. The single kernel sets and the memcpy floor follow per size.
void Register() {
  char name[128];
  for (const auto& size : kSizes) {
    const int width = size[0];
    const int height = size[1];
    for (int op = 0; op < kOpCount; ++op) {
      for (const int threads : {1, 0}) {
        const char* const how = threads == 1 ? "1 thread" : "all threads";
        std::snprintf(name, sizeof name, "ours/%s/%dx%d/%s", kOpNames[op], width, height, how);
        // Wall-clock time is needed here: the default, the main thread's processor time, would
        // leave out the work done by the pool's threads.
        benchmark::RegisterBenchmark(name, Ours, Op(op), width, height, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef ZEL_HAVE_OPENCV
        std::snprintf(name, sizeof name, "opencv/%s/%dx%d/%s", kOpNames[op], width, height, how);
        benchmark::RegisterBenchmark(name, OpenCv, Op(op), width, height, threads == 1 ? 1 : -1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
      }
    }
    int sets = 0;
    // KernelSets reports the number of sets through its argument, which bounds the loop below.
    const zel::affine::KernelSet* const* kernels = zel::affine::KernelSets(sets);
    for (const Op op : {kReduce, kRotate}) {
      for (int k = 0; k < sets; ++k) {
        // Sets that IsSupported turns down get no benchmark, so OursWith is not asked to force one
        // of them.
        if (!zel::affine::IsSupported(*kernels[k])) continue;
        std::snprintf(name, sizeof name, "ours/%s [%s]/%dx%d/1 thread", kOpNames[op],
                      kernels[k]->name, width, height);
        // Only the pointer to the set is stored, and it is used when the benchmark runs, after
        // this loop has ended.
        benchmark::RegisterBenchmark(name, OursWith, kernels[k], op, width, height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
    std::snprintf(name, sizeof name, "floor/memcpy/%dx%d", width, height);
    benchmark::RegisterBenchmark(name, Floor, width, height)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

// Registering only stores the benchmarks. It has to be finished before RunSpecifiedBenchmarks,
// which applies the command line's filter and runs them.
int main(int argc, char** argv) {
  Register();
  RegisterScalePeers();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
