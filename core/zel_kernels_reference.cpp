// The reference kernel set: the general pass's scalar formula one pixel at a
// time, and no row or table kernels for the scale pass, whose tables then make
// every map with their own scalar sums.
#include "zel_kernels.h"

namespace zel::affine {

namespace {

// The formula, one pixel at a time.
void ScalarPiece(const GrayRun& run) {
  ForEachPiece(run, [](const GrayRun& part) {
    const std::ptrdiff_t stride = part.stride;
    int64_t px = part.x;
    int64_t py = part.y;
    for (int32_t i = 0; i < part.count; ++i, px += part.step_x, py += part.step_y) {
      const uint8_t* p = part.source + Cell(py) * stride + Cell(px);
      part.out[i] = Bilinear(p[0], p[1], p[stride], p[stride + 1], Weight(px), Weight(py));
    }
  });
}

void ScalarGray(const GrayRun* runs, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ScalarPiece(runs[i]);
}

}  // namespace

constinit const KernelSet kReferenceKernels{
    "reference", nullptr, {ScalarGray, ScalarGray}, nullptr, nullptr};

}  // namespace zel::affine
