// zel-bench-calls [RUNS [CASE...]]: times the transforms that return a
// picture, called from C++, for bench_zel.py to set beside the same calls from
// Python. Prints one line a case, "NAME SECONDS_A_CALL" (the median of RUNS
// runs, 7 by default), on the pictures bench_zel.py makes: the ramp with noise
// of bench_affine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <zel/zel_image.h>
#include <zel/zel_transform.h>

namespace {

ZelImage Picture(int width, int height) {
  ZelImage image = ZelImage::Blank(width, height).value();
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[x] = uint8_t(((x + y) & 255) / 2 + (state >> 25));
    }
  }
  return image;
}

// The median over `runs` runs of the time a call takes, each run as many
// calls as fill about 20 ms.
double SecondsPerCall(const std::function<void()>& call, int runs) {
  using Clock = std::chrono::steady_clock;
  call();
  int calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    if (Clock::now() - start > std::chrono::milliseconds(20)) break;
    calls *= 2;
  }
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const ZelImage big = Picture(512, 480);
  const ZelImage small = Picture(64, 64);
  const double w = big.Width();
  const double h = big.Height();
  ZelImage out = ZelImage::Empty();
  const auto keep = [&](zel::Result<ZelImage>&& result) { out = std::move(result).value(); };
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"zoom*2",
       [&] {
         keep(zel::Zoom(big, 2, 2, {0, 0}));
       }},
      {"zoom*1/2",
       [&] {
         keep(zel::Zoom(big, 0.5, 0.5, {0, 0}));
       }},
      {"shift 12.5,-3",
       [&] {
         keep(zel::Shift(big, {12.5, -3}));
       }},
      {"shift 100,100",
       [&] {
         keep(zel::Shift(big, {100, 100}));
       }},
      {"rotate 30", [&] { keep(zel::Rotate(big, 30)); }},
      {"resize 1/2 linear", [&] { keep(zel::Resize(big, 256, 240)); }},
      {"resize 1/2 area", [&] { keep(zel::Resize(big, 256, 240, zel::Interpolation::kArea)); }},
      {"resize *2 linear", [&] { keep(zel::Resize(big, 1024, 960)); }},
      {"warp shear",
       [&] {
         keep(zel::Warp(big, zel::Affine{1, 0.2, 0, 0, 1, 0}, int(w) + 100, int(h)));
       }},
      {"64x64 shift 0.5,0.5",
       [&] {
         keep(zel::Shift(small, {0.5, 0.5}));
       }},
  };
  // Further arguments name the cases to time; none times them all.
  for (const auto& [name, call] : cases) {
    bool wanted = argc <= 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || name == argv[i];
    if (wanted) std::printf("%s\t%.9g\n", name.c_str(), SecondsPerCall(call, runs));
  }
  return 0;
}
