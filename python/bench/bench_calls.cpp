// The transforms that return a picture, timed from C++, for bench_zel.py to
// set beside the same calls from Python in the same process: a shared library
// whose zel_bench_seconds(NAME, CALLS) makes CALLS calls of the case NAME and
// gives the seconds they took (negative for an unknown name), on the pictures
// bench_zel.py makes: the 512 x 480 ramp with noise of bench_affine, and a
// 64 x 64 one.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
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

struct Cases {
  ZelImage big = Picture(512, 480);
  ZelImage small = Picture(64, 64);
  ZelImage out = ZelImage::Empty();
  std::vector<std::pair<const char*, std::function<void()>>> list;

  Cases() {
    const auto keep = [this](zel::Result<ZelImage>&& result) { out = std::move(result).value(); };
    list = {
        {"zoom*2",
         [this, keep] {
           keep(zel::Zoom(big, 2, 2, {0, 0}));
         }},
        {"zoom*1/2",
         [this, keep] {
           keep(zel::Zoom(big, 0.5, 0.5, {0, 0}));
         }},
        {"shift 12.5,-3",
         [this, keep] {
           keep(zel::Shift(big, {12.5, -3}));
         }},
        {"shift 100,100",
         [this, keep] {
           keep(zel::Shift(big, {100, 100}));
         }},
        {"rotate 30", [this, keep] { keep(zel::Rotate(big, 30)); }},
        {"resize 1/2 linear", [this, keep] { keep(zel::Resize(big, 256, 240)); }},
        {"resize 1/2 area",
         [this, keep] { keep(zel::Resize(big, 256, 240, zel::Interpolation::kArea)); }},
        {"resize *2 linear", [this, keep] { keep(zel::Resize(big, 1024, 960)); }},
        {"warp shear",
         [this, keep] {
           keep(zel::Warp(big, zel::Affine{1, 0.2, 0, 0, 1, 0}, 612, 480));
         }},
        {"64x64 shift 0.5,0.5",
         [this, keep] {
           keep(zel::Shift(small, {0.5, 0.5}));
         }},
    };
  }
};

}  // namespace

extern "C" double zel_bench_seconds(const char* name, int calls) {
  static Cases cases;
  for (const auto& [case_name, call] : cases.list) {
    if (std::strcmp(case_name, name) != 0) continue;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return -1.0;
}
