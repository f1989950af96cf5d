// The affine commands at each kernel set this processor runs, one thread,
// without Google Benchmark: for machines and emulators it is not built for
// (64-bit ARM under qemu-user). Each round times every case once at every set,
// the sets in turn, and the medians of the rounds are printed beside the
// reference set's.
//
//   kernel_time [rounds]               the table (default 7 rounds)
//   kernel_time --run CASE SET COUNT   CASE (its number in the table) COUNT
//                                      times at SET, untimed: for counting
//                                      instructions, less a run with COUNT 0
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_thread_pool.h>
#include <zel/zel_view_resample.h>

#include "bench_picture.h"
#include "zel_kernels.h"

namespace {

// The order must match kOpNames, which is indexed by these values; kOpCount stays last so that it
// equals the number of operations.
enum Op { kEnlarge, kReduce, kShift, kHalfShift, kRotate, kRange, kFitView, kOpCount };
const char* const kOpNames[] = {
    "Zoom*2",    "Zoom*1/2 (1 pass)", "Shift 12.5,-3",          "Shift 0.5,0.5",
    "Rotate 30", "Range zoom",        "Fitted view (area, 3/4)"};
const int kSizes[][2] = {{512, 480}, {4096, 4096}};
constexpr int kCases = kOpCount * 2;

using zel_bench::Picture;

// Destination and scratch are initialised from source, so source has to stay declared before them:
// members are built in declaration order. The view is three quarters of the size each way, 384 x
// 360 for 512 x 480.
struct Case {
  Op op;
  ZelImage source;
  ZelImage destination;
  ZelImage scratch;
  ZelImage view;

  Case(Op which, int width, int height)
      : op(which),
        source(Picture(width, height)),
        destination(source),
        scratch(source),
        view(Picture(width * 3 / 4, height * 3 / 4)) {}

  // No case names source as its output, so every repeat starts from the same picture and does the
  // same work.
  void Run() {
    ZelAffine affine;
    const double w = source.Width() / 2.0;
    const double h = source.Height() / 2.0;
    switch (op) {
      case kEnlarge:
        affine.Zoom(source, destination, 2.0, 2.0, ZelPoint{0, 0});
        break;
      case kReduce:
        affine.Zoom(source, destination, 0.5, 0.5, ZelPoint{0, 0});
        break;
      case kShift:
        affine.Shift(source, destination, ZelVector{12.5, -3});
        break;
      case kHalfShift:
        affine.Shift(source, destination, ZelVector{0.5, 0.5});
        break;
      case kRotate:
        affine.Rotate(source, destination, 30.0, ZelPoint{w, h});
        break;
      case kRange:
        // Two commands make one range zoom, with scratch between them. The factors are 512/100 and
        // 480/100, so at 512 x 480 an area of 100 x 100 fills the picture; at 4096 x 4096 the same
        // factors apply to about 800 x 853.
        affine.Shift(source, scratch, ZelVector{100, 100});
        affine.Zoom(scratch, destination, 5.12, 4.8, ZelPoint{0, 0});
        break;
      case kFitView: {
        zel::MutableImageView out = view.View();
        zel::ResampleView(source.View(), out, zel::FitAxis(source.Width(), out.width),
                          zel::FitAxis(source.Height(), out.height), zel::ViewSampler::kArea);
        break;
      }
      default:
        break;
    }
  }
};

// Operations vary fastest: index 9 gives 9 / 7 = 1, the 4096 x 4096 size, and 9 % 7 = 2, kShift.
// The index must lie in 0 to kCases - 1.
Case MakeCase(int index) {
  const auto& size = kSizes[index / kOpCount];
  return Case(Op(index % kOpCount), size[0], size[1]);
}

double Milliseconds(Case& c) {
  const auto start = std::chrono::steady_clock::now();
  c.Run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value; an even
// count averages the middle two, so 3, 1, 2, 10 gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Table(int rounds) {
  int count = 0;
  const zel::affine::KernelSet* const* all = zel::affine::KernelSets(count);
  std::vector<const zel::affine::KernelSet*> sets;
  for (int k = 0; k < count; ++k) {
    // Order is kept, so the first supported set becomes sets[0], the reference of every ratio
    // below.
    if (zel::affine::IsSupported(*all[k])) sets.push_back(all[k]);
  }
  std::printf("%-3s %-26s %-10s", "#", "case", "size");
  for (const auto* set : sets) std::printf(" %12s", set->name);
  std::printf("   (ms, median of %d; x: the reference's time over the set's)\n", rounds);
  for (int index = 0; index < kCases; ++index) {
    Case c = MakeCase(index);
    std::vector<std::vector<double>> times(sets.size());
    c.Run();  // warm-up
    for (int round = 0; round < rounds; ++round) {
      // Taking the sets in turn within a round spreads a slow drift in machine speed over all of
      // them instead of charging it to one.
      for (std::size_t s = 0; s < sets.size(); ++s) {
        zel::affine::ForceKernels(sets[s]);
        times[s].push_back(Milliseconds(c));
      }
    }
    zel::affine::ForceKernels(nullptr);
    std::printf("%-3d %-26s %4dx%-5d", index, kOpNames[c.op], c.source.Width(), c.source.Height());
    const double reference = Median(times[0]);
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const double median = Median(times[s]);
      if (s == 0) {
        std::printf(" %12.3f", median);
      } else {
        // Above 1 means faster than the reference: 8 ms against 2 ms prints 4.0x.
        std::printf(" %7.3f %4.1fx", median, reference / median);
      }
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before either mode starts, so times and instruction counts both belong to single-threaded
  // work.
  ZelThreadPool::Shared().SetConcurrency(1);
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
    const int index = std::atoi(argv[2]);
    const zel::affine::KernelSet* set = zel::affine::FindKernels(argv[3]);
    const int count = std::atoi(argv[4]);
    // The null test must come before IsSupported, which is given the dereferenced set.
    if (index < 0 || index >= kCases || set == nullptr || !zel::affine::IsSupported(*set)) {
      std::fprintf(stderr, "no such case or kernel set here\n");
      return 2;
    }
    zel::affine::ForceKernels(set);
    // Built even when COUNT is 0, so subtracting such a run removes start-up and picture making
    // and leaves only the Run calls.
    Case c = MakeCase(index);
    for (int i = 0; i < count; ++i) c.Run();
    return 0;
  }
  // Zero, negative or non-numeric text falls back to 7, which also guarantees Median a value.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  return Table(rounds > 0 ? rounds : 7);
}
