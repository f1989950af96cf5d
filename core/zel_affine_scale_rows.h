// Internal to the affine engine: the row kernels of the scale pass's fast maps
// (halvings, doublings, half-pixel shifts), the kernels of its table pass, and
// the scalar sums they form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::affine {

// Each writes `count` bytes of one destination row.
// out[j] = (a[j] + b[j] + 1) >> 1.
using AverageKernel = void (*)(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
// out[j] = (a[j] + b[j] + c[j] + d[j] + 2) >> 2.
using Average4Kernel = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                const uint8_t* d, int64_t count, uint8_t* out);
// Gray, doubled along x: out[2m] = the average of a[m] and b[m]; out[2m + 1] =
// that of a[m], a[m + 1], b[m], b[m + 1] (a == b: one row).
using EnlargeKernel = void (*)(const uint8_t* a, const uint8_t* b, int64_t count, uint8_t* out);
// Gray, halved along x: out[i] = the 1/4, 1/2, 1/4 weighted sum along both axes
// of rows a, b, c about cell 2i of each (the pointers are at cell 0's).
using ReduceKernel = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t count,
                              uint8_t* out);

// ReduceKernel over `rows` destination rows `out_stride` apart, row r taking the
// source rows about middle + 2 r stride.
using ReduceRowsKernel = void (*)(const uint8_t* middle, std::ptrdiff_t stride, int64_t rows,
                                  int64_t count, uint8_t* out, std::ptrdiff_t out_stride);

// The table pass's sums (zel_affine_scale.cpp), with weights of 12 bits that add
// up to 4096 along each axis.
// Along y: out[j] = sum over t < taps of weight[t] * rows[t][j].
using VerticalSumKernel = void (*)(const uint8_t* const* rows, const uint16_t* weight, int32_t taps,
                                   int64_t length, uint32_t* out);
// Along y over rows summed along x already: the same sum, narrowed as
// (sum + 2^23) >> 24.
using VerticalNarrowKernel = void (*)(const uint32_t* const* rows, const uint16_t* weight,
                                      int32_t taps, int64_t length, uint8_t* out);
// Gray, along x: out[i] = sum over t < taps of weight[i taps + t] * cells[start[i] -
// lowest + t] for i in [0, count). The byte kernels take two taps and read 16
// cells from each start, which the caller keeps inside the row; GatherBytes
// narrows as (sum + 2^11) >> 12. GatherSums takes two to eight taps over the
// `length` cells from `lowest` on and narrows sums of sums as (sum + 2^23) >> 24.
using GatherToSumsKernel = void (*)(const uint8_t* cells, int32_t lowest, const int32_t* start,
                                    const uint16_t* weight, int32_t count, uint32_t* out);
using GatherBytesKernel = void (*)(const uint8_t* cells, int32_t lowest, const int32_t* start,
                                   const uint16_t* weight, int32_t count, uint8_t* out);
using GatherSumsKernel = void (*)(const uint32_t* cells, int64_t length, int32_t lowest,
                                  const int32_t* start, const uint16_t* weight, int32_t taps,
                                  int32_t count, uint8_t* out);

// The sums one pixel at a time, with internal linkage: each kernel file keeps
// its own copy, compiled with its own flags (see zel_kernels.h).
namespace {

inline uint8_t Average(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}
inline uint8_t Reduce9(const uint8_t* a, const uint8_t* b, const uint8_t* c) {
  const auto h = [](const uint8_t* p) { return uint32_t{p[-1]} + 2u * p[0] + p[1]; };
  return static_cast<uint8_t>((h(a) + 2 * h(b) + h(c) + 8) >> 4);
}

// The scalar ends of the kernels, from index j on.
inline void AverageTail(const uint8_t* a, const uint8_t* b, int64_t j, int64_t count,
                        uint8_t* out) {
  for (; j < count; ++j) out[j] = Average(a[j], b[j]);
}
inline void Average4Tail(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                         int64_t j, int64_t count, uint8_t* out) {
  for (; j < count; ++j) out[j] = Average4(a[j], b[j], c[j], d[j]);
}
inline void EnlargeTail(const uint8_t* a, const uint8_t* b, int64_t j, int64_t count,
                        uint8_t* out) {
  for (; j < count; ++j) {
    const int64_t m = j / 2;
    out[j] = j % 2 == 0 ? Average(a[m], b[m]) : Average4(a[m], a[m + 1], b[m], b[m + 1]);
  }
}
inline void ReduceTail(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t j,
                       int64_t count, uint8_t* out) {
  for (; j < count; ++j) out[j] = Reduce9(a + 2 * j, b + 2 * j, c + 2 * j);
}

inline uint8_t NarrowSum(uint32_t sum) { return static_cast<uint8_t>((sum + (1u << 23)) >> 24); }

// The scalar sums of the table kernels, from index j on.
inline void VerticalSumTail(const uint8_t* const* rows, const uint16_t* weight, int32_t taps,
                            int64_t j, int64_t length, uint32_t* out) {
  for (; j < length; ++j) {
    uint32_t sum = 0;
    for (int32_t t = 0; t < taps; ++t) sum += uint32_t{weight[t]} * rows[t][j];
    out[j] = sum;
  }
}
inline void VerticalNarrowTail(const uint32_t* const* rows, const uint16_t* weight, int32_t taps,
                               int64_t j, int64_t length, uint8_t* out) {
  for (; j < length; ++j) {
    uint32_t sum = 0;
    for (int32_t t = 0; t < taps; ++t) sum += uint32_t{weight[t]} * rows[t][j];
    out[j] = NarrowSum(sum);
  }
}
inline uint32_t GatherPair(const uint8_t* cells, int32_t lowest, const int32_t* start,
                           const uint16_t* weight, int32_t i) {
  const uint8_t* cell = cells + (start[i] - lowest);
  return uint32_t{weight[2 * i]} * cell[0] + uint32_t{weight[2 * i + 1]} * cell[1];
}
inline void GatherSumsTail(const uint32_t* cells, int32_t lowest, const int32_t* start,
                           const uint16_t* weight, int32_t taps, int32_t i, int32_t count,
                           uint8_t* out) {
  for (; i < count; ++i) {
    const uint32_t* cell = cells + (start[i] - lowest);
    uint32_t sum = 0;
    for (int32_t t = 0; t < taps; ++t) sum += uint32_t{weight[i * taps + t]} * cell[t];
    out[i] = NarrowSum(sum);
  }
}

// Blocks of V outputs cover a row from j = 0 on, the last one moved back (to a
// multiple of `align`) to end at the row's end where it fits; the tail writes
// what is left one by one, which is only short rows (and an odd last output).
//   for (int64_t j = 0; j <= last; j = NextBlock(j, last, V)) Block(j);
//   Tail(TailStart(last, V));
inline int64_t LastBlock(int64_t count, int64_t v, int64_t align) {
  return count >= v ? (count - v) / align * align : -1;
}
inline int64_t NextBlock(int64_t j, int64_t last, int64_t v) {
  return j == last ? last + 1 : (j + v < last ? j + v : last);
}
inline int64_t TailStart(int64_t last, int64_t v) { return last < 0 ? 0 : last + v; }

}  // namespace

}  // namespace zel::affine
