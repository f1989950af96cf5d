/*
 * Checks ZelAffine's Zoom, Shift and Rotate, and the engine's Warp beneath them, against slow
 * references in double, against results known exactly, and against the engine's own reference
 * kernels. A typical test fills a source and an earlier destination with seeded noise, makes the
 * call and compares the bytes. Comparisons with the double references allow a small rounding
 * tolerance, while runs of the engine against itself, with other kernels or thread counts, must
 * agree byte for byte. The pool's concurrency, the forced kernel set and the address space limit
 * belong to the whole process, so the tests change them through scope guards that undo the change
 * on exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_affine_engine.h>
#include <zel/zel_thread_pool.h>
#include <zel_test/gtest_names.h>
#include <zel_test/image_compare.h>
#include <zel_test/sanitizers.h>

#include "../../core/zel_affine_paths.h"
#include "../../core/zel_kernels.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// RandomCallsOnSmallPicturesMatchReference casts a draw of 0, 1 or 2 to this type, so the order
// does not matter but the count does: a new kind needs that draw widened, and a case in the
// switches of Call::Apply, Reference::Position and the out-of-memory test.
enum class Kind { kZoom, kShift, kRotate };

// One call of ZelAffine: Zoom (a, b = factors), Shift (a, b = amount) or Rotate
// (a = angle), with the centre for Zoom and Rotate.
struct Call {
  Kind kind = Kind::kShift;
  double a = 0.0;
  double b = 0.0;
  ZelPoint centre;

  // Makes a new ZelAffine for the call, so tests that read the error code afterwards cannot use
  // this and keep an object of their own. Fields the kind does not need are ignored: b for a
  // Rotate, the centre for a Shift. That is why the rows can fill them with zeros.
  void Apply(const ZelImage& source, ZelImage& destination) const {
    ZelAffine affine;
    switch (kind) {
      case Kind::kZoom:
        affine.Zoom(source, destination, a, b, centre);
        break;
      case Kind::kShift:
        affine.Shift(source, destination, ZelVector{a, b});
        break;
      case Kind::kRotate:
        affine.Rotate(source, destination, a, centre);
        break;
    }
  }
};

// Sizes the picture before filling it, since there is nothing to fill until it has its dimensions.
// Callers pass a value the expected result avoids, such as 255 beside noise of at most 200, to
// recognise pixels a call left unwritten.
ZelImage Blank(int width, int height, int colorMode, uint8_t value = 0) {
  ZelImage image;
  image.Reset(width, height, colorMode);
  image.Fill(value);
  return image;
}

// Deterministic noise in [0, top]: the hardest input for interpolation.
ZelImage Noise(int width, int height, int colorMode, uint32_t seed, int top = 255) {
  // The same size, colour mode, seed and top give the same picture on each run, so a failure can
  // be repeated. Tests use different seeds for the source and the earlier destination; with equal
  // ones, a pixel wrongly kept could pass for a pixel rightly copied.
  ZelImage image = Blank(width, height, colorMode);
  // The arithmetic is unsigned and wraps modulo 2^32 by definition. Adding 1 gives seed 0 the
  // starting state 1, and the multiplication puts neighbouring seeds far apart, so that seeds 1
  // and 2 do not yield similar pictures.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t* p = image.Data(); p != image.Data() + image.ByteSize(); ++p) {
    // A linear congruential step whose low bits repeat after short periods, so the byte is taken
    // from the top of the state. With top = 255 the modulo changes nothing; with top = 200 the
    // bytes 201 to 255 fold onto 0 to 54, which makes those values twice as likely but keeps 255
    // out.
    state = state * 1664525u + 1013904223u;
    *p = uint8_t((state >> 24) % (top + 1));
  }
  return image;
}

// A smooth picture, for round trips that blur.
ZelImage Smooth(int width, int height) {
  ZelImage image = Blank(width, height, ZelImage::kGray);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The values stay within 28 to 228, so the cast to a byte cannot wrap. The slope is at most
      // 100 / 11, about 9 levels a pixel, gentle enough for interpolation to change little and
      // steep enough for an offset of several pixels to show clearly.
      image.Row(y)[x] = uint8_t(std::lround(128 + 100 * std::sin(x / 11.0) * std::cos(y / 13.0)));
    }
  }
  return image;
}

// Row(y) points at bytes, so column x starts at x * Channels(): in a colour picture of 3 channels,
// x = 5 and c = 2 read byte 17. Nothing is checked, so callers must clamp or test the coordinates
// first, as Reference::Expected does through BoxWeights and Inside.
uint8_t At(const ZelImage& image, int x, int y, int c = 0) {
  return image.Row(y)[x * image.Channels() + c];
}

// Each source pixel k is constant over [k - 0.5, k + 0.5); the box of `width`
// centred on s averages them, the pixels beyond the ends repeating the edges.
std::vector<std::pair<int, double>> BoxWeights(double s, double width, int size) {
  // Holds pairs of a source index and its weight. The weights add up to 1 apart from rounding,
  // because the pixels' intervals tile the box without gaps. An index can appear twice after
  // clamping, so the caller must sum over the pairs and not look an index up.
  std::vector<std::pair<int, double>> weights;
  const double lo = s - width / 2;
  const double hi = s + width / 2;
  // Starts at the first k whose right edge k + 0.5 lies beyond lo. For s = 2.25 and width 1 the
  // box is [1.75, 2.75): k starts at floor(1.25) + 1 = 2 with overlap 0.75, then k = 3 gives 0.25,
  // and k = 4 starts at 3.5 and ends the loop. A box of width 1 is thus linear interpolation.
  for (int k = int(std::floor(lo - 0.5)) + 1; k - 0.5 < hi; ++k) {
    const double overlap = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
    // Clamping after measuring the overlap is what repeats the edges. For s = -0.25 and width 1, k
    // = -1 weighs 0.25 and k = 0 weighs 0.75, and both name pixel 0, which so gets the full weight
    // 1. Dropping k = -1 instead would darken the border.
    if (overlap > 0) weights.emplace_back(std::clamp(k, 0, size - 1), overlap / width);
  }
  return weights;
}

// The naive reference, straight from the documented convention, in double.
class Reference {
 public:
  explicit Reference(const Call& call) : call_(call) {
    if (call.kind == Kind::kRotate) {
      const double radians = call.a * std::numbers::pi / 180.0;
      cos_ = std::cos(radians);
      sin_ = std::sin(radians);
      // Exact for quarter turns, as documented.
      if (std::fmod(call.a, 90.0) == 0.0) {
        // In double the cosine of 90 degrees comes out near 6e-17 and not 0. Left so, a position
        // meant to fall exactly on the edge of the picture could land just beside it, and the
        // half-open rule would then decide by rounding noise. fmod is exact and also gives zero
        // for -90 and -720.
        cos_ = std::round(cos_);
        sin_ = std::round(sin_);
      }
    }
  }

  // Maps a destination pixel back to the source position it shows. Zoom's centre is the
  // destination pixel that shows source (0, 0), not a fixed point: factor 2 about 0 sends x = 11
  // to 5.5. A positive Shift moves the picture left and up, since x shows x + a. Rotate does keep
  // its centre: for 90 degrees about (256, 240), pixel (256, 140) shows (356, 240).
  void Position(int x, int y, double& sx, double& sy) const {
    const ZelPoint& c = call_.centre;
    switch (call_.kind) {
      case Kind::kZoom:
        sx = (x - c.X) / call_.a;
        sy = (y - c.Y) / call_.b;
        break;
      case Kind::kShift:
        sx = x + call_.a;
        sy = y + call_.b;
        break;
      case Kind::kRotate:
        sx = c.X + cos_ * (x - c.X) - sin_ * (y - c.Y);
        sy = c.Y + sin_ * (x - c.X) + cos_ * (y - c.Y);
        break;
    }
  }

  // Pixel k covers [k - 0.5, k + 0.5), so a row of 4 pixels covers [-0.5, 3.5): a position of -0.5
  // is inside and 3.5 is outside. NaN fails both comparisons and counts as outside.
  static bool Inside(double s, int size) { return s >= -0.5 && s < size - 0.5; }
  // Within rounding distance of the inside rule's edge, but not on it: either
  // answer is right. A position exactly on the edge is computed exactly, and the
  // half-open rule decides it.
  static bool Undecided(double s, int size) {
    // The test for d != 0 separates the two cases: s = -0.5 gives exactly 0 and is decided as
    // inside, while s = -0.49999999 is 1e-8 away and is left out of the comparison. Without it,
    // the tests would skip the very edge positions that the half-pixel rows aim at.
    const auto near = [](double d) { return d != 0 && std::fabs(d) < 1e-7; };
    return near(s + 0.5) || near(s - (size - 0.5));
  }

  // The expected destination, with `before` as the destination's earlier picture.
  ZelImage Expected(const ZelImage& source, const ZelImage& before) const {
    // Starts from the earlier picture so that the pixels a Zoom does not reach keep their values.
    // The loops run over the source's size and write to out, so `before` must have the size and
    // channels of the source.
    ZelImage out = before;
    const int w = source.Width();
    const int h = source.Height();
    // An enlargement interpolates with a box of one pixel, while a reduction averages over as many
    // source pixels as one destination pixel covers: factor 0.5 gives a box of 2, and 0.3 one of
    // about 3.33. The absolute value makes a mirroring factor such as -0.25 average over 4 pixels
    // just as 0.25 does.
    const double box_x = call_.kind == Kind::kZoom ? std::max(1.0, 1.0 / std::fabs(call_.a)) : 1;
    const double box_y = call_.kind == Kind::kZoom ? std::max(1.0, 1.0 / std::fabs(call_.b)) : 1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sx = 0;
        double sy = 0;
        Position(x, y, sx, sy);
        uint8_t* q = out.Row(y) + x * out.Channels();
        if (!Inside(sx, w) || !Inside(sy, h)) {
          // The kinds differ here: a Shift or Rotate blackens the pixels that fall outside the
          // source, while a Zoom leaves them. Several Zooms can therefore fill one destination
          // piece by piece, as ReduceTilesFrame does.
          if (call_.kind != Kind::kZoom) std::fill(q, q + out.Channels(), 0);
          continue;
        }
        // The box is a product of one set of weights along x and one along y, so each is worked
        // out once for the pixel and shared by its channels. The position was found inside before
        // this, so the clamping acts on neighbours beyond the border and not on far positions.
        const auto wx = BoxWeights(sx, box_x, w);
        const auto wy = BoxWeights(sy, box_y, h);
        for (int c = 0; c < out.Channels(); ++c) {
          double v = 0;
          for (const auto& [j, vy] : wy) {
            for (const auto& [i, vx] : wx) v += vx * vy * At(source, i, j, c);
          }
          // Rounds to the nearest level with halves going up, so the mean of 10 and 11 gives 11.
          // The sum is a weighted mean of bytes, which keeps it within 0 to 255 apart from tiny
          // rounding, and the cast does not wrap.
          q[c] = uint8_t(std::floor(v + 0.5));
        }
      }
    }
    return out;
  }

 private:
  Call call_;
  double cos_ = 1;
  double sin_ = 0;
};

// The two counts have different units: compared counts channel samples, undecided counts whole
// pixels. A colour pixel thus adds 3 to the first or 1 to the second.
struct Difference {
  int max = 0;
  double mean = 0;
  int compared = 0;
  int undecided = 0;
};

// Takes the call only to work out each pixel's source position again and so find the undecided
// ones. Both pictures must have the same size, which must also be the source's, because the inside
// rule is applied with the size of `actual`.
Difference Compare(const ZelImage& actual, const ZelImage& expected, const Call& call) {
  const Reference reference(call);
  Difference d;
  int64_t total = 0;
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      double sx = 0;
      double sy = 0;
      reference.Position(x, y, sx, sy);
      if (Reference::Undecided(sx, actual.Width()) || Reference::Undecided(sy, actual.Height())) {
        ++d.undecided;
        continue;
      }
      for (int c = 0; c < actual.Channels(); ++c) {
        const int diff = std::abs(int(At(actual, x, y, c)) - int(At(expected, x, y, c)));
        d.max = std::max(d.max, diff);
        total += diff;
        ++d.compared;
      }
    }
  }
  // When no pixel could be decided the mean is 0 and so is max, which reads as a perfect match.
  // Tests for which that could matter check the counts as well, as MatchesReference and
  // LongAxesMatchReference do.
  d.mean = d.compared ? double(total) / d.compared : 0;
  return d;
}

using zel::affine::InverseMap;
using zel::affine::Outside;
using zel::affine::Sampler;

// Naive area average: integrates each output pixel's area over the source.
std::vector<double> AreaReference(const std::vector<uint8_t>& src, int sw, int sh, int ch, int dw,
                                  int dh) {
  std::vector<double> out(static_cast<std::size_t>(dw) * dh * ch, 0.0);
  // Coordinates here start at a pixel's corner, so source pixel i covers [i, i + 1), unlike
  // BoxWeights, where whole numbers are centres. Reducing 7 columns to 3 gives fx = 7/3:
  // destination column 1 covers 2.333 to 4.667 and takes 0.667 of pixel 2, all of 3 and 0.667 of
  // 4. These add up to fx, hence the division by fx * fy.
  const double fx = double(sw) / dw;
  const double fy = double(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < ch; ++c) {
        double sum = 0;
        for (int j = 0; j < sh; ++j) {
          const double oy = std::min(j + 1.0, (y + 1) * fy) - std::max(double(j), y * fy);
          if (oy <= 0) continue;
          for (int i = 0; i < sw; ++i) {
            const double ox = std::min(i + 1.0, (x + 1) * fx) - std::max(double(i), x * fx);
            if (ox > 0) sum += ox * oy * src[(static_cast<std::size_t>(j) * sw + i) * ch + c];
          }
        }
        out[(static_cast<std::size_t>(y) * dw + x) * ch + c] = sum / (fx * fy);
      }
    }
  }
  return out;
}

// What the engine writes into destination pixel (x, y), channel c, in double:
// nullopt where the position is not inside (or too close to its edge to tell).
std::optional<double> Sampled(const ZelImage& source, const InverseMap& m, Sampler sampler, int x,
                              int y, int c) {
  // The part that depends on the row is added up first, then the part for x.
  // SamplersMatchReference repeats this grouping when it decides whether a pixel lies near an
  // edge; another order could round differently and make the two disagree about the same pixel.
  const double sx = m.XX * x + (m.XY * y + m.X0);
  const double sy = m.YX * x + (m.YY * y + m.Y0);
  const int w = source.Width();
  const int h = source.Height();
  if (Reference::Undecided(sx, w) || Reference::Undecided(sy, h)) return std::nullopt;
  if (!Reference::Inside(sx, w) || !Reference::Inside(sy, h)) return std::nullopt;
  if (sampler == Sampler::kNearest) {
    // A position halfway between two pixels goes to the higher one: 2.5 gives floor(3.0) = 3. For
    // a position inside the picture the index already lies in range, so the clamp alters nothing
    // there.
    return At(source, std::clamp(int(std::floor(sx + 0.5)), 0, w - 1),
              std::clamp(int(std::floor(sy + 0.5)), 0, h - 1), c);
  }
  // The area of the destination pixel's footprint, for axis-aligned maps.
  double v = 0;
  // Unlike Reference::Expected, the width is not raised to 1 when enlarging. A map scale of 0.4
  // gives a box 0.4 wide, which copies a source pixel when it lies wholly within it and blends two
  // when it crosses a boundary. The product of two axes holds for maps with XY = YX = 0, so rows
  // with a rotation must use the nearest sampler.
  for (const auto& [j, vy] : BoxWeights(sy, std::fabs(m.YY), h)) {
    for (const auto& [i, vx] : BoxWeights(sx, std::fabs(m.XX), w))
      v += vx * vy * At(source, i, j, c);
  }
  return v;
}

// What can be wrong with the input of a warp.
enum class Fault { kChannelsDiffer, kTwoChannels, kOverlap, kNaN, kInfinite, kEmptySource };

// Sets how many threads the shared pool uses for one scope. The destructor sets 0 whatever the
// count was before, so guards must not be nested: the end of an inner one would also drop the
// count of the outer one. Copying is deleted because a copy's destructor would reset the count
// early.
class ConcurrencyGuard {
 public:
  explicit ConcurrencyGuard(int threads) { ZelThreadPool::Shared().SetConcurrency(threads); }
  ~ConcurrencyGuard() { ZelThreadPool::Shared().SetConcurrency(0); }
  ConcurrencyGuard(const ConcurrencyGuard&) = delete;
  ConcurrencyGuard& operator=(const ConcurrencyGuard&) = delete;
};

// What a destination pixel holds after a call with huge but finite arguments.
enum class Expect {
  kBlack,         // no source pixel is reached: Shift and Rotate give 0
  kKept,          // no source pixel is reached: Zoom keeps the destination
  kOriginOnly,    // only pixel (0, 0) is written
  kSourceOrigin,  // every pixel shows source pixel (0, 0)
  kReducedAngle,  // the same as a Rotate by the angle modulo 360
};

using zel::affine::KernelSet;

// Forces a kernel set for one scope, and lifts the force after it.
class KernelGuard {
 public:
  // ForceKernels acts on the whole process, and the destructor passes null and not the set forced
  // before. An inner guard would thus lift the force of an outer one, so code under a KernelGuard
  // must not call WarpWith, which makes its own.
  explicit KernelGuard(const KernelSet* kernels) { zel::affine::ForceKernels(kernels); }
  ~KernelGuard() { zel::affine::ForceKernels(nullptr); }
  KernelGuard(const KernelGuard&) = delete;
  KernelGuard& operator=(const KernelGuard&) = delete;
};

// The reference set, whose scale pass makes every map from its tables.
const KernelSet* ReferenceKernels() { return &zel::affine::kReferenceKernels; }

// The sets with row kernels the processor runs, each to be compared with the tables.
std::vector<const KernelSet*> VectorKernels() {
  int count = 0;
  const KernelSet* const* sets = zel::affine::KernelSets(count);
  std::vector<const KernelSet*> kernels;
  for (int i = 0; i < count; ++i) {
    // A set without a scale function has no row kernels to compare, and a set the processor does
    // not support must not be run, since its instructions could stop the process. The list can
    // therefore be empty on some machines, and the loops over it then compare nothing.
    if (sets[i]->scale != nullptr && zel::affine::IsSupported(*sets[i])) kernels.push_back(sets[i]);
  }
  return kernels;
}

// Warps `source` into a copy of `before` with the given kernels.
ZelImage WarpWith(const KernelSet* kernels, const ZelImage& source, const ZelImage& before,
                  const InverseMap& map, Outside outside) {
  // The guard lasts until the function returns, so the force covers the warp and is gone before
  // the caller's next one. The destination's size comes from `before`, which need not match the
  // source, and its contents show through wherever a kKeep warp leaves pixels alone.
  const KernelGuard guard(kernels);
  ZelImage out = before;
  zel::affine::Warp(source.View(), out.View(), map, outside);
  return out;
}

// The first byte where two pictures of the same size differ, as text; empty when none does.
std::string FirstDifference(const ZelImage& actual, const ZelImage& expected) {
  for (int y = 0; y < actual.Height(); ++y) {
    // Goes row by row through Row, so bytes between rows, if there are any, take no part. The
    // index counts bytes, and dividing by the channels gives the column: byte 17 of a colour row
    // is reported as column 5. Tests compare the text with an empty string, so a failure prints
    // the place and both values.
    for (int64_t i = 0; i < int64_t{actual.Width()} * actual.Channels(); ++i) {
      if (actual.Row(y)[i] != expected.Row(y)[i]) {
        return std::to_string(i / actual.Channels()) + "," + std::to_string(y) + ": " +
               std::to_string(actual.Row(y)[i]) + " not " + std::to_string(expected.Row(y)[i]);
      }
    }
  }
  return {};
}

#if defined(__linux__)
// Limits the process's address space to what it maps now plus `headroom` bytes
// for one scope. Threads and their stacks count too: the pool must be warm.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(int64_t headroom) {
    // The first number in statm is the size of the whole address space in pages. Zero stands for
    // not known, when the file cannot be opened or read, and the limit is then not set.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    getrlimit(RLIMIT_AS, &saved_);
    rlimit limit = saved_;
    // Lowers the soft limit alone and leaves the hard one, which lets an ordinary process raise it
    // again in the destructor. With 25600 pages of 4096 bytes mapped, 100 MiB, and a headroom of 8
    // MiB, the limit is 108 MiB. The pages are widened to 64 bits before the product so that it
    // cannot overflow in a 32-bit long.
    limit.rlim_cur = rlim_t(int64_t{pages} * sysconf(_SC_PAGESIZE) + headroom);
    // Callers must check Set() before relying on the limit; otherwise a test could run with plenty
    // of memory and prove nothing. The order of the two conditions matters, since an unknown size
    // of 0 pages would give a limit below what is already mapped.
    set_ = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// Used by the tests of tight memory, which run on Linux only.
[[maybe_unused]] int32_t LastError(const ZelAffine& affine) {
  int32_t code = -1;
  affine.GetLastError(code);
  return code;
}
#endif

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

#if defined(__linux__) && !ZEL_TEST_ADDRESS_SANITIZER
// Whether an address space limit holds: qemu-user accepts one and ignores it,
// so that a mapping far beyond it still succeeds.
bool AddressSpaceLimitHolds() {
  // The answer is worked out once, on the first call, and kept. The probe lowers the limit of the
  // whole process for a moment, so other threads should not be allocating meanwhile.
  static const bool holds = [] {
    const std::size_t size = std::size_t{256} << 20;
    void* mapped = MAP_FAILED;
    {
      const AddressSpaceLimit limit(int64_t{16} << 20);
      // A limit that cannot be set is the tests' own failure to report.
      if (!limit.Set()) return true;
      // Asks for 256 MiB with 16 MiB of headroom, so a limit that holds makes this fail. The pages
      // are not touched, so a success costs address space and hardly any memory. The inner scope
      // lifts the limit again before the result is looked at and the mapping is released.
      mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (mapped == MAP_FAILED) return true;
    munmap(mapped, size);
    return false;
  }();
  return holds;
}
#endif

// A picture's size in pixels.
struct Size {
  int width = 0;
  int height = 0;
};

// printf-style text, for the names of rows made in loops.
template <class... Args>
std::string Format(const char* format, Args... args) {
  // snprintf cuts the text at 127 characters and still ends it with a zero, so a long name is
  // shortened and does not overrun. The arguments go through C varargs unchecked: they must match
  // the format, and a std::string has to be passed as its c_str().
  char text[128];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The suite runs at the kernel set ZEL_KERNELS names, and skips where the
// processor does not run it.
class KernelSetInUse : public testing::Environment {
 public:
  // googletest runs this once before the first test, and a skip or fatal failure here keeps the
  // tests from running. A misspelt ZEL_KERNELS fails instead of quietly testing the default set,
  // and the last check makes sure that the engine really took up the set the variable names. An
  // empty variable counts as unset.
  void SetUp() override {
    std::printf("kernel set: %s\n", zel::affine::ActiveKernels().name);
    const char* const wanted = std::getenv("ZEL_KERNELS");
    if (wanted == nullptr || *wanted == '\0') return;
    const KernelSet* const named = zel::affine::FindKernels(wanted);
    ASSERT_NE(named, nullptr) << "ZEL_KERNELS names no kernel set";
    if (!zel::affine::IsSupported(*named)) {
      GTEST_SKIP() << "the processor does not run that kernel set";
    }
    ASSERT_STREQ(zel::affine::ActiveKernels().name, wanted);
  }
};
// Registers the environment while the program's globals are initialised, which is before the tests
// start. googletest takes ownership of the object and deletes it, so it must not be deleted here.
// The variable exists to make the registration happen and is otherwise not read.
[[maybe_unused]] testing::Environment* const kKernelSetInUse =
    testing::AddGlobalTestEnvironment(new KernelSetInUse);

// A call of ZelAffine against the reference, on pictures of the given size.
struct ReferenceRow {
  std::string name;
  Kind kind;
  double a;
  double b;
  double cx;
  double cy;
  int width;
  int height;
  int colorMode;
  // googletest finds this friend through the argument's type and prints the row's name when a test
  // fails, where it would otherwise dump the bytes of the struct. The other row types do the same.
  friend void PrintTo(const ReferenceRow& row, std::ostream* os) { *os << row.name; }
};

// The last number is the colour mode, 1 in the rows named colour. The half-pixel shifts test both
// ends of the inside rule: with +0.5 column 63 of 64 maps to 63.5 and is outside, with -0.5 column
// 0 maps to -0.5 and is inside. The quarter turn about (256, 240.5) maps column 15 to row -0.5 and
// column 496 to 480.5, the same two edges.
std::vector<ReferenceRow> ReferenceRows() {
  const Kind z = Kind::kZoom;
  const Kind s = Kind::kShift;
  const Kind r = Kind::kRotate;
  return {
      {"zoom 2 about origin", z, 2.0, 2.0, 0.0, 0.0, 512, 480, 0},
      {"zoom 1/2 about middle, odd", z, 0.5, 0.5, 320.5, 240.5, 641, 481, 0},
      {"zoom 5.12 x 4.8", z, 5.12, 4.8, 0.0, 0.0, 512, 480, 0},
      {"zoom 0.3 x 0.7", z, 0.3, 0.7, 100.25, 50.0, 512, 480, 0},
      {"zoom 3 x 0.25", z, 3.0, 0.25, -20.0, 7.5, 300, 200, 0},
      {"zoom -1.5 x 1 (mirror)", z, -1.5, 1.0, 400.0, 0.0, 512, 480, 0},
      {"zoom 1 about (10.5, -3)", z, 1.0, 1.0, 10.5, -3.0, 512, 480, 0},
      {"zoom 0.37 colour", z, 0.37, 0.37, 31.0, 17.0, 257, 129, 1},
      {"zoom 2.5 x -0.8 colour", z, 2.5, -0.8, 3.0, 90.0, 160, 90, 1},
      {"shift 12.5, -3", s, 12.5, -3.0, 0.0, 0.0, 512, 480, 0},
      {"shift -7.25, 3.75", s, -7.25, 3.75, 0.0, 0.0, 641, 481, 0},
      {"shift 0.5, 0.5", s, 0.5, 0.5, 0.0, 0.0, 64, 48, 0},
      {"shift -0.5, -0.5", s, -0.5, -0.5, 0.0, 0.0, 64, 48, 0},
      {"shift 100.1, 3 colour", s, 100.1, 3.0, 0.0, 0.0, 300, 200, 1},
      {"rotate 30 about middle", r, 30.0, 0.0, 256.0, 240.0, 512, 480, 0},
      {"rotate -45 about origin", r, -45.0, 0.0, 0.0, 0.0, 512, 480, 0},
      {"rotate 123.4, odd", r, 123.4, 0.0, 100.5, 300.25, 641, 481, 0},
      {"rotate 90 about half pixel", r, 90.0, 0.0, 256.0, 240.5, 512, 481, 0},
      {"rotate 1e-9", r, 1e-9, 0.0, 256.0, 240.0, 512, 480, 0},
      {"rotate 89.99", r, 89.99, 0.0, 128.0, 128.0, 256, 256, 0},
      {"rotate 30 colour", r, 30.0, 0.0, 150.0, 100.0, 300, 200, 1},
  };
}

using MatchesReference = testing::TestWithParam<ReferenceRow>;
INSTANTIATE_TEST_SUITE_P(Affine, MatchesReference, testing::ValuesIn(ReferenceRows()),
                         zel_test::RowName());

TEST_P(MatchesReference, Row) {
  const ReferenceRow& row = GetParam();
  const Call call{row.kind, row.a, row.b, ZelPoint{row.cx, row.cy}};
  const ZelImage source = Noise(row.width, row.height, row.colorMode, 1);
  // A Zoom keeps what it does not write: start from another picture.
  const ZelImage before = Noise(row.width, row.height, row.colorMode, 2);
  ZelImage actual = before;
  call.Apply(source, actual);
  const ZelImage expected = Reference(call).Expected(source, before);
  const Difference d = Compare(actual, expected, call);
  std::printf("%s: max %d, mean %.4f over %d samples (%d undecided)\n", row.name.c_str(), d.max,
              d.mean, d.compared, d.undecided);
  ASSERT_LE(d.max, 1);
  // Positions close to an edge without being on it lie along the picture's border lines, so there
  // can be about as many of them as width plus height. A larger number would mean that the
  // comparison passed by leaving pixels out.
  ASSERT_LE(d.undecided, row.width + row.height);
  ASSERT_EQ(actual.Width(), row.width);
  ASSERT_EQ(actual.ColorMode(), row.colorMode);
}

TEST(Affine, RandomCallsOnSmallPicturesMatchReference) {
  // Tiny pictures put most pixels near an edge, where the clamping, the inside
  // rule and the choice of pass are easiest to get wrong.
  uint32_t state = 2024;
  // Gives a number from 0 to n - 1 and drops the low 8 bits of the state, the least random ones.
  // The rounds depend on the order of these draws, so adding or moving one changes the calls made
  // in the later rounds.
  const auto next = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return int((state >> 8) % uint32_t(n));
  };
  // Picks one of steps + 1 evenly spaced values, both ends included. The centre below ranges over
  // 3 * width in 3 * width * steps steps, which makes the spacing 1 / steps: quarters of a pixel
  // for 4 and sevenths for 7. The shifts are spaced in the same way.
  const auto value = [&](double lo, double hi, int steps) {
    return lo + (hi - lo) * next(steps + 1) / steps;
  };
  const double factors[] = {2, 0.5, -1, 1, 3, 1 / 3.0, -0.25, 7.5};
  for (int round = 0; round < 600; ++round) {
    const int width = 1 + next(24);
    const int height = 1 + next(24);
    const int colorMode = next(2);
    Call call;
    call.kind = Kind(next(3));
    // Quarters of a pixel hit the edges exactly; the odd steps do not.
    const int steps = next(2) ? 4 : 7;
    call.centre = {value(-width, 2 * width, 3 * width * steps),
                   value(-height, 2 * height, 3 * height * steps)};
    if (call.kind == Kind::kZoom) {
      call.a = next(2) ? factors[next(8)] : value(-4, 4, 97);
      call.b = next(2) ? factors[next(8)] : value(-4, 4, 89);
      // Zero is not a valid factor. The step counts 97 and 89 are odd, so a draw from -4 to 4
      // passes over 0: the values nearest to it are -4/97 and 4/97, about 0.041, a reduction by
      // 24. With an even count this test would be needed to leave the round out.
      if (call.a == 0 || call.b == 0) continue;
    } else if (call.kind == Kind::kShift) {
      call.a = value(-width - 2, width + 2, (2 * width + 4) * steps);
      call.b = value(-height - 2, height + 2, (2 * height + 4) * steps);
    } else {
      // Half the rotations are whole quarter turns from -360 to 360 degrees, where the sine and
      // cosine are exact; the rest are mostly odd angles in the same range.
      call.a = next(2) ? 90.0 * (next(9) - 4) : value(-360, 360, 997);
    }
    // Rounds run from 0 to 599, so adding 1000 keeps the destination's seeds apart from the
    // source's in every round.
    const ZelImage source = Noise(width, height, colorMode, round);
    const ZelImage before = Noise(width, height, colorMode, round + 1000);
    ZelImage actual = before;
    call.Apply(source, actual);
    const ZelImage expected = Reference(call).Expected(source, before);
    const Difference d = Compare(actual, expected, call);
    // The message holds the whole call and the picture's size. Together with the round, which is
    // the source's seed, that is enough to repeat the failing case alone.
    if (d.max > 1) {
      FAIL() << "round " << round << ": kind " << int(call.kind) << " (" << call.a << ", " << call.b
             << ") centre (" << call.centre.X << ", " << call.centre.Y << ") on " << width << " x "
             << height << " colour " << colorMode;
    }
  }
}

TEST(Affine, ZoomByTwoEnlargesTopLeftQuarter) {
  // Values up to 200, so that the sentinel 255 shows any pixel left unwritten.
  const ZelImage source = Noise(512, 480, ZelImage::kGray, 3, 200);
  ZelImage destination = Blank(512, 480, ZelImage::kGray, 255);
  ZelAffine().Zoom(source, destination, 2.0, 2.0, ZelPoint{0, 0});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 512; ++x) {
      ASSERT_NE(int(At(destination, x, y)), 255) << "at (" << x << ", " << y << ")";
      // Even pixels map to whole source positions, (10, 20) to (5, 10), where a box one pixel wide
      // covers exactly that pixel. They must be copied without change, while odd ones are blends
      // that the loop checks only for having been written.
      if (x % 2 == 0 && y % 2 == 0) {
        ASSERT_EQ(int(At(destination, x, y)), int(At(source, x / 2, y / 2)))
            << "at (" << x << ", " << y << ")";
      }
    }
  }
  // Between two source pixels: their mean, rounded up.
  ASSERT_EQ(int(At(destination, 11, 20)), (At(source, 5, 10) + At(source, 6, 10) + 1) / 2);
}

struct PictureRow {
  std::string name;
  int width;
  int height;
  int colorMode;
  friend void PrintTo(const PictureRow& row, std::ostream* os) { *os << row.name; }
};

using ReduceTilesFrame = testing::TestWithParam<PictureRow>;
INSTANTIATE_TEST_SUITE_P(Affine, ReduceTilesFrame,
                         testing::ValuesIn(std::vector<PictureRow>{
                             {"512 x 480", 512, 480, 0},
                             {"641 x 481", 641, 481, 0},
                             {"641 x 481 colour", 641, 481, 1},
                             {"3 x 1", 3, 1, 0},
                         }),
                         zel_test::RowName());

TEST_P(ReduceTilesFrame, Row) {
  const int width = GetParam().width;
  const int height = GetParam().height;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(width, height, colorMode, 4, 200);
  const double w = width / 2.0;
  const double h = height / 2.0;
  const ZelPoint centres[] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  // Where the passes meet: the first x with 2 (x - W/2) >= -0.5.
  const int split_x = int(std::ceil(w - 0.25));
  // For a height of 481, h is 240.5 and the split is ceil(240.25) = 241: row 241 maps to 1 in the
  // lower passes, while row 240 maps to -1 there and to 480 in the upper ones. For the 3 x 1
  // picture the vertical split is 1, the height itself, so the two lower passes write nothing.
  const int split_y = int(std::ceil(h - 0.25));
  ZelImage tiled = Blank(width, height, colorMode, 255);
  ZelImage expected = tiled;
  for (int pass = 0; pass < 4; ++pass) {
    const Call call{Kind::kZoom, 0.5, 0.5, centres[pass]};
    // Alone, each pass writes exactly its quarter.
    ZelImage alone = Blank(width, height, colorMode, 255);
    call.Apply(source, alone);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool right = x >= split_x;
        const bool lower = y >= split_y;
        // Bit 0 of the pass chooses the right half and bit 1 the lower half, in the order of the
        // centres above. A pixel written outside its quarter and one missing within it both fail
        // here, so neither gaps nor overlaps can hide in the combined picture.
        const bool mine = right == (pass % 2 == 1) && lower == (pass / 2 == 1);
        if ((At(alone, x, y) != 255) != mine) {
          FAIL() << "pass " << pass << " at (" << x << ", " << y << ")";
        }
      }
    }
    call.Apply(source, tiled);
    // Each pass's expected picture starts from the one before, just as the tiled picture gathers
    // what the four calls write. A pass that disturbed an earlier quarter would show up in the
    // comparison after the loop.
    expected = Reference(call).Expected(source, expected);
  }
  ASSERT_TRUE(std::find(tiled.Data(), tiled.Data() + tiled.ByteSize(), 255) ==
              tiled.Data() + tiled.ByteSize());
  // The call serves only to find undecided pixels, and about (0, 0) the positions are the whole
  // numbers 2x and 2y, which are not close to an edge. All pixels of the four quarters are
  // therefore compared.
  const Difference d = Compare(tiled, expected, Call{Kind::kZoom, 0.5, 0.5, {0, 0}});
  ASSERT_LE(d.max, 1);
}

struct ShiftRow {
  std::string name;
  double dx;
  double dy;
  int colorMode;
  friend void PrintTo(const ShiftRow& row, std::ostream* os) { *os << row.name; }
};

using WholePixelShiftIsExactCopy = testing::TestWithParam<ShiftRow>;
INSTANTIATE_TEST_SUITE_P(Affine, WholePixelShiftIsExactCopy,
                         testing::ValuesIn(std::vector<ShiftRow>{
                             {"0, 0", 0.0, 0.0, 0},
                             {"5, -7", 5.0, -7.0, 0},
                             {"-3, 2 colour", -3.0, 2.0, 1},
                             {"all out to the right", 600.0, 0.0, 0},
                             {"all out above", 0.0, -480.0, 1},
                             {"far beyond", -1e300, 1e300, 0},
                         }),
                         zel_test::RowName());

TEST_P(WholePixelShiftIsExactCopy, Row) {
  const double dx = GetParam().dx;
  const double dy = GetParam().dy;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(512, 480, colorMode, 5);
  ZelImage destination = Noise(512, 480, colorMode, 6);
  ZelAffine().Shift(source, destination, ZelVector{dx, dy});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 512; ++x) {
      const double sx = x + dx;
      const double sy = y + dy;
      // The positions are whole numbers, so testing against 0 and 512 is the same as the
      // half-pixel rule. The test must come before the cast: for the shift by -1e300, converting
      // the position to int would be undefined, and the conditional below does it only for
      // positions inside.
      const bool inside = sx >= 0 && sx < 512 && sy >= 0 && sy < 480;
      for (int c = 0; c < source.Channels(); ++c) {
        const int expected = inside ? At(source, int(sx), int(sy), c) : 0;
        if (At(destination, x, y, c) != expected) FAIL() << "at (" << x << ", " << y << ")";
      }
    }
  }
  if (dx == 0 && dy == 0) {
    ASSERT_TRUE(SamePicture(destination, source));
  }
}

struct ThereAndBackRow {
  std::string name;
  Kind kind;
  double a;
  double b;
  friend void PrintTo(const ThereAndBackRow& row, std::ostream* os) { *os << row.name; }
};

using ThereAndBackStaysClose = testing::TestWithParam<ThereAndBackRow>;
INSTANTIATE_TEST_SUITE_P(Affine, ThereAndBackStaysClose,
                         testing::ValuesIn(std::vector<ThereAndBackRow>{
                             {"shift 12.5, -3", Kind::kShift, 12.5, -3.0},
                             {"shift 0.25, 0.75", Kind::kShift, 0.25, 0.75},
                             {"zoom 2", Kind::kZoom, 2.0, 2.0},
                             {"zoom 3 x 1.5", Kind::kZoom, 3.0, 1.5},
                             {"rotate 30", Kind::kRotate, 30.0, 0.0},
                         }),
                         zel_test::RowName());

TEST_P(ThereAndBackStaysClose, Row) {
  const Kind kind = GetParam().kind;
  const double a = GetParam().a;
  const double b = GetParam().b;
  // Bilinear interpolation blurs a little each way; on this smooth picture that
  // stays within 2 levels, where a wrong offset or sense would cost dozens.
  const int tolerance = 2;
  const ZelImage source = Smooth(512, 480);
  ZelImage there;
  ZelImage back = Blank(512, 480, ZelImage::kGray);
  // The inverse calls used below undo a Zoom only about the origin. Its centre is where source (0,
  // 0) appears, so zooming by a and then by 1 / a about another centre c would leave an offset of
  // c + c / a. A Rotate keeps its centre in place, so any centre works for it.
  const ZelPoint centre = kind == Kind::kRotate ? ZelPoint{256, 240} : ZelPoint{0, 0};
  Call{kind, a, b, centre}.Apply(source, there);
  if (kind == Kind::kZoom) {
    Call{kind, 1 / a, 1 / b, centre}.Apply(there, back);
  } else {
    Call{kind, -a, -b, centre}.Apply(there, back);
  }
  // What survives both ways: for a zoom the top-left part it enlarged, for a
  // shift all but the bands it emptied, for a rotation the disc about the centre.
  const int width = kind == Kind::kZoom ? int(512 / a) : 512;
  const int height = kind == Kind::kZoom ? int(480 / b) : 480;
  // The margin of 14 covers the largest shift, 12.5, and the neighbour that interpolation reads
  // beyond it. The disc's radius of 230 stays below 240, the distance from the centre to the top
  // edge, so no pixel in it leaves the picture on the way.
  const auto kept = [&](int x, int y) {
    if (kind == Kind::kRotate) return std::hypot(x - 256, y - 240) < 230;
    return x >= 14 && x < width - 14 && y >= 14 && y < height - 14;
  };
  int worst = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (kept(x, y)) worst = std::max(worst, std::abs(At(back, x, y) - At(source, x, y)));
    }
  }
  ASSERT_LE(worst, tolerance);
}

struct QuarterTurnRow {
  std::string name;
  double angle;
  int width;
  int height;
  int colorMode;
  friend void PrintTo(const QuarterTurnRow& row, std::ostream* os) { *os << row.name; }
};

// Covers turns beyond a full circle and negative ones, which must give the same pictures as their
// remainders: 450 acts as 90 and -720 as 0. The 1 x 301 picture turns a single column across a
// width of one pixel, so most of the result is black.
std::vector<QuarterTurnRow> QuarterTurnRows() {
  std::vector<QuarterTurnRow> rows;
  for (const double angle : {90.0, 180.0, 270.0, 360.0, -90.0, 450.0, -720.0}) {
    rows.push_back({Format("%g, 512 x 480", angle), angle, 512, 480, 0});
    rows.push_back({Format("%g, 641 x 481 colour", angle), angle, 641, 481, 1});
  }
  rows.push_back({"90, 1 x 301", 90.0, 1, 301, 0});
  return rows;
}

using QuarterTurnsAreExact = testing::TestWithParam<QuarterTurnRow>;
INSTANTIATE_TEST_SUITE_P(Affine, QuarterTurnsAreExact, testing::ValuesIn(QuarterTurnRows()),
                         zel_test::RowName());

TEST_P(QuarterTurnsAreExact, Row) {
  const double angle = GetParam().angle;
  const int width = GetParam().width;
  const int height = GetParam().height;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(width, height, colorMode, 7);
  ZelImage destination = Noise(width, height, colorMode, 8);
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  ZelAffine().Rotate(source, destination, angle, ZelPoint{cx, cy});
  // Whole-number sine and cosine; W + H is even here, so every source position is
  // a whole pixel: the result is a transposition or a flip, nothing interpolated.
  const int turns = int(std::lround(std::fmod(std::fmod(angle, 360) + 360, 360) / 90));
  // Indexed by the angle in quarter turns: -90 becomes 270 and index 3, with cosine 0 and sine -1,
  // while 450 becomes 90 and index 1. For the 641 x 481 picture at 90 degrees, sx is 320.5 + 240.5
  // - y = 561 - y, a whole number although both centres are halves.
  const int cosine[] = {1, 0, -1, 0};
  const int sine[] = {0, 1, 0, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double sx = cx + cosine[turns] * (x - cx) - sine[turns] * (y - cy);
      const double sy = cy + sine[turns] * (x - cx) + cosine[turns] * (y - cy);
      const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
      for (int c = 0; c < source.Channels(); ++c) {
        const int expected = inside ? At(source, int(sx), int(sy), c) : 0;
        if (At(destination, x, y, c) != expected) FAIL() << "at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(Affine, FourQuarterTurnsRestoreSquare) {
  // An odd square turned about its middle pixel loses nothing.
  const ZelImage source = Noise(255, 255, ZelImage::kColor, 9);
  ZelImage a = source;
  ZelImage b;
  ZelAffine affine;
  affine.Rotate(a, b, 90, ZelPoint{127, 127});
  // The top-right corner turns to the top-left.
  ASSERT_EQ(int(At(b, 0, 0, 2)), int(At(source, 254, 0, 2)));
  // With the middle at 127, destination (254, 0) shows source (127 + 127, 127 + 127), the
  // bottom-right corner. Checking two corners fixes the sense of the turn, which the final
  // comparison cannot do: four turns the wrong way also restore the picture.
  ASSERT_EQ(int(At(b, 254, 0, 1)), int(At(source, 254, 254, 1)));
  // The swap leaves the newest picture in b, which already holds one turn before the loop, so b
  // has been turned four times at the end. Source and destination stay two separate images
  // throughout.
  for (int i = 0; i < 3; ++i) {
    affine.Rotate(b, a, 90, ZelPoint{127, 127});
    std::swap(a, b);
  }
  ASSERT_TRUE(SamePicture(b, source));
}

struct AngleRow {
  std::string name;
  double angle;
  int colorMode;
  friend void PrintTo(const AngleRow& row, std::ostream* os) { *os << row.name; }
};

using RotationKeepsCentrePixel = testing::TestWithParam<AngleRow>;
INSTANTIATE_TEST_SUITE_P(Affine, RotationKeepsCentrePixel,
                         testing::ValuesIn(std::vector<AngleRow>{
                             {"30", 30.0, 0},
                             {"-17.5", -17.5, 0},
                             {"200 colour", 200.0, 1},
                             {"1e-7", 1e-7, 0},
                             {"1e6 + 0.3", 1e6 + 0.3, 1},
                         }),
                         zel_test::RowName());

TEST_P(RotationKeepsCentrePixel, Row) {
  const double angle = GetParam().angle;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(512, 480, colorMode, 10);
  ZelImage destination;
  ZelAffine().Rotate(source, destination, angle, ZelPoint{256, 240});
  // At the centre both offsets are 0, so the position is exactly (256, 240) whatever the sine and
  // cosine are, and no blending may creep in. This holds for 1e6 + 0.3 degrees too, since the
  // angle does not enter the result there.
  for (int c = 0; c < source.Channels(); ++c) {
    ASSERT_EQ(int(At(destination, 256, 240, c)), int(At(source, 256, 240, c))) << "channel " << c;
  }
  // Counter-clockwise on the screen: a pixel right of the centre moves up.
  ZelImage dot = Blank(512, 480, ZelImage::kGray);
  // A single white pixel 100 to the right of the centre. After 90 degrees, destination (256, 140)
  // shows x = 256 - (140 - 240) = 356 and y = 240, so the dot must appear 100 pixels above the
  // centre, with its full value because the position is whole.
  dot.Row(240)[356] = 255;
  ZelImage turned;
  ZelAffine().Rotate(dot, turned, 90, ZelPoint{256, 240});
  ASSERT_EQ(int(At(turned, 256, 140)), 255);
}

struct InvalidRow {
  std::string name;
  Kind kind;
  double a;
  double b;
  double cx;
  friend void PrintTo(const InvalidRow& row, std::ostream* os) { *os << row.name; }
};

using InvalidArgumentsChangeNothing = testing::TestWithParam<InvalidRow>;
// The factor 1e-320 is not zero, but its reciprocal is beyond the largest double, about 1.8e308,
// and becomes infinite, so a check for zero alone would let it through. A factor of -0.0 compares
// equal to 0 and must be refused as well.
INSTANTIATE_TEST_SUITE_P(Affine, InvalidArgumentsChangeNothing,
                         testing::ValuesIn(std::vector<InvalidRow>{
                             {"zoom NaN factor", Kind::kZoom, kNaN, 2.0, 0.0},
                             {"zoom infinite factor", Kind::kZoom, 2.0, -kInf, 0.0},
                             {"zoom zero x", Kind::kZoom, 0.0, 2.0, 0.0},
                             {"zoom zero y", Kind::kZoom, 2.0, -0.0, 0.0},
                             {"zoom reciprocal overflows", Kind::kZoom, 1e-320, 1.0, 0.0},
                             {"zoom NaN centre", Kind::kZoom, 2.0, 2.0, kNaN},
                             {"shift NaN", Kind::kShift, kNaN, 0.0, 0.0},
                             {"shift infinite", Kind::kShift, 1.0, kInf, 0.0},
                             {"rotate NaN", Kind::kRotate, kNaN, 0.0, 0.0},
                             {"rotate infinite", Kind::kRotate, -kInf, 0.0, 0.0},
                             {"rotate infinite centre", Kind::kRotate, 30.0, 0.0, kInf},
                         }),
                         zel_test::RowName());

TEST_P(InvalidArgumentsChangeNothing, Row) {
  const InvalidRow& row = GetParam();
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 11);
  // Another size and format, which a valid call would change.
  ZelImage destination = Noise(100, 50, ZelImage::kColor, 12);
  // An unusual depth for the destination to carry. A valid call on the gray source would leave a
  // depth of 8, as DestinationTakesSourceSizeAndFormat checks, so the refused call has size,
  // format, depth and pixels that it must not touch.
  destination.SetBitDepth(32);
  const ZelImage before = destination;
  Call{row.kind, row.a, row.b, ZelPoint{row.cx, 0}}.Apply(source, destination);
  ASSERT_TRUE(SamePicture(destination, before));
}

struct HugeRow {
  std::string name;
  Kind kind;
  double a;
  double b;
  double cx;
  double cy;
  Expect expect;
  friend void PrintTo(const HugeRow& row, std::ostream* os) { *os << row.name; }
};

// Each result follows from the position formula. Zoom 1e-300 sends x = 1 to 1e300 and leaves x = 0
// at 0, so one pixel is reached; zoom 1e300 sends 63 to almost 0. Zoom 1/2 about 1e308 gives
// -2e308, which overflows to minus infinity and must count as outside. Converting such positions
// to int before testing them would be undefined.
std::vector<HugeRow> HugeRows() {
  const double max = std::numeric_limits<double>::max();
  const Kind z = Kind::kZoom;
  const Kind s = Kind::kShift;
  const Kind r = Kind::kRotate;
  return {
      {"shift 1e300", s, 1e300, 0.0, 0.0, 0.0, Expect::kBlack},
      {"shift -max, max", s, -max, max, 0.0, 0.0, Expect::kBlack},
      {"shift 1e15 + 0.5", s, 1e15 + 0.5, 0.5, 0.0, 0.0, Expect::kBlack},
      {"zoom 1e-300", z, 1e-300, 1e-300, 0.0, 0.0, Expect::kOriginOnly},
      {"zoom 1e300", z, 1e300, 1e300, 0.0, 0.0, Expect::kSourceOrigin},
      {"zoom 1/2 about 1e308", z, 0.5, 0.5, 1e308, 1e308, Expect::kKept},
      {"zoom 2 about -max", z, 2.0, 2.0, -max, 5.0, Expect::kKept},
      {"rotate 1e300", r, 1e300, 0.0, 32.0, 24.0, Expect::kReducedAngle},
      {"rotate -1e300", r, -1e300, 0.0, 32.0, 24.0, Expect::kReducedAngle},
      {"rotate 30 about 1e308", r, 30.0, 0.0, 1e308, 1e308, Expect::kBlack},
      {"rotate 180 about 1e308", r, 180.0, 0.0, 1e308, 0.0, Expect::kBlack},
      {"rotate 120 about (max, -max)", r, 120.0, 0.0, max, -max, Expect::kBlack},
  };
}

// The main window passes whatever number a user types: no call may hang, read
// outside the source or leave a stale picture behind.
using HugeArgumentsGiveSaneResults = testing::TestWithParam<HugeRow>;
INSTANTIATE_TEST_SUITE_P(Affine, HugeArgumentsGiveSaneResults, testing::ValuesIn(HugeRows()),
                         zel_test::RowName());

TEST_P(HugeArgumentsGiveSaneResults, Row) {
  const HugeRow& row = GetParam();
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 20);
  const ZelImage before = Noise(64, 48, ZelImage::kGray, 21);
  ZelImage destination = before;
  Call{row.kind, row.a, row.b, ZelPoint{row.cx, row.cy}}.Apply(source, destination);
  ASSERT_EQ(destination.Width(), 64);
  ASSERT_EQ(destination.Height(), 48);
  ZelImage expected = before;
  switch (row.expect) {
    case Expect::kBlack:
      expected.Fill(0);
      break;
    case Expect::kKept:
      break;
    case Expect::kOriginOnly:
      // Takes over whatever the call wrote at the origin, because the box there is 1e300 pixels
      // wide and the naive reference could not sum it. The comparison then checks that the other
      // pixels were kept.
      expected.Row(0)[0] = At(destination, 0, 0);
      break;
    case Expect::kSourceOrigin:
      expected.Fill(At(source, 0, 0));
      break;
    case Expect::kReducedAngle:
      // fmod is exact in double, so the reduced angle stands for the same rotation even at 1e300
      // degrees. The pictures must agree to the byte, which fails if the large angle is turned
      // into radians first and loses its remainder.
      Call{row.kind, std::fmod(row.a, 360.0), 0.0, ZelPoint{row.cx, row.cy}}.Apply(source,
                                                                                   expected);
      break;
  }
  ASSERT_TRUE(SamePicture(destination, expected));
}

TEST(Affine, DestinationTakesSourceSizeAndFormat) {
  const ZelImage gray = Noise(64, 48, ZelImage::kGray, 13);
  ZelImage destination = Noise(100, 50, ZelImage::kColor, 14);
  ZelAffine affine;
  affine.Shift(gray, destination, ZelVector{0, 0});
  ASSERT_TRUE(SamePicture(destination, gray));
  ASSERT_EQ(destination.BitDepth(), 8);

  // A Zoom into a reshaped destination leaves black what it does not write.
  const ZelImage colour = Noise(30, 20, ZelImage::kColor, 15);
  affine.Zoom(colour, destination, 0.5, 0.5, ZelPoint{0, 0});
  ASSERT_EQ(destination.Width(), 30);
  ASSERT_EQ(destination.Height(), 20);
  ASSERT_EQ(destination.ColorMode(), int(ZelImage::kColor));
  ASSERT_EQ(destination.BitDepth(), 24);
  const Call call{Kind::kZoom, 0.5, 0.5, {0, 0}};
  // Halving a 30 x 20 picture about the origin writes columns 0 to 14 and rows 0 to 9, since
  // column 15 would map to 30, beyond 29.5. The rest must match the black start used here and not
  // the gray picture the destination held before, and the last loop checks this in the far corner.
  const ZelImage expected = Reference(call).Expected(colour, Blank(30, 20, ZelImage::kColor));
  ASSERT_LE(Compare(destination, expected, call).max, 1);
  for (int c = 0; c < 3; ++c) ASSERT_EQ(int(At(destination, 29, 19, c)), 0) << "channel " << c;
}

TEST(Affine, SameImageAsSourceAndDestination) {
  const ZelImage original = Noise(200, 100, ZelImage::kGray, 16);
  for (const Call& call : {Call{Kind::kZoom, 0.5, 0.5, {100, 0}}, Call{Kind::kShift, 3.5, -2, {}},
                           Call{Kind::kRotate, 30, 0, {100, 50}}}) {
    SCOPED_TRACE("kind " + std::to_string(int(call.kind)));
    // The expected picture starts as a copy of the original and not as a blank. When a Zoom writes
    // onto its own source, the pixels it does not reach still show the source, so the call with
    // two images has to begin with the same contents to be comparable.
    ZelImage expected = original;
    call.Apply(original, expected);
    ZelImage image = original;
    call.Apply(image, image);
    ASSERT_TRUE(SamePicture(image, expected));
  }
}

TEST(Affine, RangeZoomFillsImage) {
  // As the range zoom calls it: Shift by the range's start, then Zoom by the
  // image's size over the range's.
  const ZelImage source = Noise(512, 480, ZelImage::kGray, 17);
  ZelImage working = source;
  ZelImage scratch;
  ZelAffine affine;
  // After this, scratch pixel x shows source x + 100, and the zoom then reads scratch at x / 5.12.
  // The shift has to come first: after the zoom, an offset of 100 would mean 100 enlarged pixels.
  affine.Shift(working, scratch, ZelVector{100, 100});
  affine.Zoom(scratch, working, 512 / 100.0, 480 / 100.0, ZelPoint{0, 0});
  // Every pixel comes from the range (100..200, 100..200) of the source.
  const Call range{Kind::kZoom, 5.12, 4.8, {-100 * 5.12, -100 * 4.8}};
  // One Zoom describes both steps: a centre of -512 gives (x + 512) / 5.12 = x / 5.12 + 100. Pixel
  // (256, 240) therefore shows source (150, 150), a whole position that the last assertion can
  // check exactly.
  ZelImage expected = Reference(range).Expected(source, Blank(512, 480, ZelImage::kGray));
  const Difference d = Compare(working, expected, range);
  ASSERT_LE(d.max, 1);
  ASSERT_EQ(int(At(working, 0, 0)), int(At(source, 100, 100)));
  ASSERT_EQ(int(At(working, 256, 240)), int(At(source, 150, 150)));
}

std::vector<ReferenceRow> ThreadedRows() {
  std::vector<ReferenceRow> rows;
  for (const int colour : {0, 1}) {
    const char* tag = colour ? " colour" : "";
    // The name is itself a format and its %s takes the tag, so a name added here needs exactly one
    // %s and a doubled %% for a percent sign.
    const auto add = [&](const char* name, Kind kind, double a, double b, double cx, double cy) {
      rows.push_back({Format(name, tag), kind, a, b, cx, cy, 2000, 1500, colour});
    };
    add("zoom 2%s", Kind::kZoom, 2.0, 2.0, 0.0, 0.0);
    add("zoom 1/2 last pass%s", Kind::kZoom, 0.5, 0.5, 1000.0, 750.0);
    add("zoom 5.12 x 4.8%s", Kind::kZoom, 5.12, 4.8, 0.0, 0.0);
    add("shift 12.5, -3%s", Kind::kShift, 12.5, -3.0, 0.0, 0.0);
    add("shift 100, 100%s", Kind::kShift, 100.0, 100.0, 0.0, 0.0);
    add("rotate 30%s", Kind::kRotate, 30.0, 0.0, 1000.0, 750.0);
    add("rotate 270%s", Kind::kRotate, 270.0, 0.0, 1000.0, 750.0);
  }
  return rows;
}

// The rows' pictures are 2000 x 1500.
using ThreadedMatchesSingleThreaded = testing::TestWithParam<ReferenceRow>;
INSTANTIATE_TEST_SUITE_P(Affine, ThreadedMatchesSingleThreaded, testing::ValuesIn(ThreadedRows()),
                         zel_test::RowName());

TEST_P(ThreadedMatchesSingleThreaded, Row) {
  const ReferenceRow& row = GetParam();
  const Call call{row.kind, row.a, row.b, ZelPoint{row.cx, row.cy}};
  const ZelImage source = Noise(2000, 1500, row.colorMode, 18);
  ZelImage alone = Noise(2000, 1500, row.colorMode, 19);
  ZelImage shared = alone;
  {
    const ConcurrencyGuard one(1);
    // These checks on the number of bands make sure that the two runs really differ: one band
    // alone, and several with six threads. Without them a change of the splitting rule could leave
    // both runs on one thread, and the comparison would pass without testing anything. A 512 x 480
    // picture stays in one band even with six threads.
    ASSERT_EQ(zel::affine::BandCount(2000, 1500), 1);
    call.Apply(source, alone);
  }
  {
    const ConcurrencyGuard six(6);
    ASSERT_GT(zel::affine::BandCount(2000, 1500), 1);
    ASSERT_EQ(zel::affine::BandCount(512, 480), 1);
    call.Apply(source, shared);
  }
  ASSERT_TRUE(SamePicture(alone, shared));
}

struct AreaRow {
  std::string name;
  Size from;
  Size to;
  int channels;
  friend void PrintTo(const AreaRow& row, std::ostream* os) { *os << row.name; }
};

using AreaSamplerMatchesReference = testing::TestWithParam<AreaRow>;
INSTANTIATE_TEST_SUITE_P(Affine, AreaSamplerMatchesReference,
                         testing::ValuesIn(std::vector<AreaRow>{
                             {"gray, 7x5 to 3x2", {7, 5}, {3, 2}, 1},
                             {"colour, 100x37 to 33x12", {100, 37}, {33, 12}, 3},
                             {"gray, same size", {16, 9}, {16, 9}, 1},
                             {"colour, one row", {9, 1}, {4, 1}, 3},
                             {"gray, to one pixel", {31, 17}, {1, 1}, 1},
                             {"gray, 1000x3 to 7x2", {1000, 3}, {7, 2}, 1},
                         }),
                         zel_test::RowName());

TEST_P(AreaSamplerMatchesReference, Row) {
  const Size from = GetParam().from;
  const Size to = GetParam().to;
  const int channels = GetParam().channels;
  // Source rows padded past their pixels, to catch stride mistakes.
  const int src_stride = from.width * channels + 5;
  // The padding bytes hold 0xEE. A warp that takes the width for the stride, or reads past the end
  // of a row, mixes them into its averages and moves away from the reference, which works on the
  // packed copy without padding.
  std::vector<uint8_t> padded(static_cast<std::size_t>(src_stride) * from.height, 0xEE);
  std::vector<uint8_t> packed;
  for (int y = 0; y < from.height; ++y) {
    for (int i = 0; i < from.width * channels; ++i) {
      const uint8_t v = uint8_t((i * 73 + y * 151) ^ (i * y));
      padded[static_cast<std::size_t>(y) * src_stride + i] = v;
      packed.push_back(v);
    }
  }
  const int dst_stride = to.width * channels + 3;
  std::vector<uint8_t> out(static_cast<std::size_t>(dst_stride) * to.height, 0);
  zel::affine::Warp({padded.data(), src_stride, from.width, from.height, channels},
                    {out.data(), dst_stride, to.width, to.height, channels},
                    zel::affine::FitMap(from.width, from.height, to.width, to.height),
                    Outside::kZero, Sampler::kArea);
  const std::vector<double> expected =
      AreaReference(packed, from.width, from.height, channels, to.width, to.height);
  for (int y = 0; y < to.height; ++y) {
    for (int i = 0; i < to.width * channels; ++i) {
      // The expected value is not rounded. A correctly rounded byte lies within 0.5 of it, and the
      // extra 0.01 leaves room for small errors in the engine's weights, and for a value close to
      // a half going either way.
      const double want = expected[static_cast<std::size_t>(y) * to.width * channels + i];
      const int got = out[static_cast<std::size_t>(y) * dst_stride + i];
      ASSERT_LE(std::abs(got - want), 0.51)
          << "at " << i << "," << y << ": " << got << ", want " << want;
    }
  }
}

struct NearestRow {
  std::string name;
  Size from;
  Size to;
  int channels;
  Size beyond;  // destination pixels past `to` that the map leaves
  friend void PrintTo(const NearestRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<NearestRow> NearestRows() {
  std::vector<NearestRow> rows;
  for (const int channels : {1, 3}) {
    const char* tag = channels == 3 ? ", colour" : "";
    rows.push_back({Format("3x2 to 7x5%s", tag), {3, 2}, {7, 5}, channels, {0, 0}});
    rows.push_back({Format("5x4 same size%s", tag), {5, 4}, {5, 4}, channels, {0, 0}});
    // Row 6 of 13 has its centre on the boundary of source rows 2 and 3.
    rows.push_back({Format("9x6 to 4x13%s", tag), {9, 6}, {4, 13}, channels, {0, 0}});
    // Column 3 of 7 and row 7 of 9 have their centres on boundaries too, where
    // the map's rounding falls just short of them: on the whole destination,
    // and on a larger one that the map does not fit.
    rows.push_back({Format("6x6 to 7x9%s", tag), {6, 6}, {7, 9}, channels, {0, 0}});
    rows.push_back({Format("6x6 to 7x9 of 9x10%s", tag), {6, 6}, {7, 9}, channels, {2, 1}});
  }
  return rows;
}

using NearestSamplerMatchesReference = testing::TestWithParam<NearestRow>;
INSTANTIATE_TEST_SUITE_P(Affine, NearestSamplerMatchesReference, testing::ValuesIn(NearestRows()),
                         zel_test::RowName());

TEST_P(NearestSamplerMatchesReference, Row) {
  const Size from = GetParam().from;
  const Size to = GetParam().to;
  const int channels = GetParam().channels;
  // The destination can be larger than the size the map was made for. The surplus columns and rows
  // map beyond the source and must keep the filler under Outside::kKeep.
  const Size whole{to.width + GetParam().beyond.width, to.height + GetParam().beyond.height};
  const int src_stride = from.width * channels + 1;
  std::vector<uint8_t> src(static_cast<std::size_t>(src_stride) * from.height);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 29 + 7);
  const int dst_stride = whole.width * channels + 2;
  constexpr uint8_t kBefore = 0xC3;
  std::vector<uint8_t> out(static_cast<std::size_t>(dst_stride) * whole.height, kBefore);
  zel::affine::Warp({src.data(), src_stride, from.width, from.height, channels},
                    {out.data(), dst_stride, whole.width, whole.height, channels},
                    zel::affine::FitMap(from.width, from.height, to.width, to.height),
                    Outside::kKeep, Sampler::kNearest);
  for (int y = 0; y < whole.height; ++y) {
    // Multiplying before dividing keeps the boundary cases exact: row 6 of 13 from 6 rows gives
    // 6.5 * 6 / 13 = 39 / 13 = 3, so row 3 is wanted. Working out 6 / 13 first would round, could
    // end just under 3 and would then expect row 2.
    const int sy = int(std::floor((y + 0.5) * from.height / to.height));
    for (int x = 0; x < whole.width; ++x) {
      const int sx = int(std::floor((x + 0.5) * from.width / to.width));
      for (int c = 0; c < channels; ++c) {
        const int got = out[static_cast<std::size_t>(y) * dst_stride + x * channels + c];
        if (x >= to.width || y >= to.height) {
          ASSERT_EQ(got, kBefore) << "at " << x << "," << y << "," << c;
        } else {
          ASSERT_EQ(got, src[static_cast<std::size_t>(sy) * src_stride + sx * channels + c])
              << "at " << x << "," << y << "," << c;
        }
      }
    }
  }
}

struct SamplerRow {
  std::string name;
  InverseMap map;
  Sampler sampler;
  Outside outside;
  Size from;
  Size to;
  int colorMode;
  friend void PrintTo(const SamplerRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<SamplerRow> SamplerRows() {
  const double c = std::cos(0.5);
  const double s = std::sin(0.5);
  // The six numbers are XX, XY, X0, YX, YY, Y0. This is a rotation by 0.5 radians that keeps (20,
  // 15) in place: for that pixel the terms in c and s cancel and the position is again (20, 15).
  const InverseMap turn{c, -s, 20 - c * 20 + s * 15, s, c, 15 - s * 20 - c * 15};
  const int gray = ZelImage::kGray;
  const int colour = ZelImage::kColor;
  const Sampler nearest = Sampler::kNearest;
  const Sampler area = Sampler::kArea;
  return {
      {"nearest, rotation", turn, nearest, Outside::kZero, {40, 30}, {40, 30}, gray},
      {"nearest, rotation kept, colour", turn, nearest, Outside::kKeep, {40, 30}, {45, 33}, colour},
      {"nearest, enlarged off-centre, kept",
       InverseMap{0.4, 0, -3.31, 0, 0.4, 2.17},
       nearest,
       Outside::kKeep,
       {20, 16},
       {40, 30},
       gray},
      {"nearest, reduced and flipped, colour",
       InverseMap{-2.7, 0, 50.23, 0, 2.7, 0.31},
       nearest,
       Outside::kZero,
       {60, 40},
       {25, 20},
       colour},
      {"area, a third, past the edges, kept",
       InverseMap{3, 0, -1.21, 0, 3, -0.73},
       area,
       Outside::kKeep,
       {40, 30},
       {16, 12},
       gray},
      {"area, 7/3 flipped, colour",
       InverseMap{-7 / 3.0, 0, 60.17, 0, 7 / 3.0, 0.43},
       area,
       Outside::kZero,
       {70, 50},
       {30, 21},
       colour},
      {"area, enlarged 2.5",
       InverseMap{0.4, 0, 0.13, 0, 0.4, -0.21},
       area,
       Outside::kZero,
       {12, 10},
       {30, 25},
       gray},
      {"area, reduced across, enlarged down",
       InverseMap{2.5, 0, 0.77, 0, 0.5, -0.19},
       area,
       Outside::kKeep,
       {50, 10},
       {22, 23},
       gray},
  };
}

using SamplersMatchReference = testing::TestWithParam<SamplerRow>;
INSTANTIATE_TEST_SUITE_P(Affine, SamplersMatchReference, testing::ValuesIn(SamplerRows()),
                         zel_test::RowName());

TEST_P(SamplersMatchReference, Row) {
  const InverseMap& map = GetParam().map;
  const Sampler sampler = GetParam().sampler;
  const Outside outside = GetParam().outside;
  const Size from = GetParam().from;
  const Size to = GetParam().to;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(from.width, from.height, colorMode, 31);
  constexpr uint8_t kBefore = 0x5A;
  ZelImage destination = Blank(to.width, to.height, colorMode, kBefore);
  zel::affine::Warp(source.View(), destination.View(), map, outside, sampler);
  int written = 0;
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      for (int c = 0; c < source.Channels(); ++c) {
        // An empty result means either clearly outside or too close to the edge to tell. The
        // branch below tells the two apart, so that pixels clearly outside are still checked for
        // having been kept or zeroed.
        const std::optional<double> want = Sampled(source, map, sampler, x, y, c);
        const int got = At(destination, x, y, c);
        if (!want) {
          // Outside, or on its edge where either answer is right.
          const int kept = outside == Outside::kKeep ? kBefore : 0;
          if (!Reference::Undecided(map.XX * x + (map.XY * y + map.X0), from.width) &&
              !Reference::Undecided(map.YX * x + (map.YY * y + map.Y0), from.height)) {
            ASSERT_EQ(got, kept) << "at " << x << "," << y << "," << c;
          }
          continue;
        }
        // Counts channel samples, like the product it is compared with at the end. The nearest
        // sampler copies a byte and has to match exactly, while the area sampler rounds a mean and
        // gets 0.51.
        ++written;
        ASSERT_LE(std::abs(got - *want), sampler == Sampler::kNearest ? 0.0 : 0.51)
            << "at " << x << "," << y << "," << c << ": " << got << ", want " << *want;
      }
    }
  }
  // Some pixels reach the source and some do not.
  ASSERT_GT(written, 0);
  ASSERT_LT(written, to.width * to.height * source.Channels());
}

TEST(Affine, MixedMapsInterpolateForArea) {
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 41);
  // 0.8 and 0.6 are the cosine and sine of one rotation, so both XY and YX differ from 0. For such
  // a map the footprint of a pixel is not an upright box, and the area sampler is expected to give
  // exactly the bytes of kBox.
  const InverseMap turn{0.8, -0.6, 10.3, 0.6, 0.8, -12.7};
  ZelImage box = Blank(64, 48, ZelImage::kGray, 9);
  ZelImage area = box;
  zel::affine::Warp(source.View(), box.View(), turn, Outside::kZero, Sampler::kBox);
  zel::affine::Warp(source.View(), area.View(), turn, Outside::kZero, Sampler::kArea);
  ASSERT_TRUE(SamePicture(box, area));
  ASSERT_FALSE(SamePicture(box, Blank(64, 48, ZelImage::kGray, 9)));
}

// A warp into a 2000 x 1500 destination.
struct ThreadedSamplerRow {
  std::string name;
  InverseMap map;
  Sampler sampler;
  Size from;
  int colorMode;
  friend void PrintTo(const ThreadedSamplerRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<ThreadedSamplerRow> ThreadedSamplerRows() {
  const Size to{2000, 1500};
  const int gray = ZelImage::kGray;
  return {
      {"nearest, whole picture enlarged",
       zel::affine::FitMap(700, 500, to.width, to.height),
       Sampler::kNearest,
       {700, 500},
       gray},
      {"nearest, rotation, colour",
       InverseMap{0.8, -0.6, 500.3, 0.6, 0.8, -400.7},
       Sampler::kNearest,
       {1500, 1200},
       int(ZelImage::kColor)},
      {"area, whole picture reduced",
       zel::affine::FitMap(5000, 3600, to.width, to.height),
       Sampler::kArea,
       {5000, 3600},
       gray},
      {"area, a third off-centre",
       InverseMap{3.1, 0, -20.3, 0, 2.2, 7.9},
       Sampler::kArea,
       {5000, 3000},
       gray},
  };
}

using SamplersThreadedMatchSingleThreaded = testing::TestWithParam<ThreadedSamplerRow>;
INSTANTIATE_TEST_SUITE_P(Affine, SamplersThreadedMatchSingleThreaded,
                         testing::ValuesIn(ThreadedSamplerRows()), zel_test::RowName());

TEST_P(SamplersThreadedMatchSingleThreaded, Row) {
  const InverseMap& map = GetParam().map;
  const Sampler sampler = GetParam().sampler;
  const Size from = GetParam().from;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(from.width, from.height, colorMode, 43);
  ZelImage alone = Blank(2000, 1500, colorMode, 7);
  ZelImage shared = alone;
  {
    const ConcurrencyGuard one(1);
    zel::affine::Warp(source.View(), alone.View(), map, Outside::kKeep, sampler);
  }
  {
    const ConcurrencyGuard six(6);
    // Makes sure that the second run is split into bands. The final check, that the picture no
    // longer holds just its filler, rules out that both runs agree because neither wrote anything.
    ASSERT_GT(zel::affine::BandCount(2000, 1500), 1);
    zel::affine::Warp(source.View(), shared.View(), map, Outside::kKeep, sampler);
  }
  ASSERT_TRUE(SamePicture(alone, shared));
  ASSERT_FALSE(SamePicture(alone, Blank(2000, 1500, colorMode, 7)));
}

struct FaultRow {
  std::string name;
  Fault fault;
  friend void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }
};

using WarpRefusesBadInput = testing::TestWithParam<FaultRow>;
INSTANTIATE_TEST_SUITE_P(Affine, WarpRefusesBadInput,
                         testing::ValuesIn(std::vector<FaultRow>{
                             {"channels differ", Fault::kChannelsDiffer},
                             {"two channels", Fault::kTwoChannels},
                             {"views share pixels", Fault::kOverlap},
                             {"NaN in the map", Fault::kNaN},
                             {"infinity in the map", Fault::kInfinite},
                             {"empty source", Fault::kEmptySource},
                         }),
                         zel_test::RowName());

TEST_P(WarpRefusesBadInput, Row) {
  const Fault fault = GetParam().fault;
  // One buffer for both pictures: the source's rows, then the destination's.
  constexpr int kWidth = 16;
  constexpr int kRows = 12;
  // Leaves each picture room for 16 x 12 pixels of three channels, 576 bytes, although the plain
  // views use 192. The destination starts at byte 576 and can thus become a three-channel view
  // ending exactly at the buffer's end, so each fault is one of meaning and not a real overrun.
  std::vector<uint8_t> bytes(std::size_t{kWidth} * 3 * kRows * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 1);
  const std::vector<uint8_t> before = bytes;
  zel::ImageView source{bytes.data(), kWidth, kWidth, kRows, 1};
  zel::MutableImageView destination{bytes.data() + kWidth * 3 * kRows, kWidth, kWidth, kRows, 1};
  InverseMap map{0.5, 0, 0.25, 0, 0.5, 0.25};
  switch (fault) {
    case Fault::kChannelsDiffer:
      destination.channels = 3;
      destination.stride = kWidth * 3;
      break;
    case Fault::kTwoChannels:
      // Halving the width keeps each row at 16 bytes, so the stride stays right and the number of
      // channels is the one thing wrong.
      source.channels = destination.channels = 2;
      source.width = destination.width = kWidth / 2;
      break;
    case Fault::kOverlap:
      // Starts the destination at byte 176, on the source's last row, so that the views share a
      // single row of 16 bytes. A check that compares only the two start addresses would miss it.
      destination.data = bytes.data() + kWidth * (kRows - 1);
      break;
    case Fault::kNaN:
      map.YX = kNaN;
      break;
    case Fault::kInfinite:
      map.X0 = -kInf;
      break;
    case Fault::kEmptySource:
      source.width = 0;
      break;
  }
  for (const Sampler sampler : {Sampler::kBox, Sampler::kNearest, Sampler::kArea}) {
    // A refused warp must write nothing even with kZero, which might otherwise blacken the
    // destination before the fault is noticed. The whole buffer is compared, the source's half and
    // the unused bytes included.
    for (const Outside outside : {Outside::kKeep, Outside::kZero}) {
      zel::affine::Warp(source, destination, map, outside, sampler);
      ASSERT_TRUE(bytes == before) << "sampler " << int(sampler) << ", outside " << int(outside);
    }
  }
  // The same views, set right, are written.
  if (fault == Fault::kNaN) {
    map.YX = 0;
    zel::affine::Warp(source, destination, map, Outside::kZero, Sampler::kNearest);
    ASSERT_TRUE(bytes != before);
  }
}

struct ShapeRow {
  std::string name;
  Size size;
  int colorMode;
  friend void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<ShapeRow> FastKernelRows() {
  std::vector<ShapeRow> rows;
  for (const Size size :
       {Size{1, 1}, Size{2, 2}, Size{3, 5}, Size{5, 3}, Size{1, 17}, Size{17, 1}, Size{31, 7},
        Size{64, 33}, Size{67, 66}, Size{130, 40}, Size{301, 9}, Size{9001, 6}}) {
    for (const int colour : {0, 1}) {
      rows.push_back(
          {Format("%dx%d%s", size.width, size.height, colour ? " colour" : ""), size, colour});
    }
  }
  return rows;
}

// The vector kernels of the copies, halves, doublings and halvings give the
// tables' sums exactly, about any centre, beside the edges and on tiny pictures.
using FastKernelsMatchTablesBitForBit = testing::TestWithParam<ShapeRow>;
INSTANTIATE_TEST_SUITE_P(Affine, FastKernelsMatchTablesBitForBit,
                         testing::ValuesIn(FastKernelRows()), zel_test::RowName());

TEST_P(FastKernelsMatchTablesBitForBit, Row) {
  const int w = GetParam().size.width;
  const int h = GetParam().size.height;
  const int colorMode = GetParam().colorMode;
  const ZelImage source = Noise(w, h, colorMode, uint32_t(w * 131 + h));
  std::vector<InverseMap> maps;
  // Zoom by 2 and by 1/2 about these centres, as ZelAffine maps them.
  for (const ZelPoint c :
       {ZelPoint{0, 0}, ZelPoint{w / 2.0, 0}, ZelPoint{0, h / 2.0}, ZelPoint{w / 2.0, h / 2.0},
        ZelPoint{1, 3}, ZelPoint{w - 1.0, 2}, ZelPoint{-5, 0.5}}) {
    // A Zoom by 2 has the inverse scale 0.5 and the offset -c / 2, so that x maps to (x - c) / 2,
    // as in Reference::Position. The next line is the Zoom by 1/2, with scale 2 and offset -2c.
    maps.push_back({0.5, 0, -(c.X * 0.5), 0, 0.5, -(c.Y * 0.5)});
    maps.push_back({2, 0, -(c.X * 2), 0, 2, -(c.Y * 2)});
  }
  for (const auto& [dx, dy] : std::vector<std::pair<double, double>>{{12.5, -3},
                                                                     {0.5, 0.5},
                                                                     {-0.5, 2},
                                                                     {3, -0.5},
                                                                     {-7.5, -2.5},
                                                                     {0.5, 0},
                                                                     {0, 0.5},
                                                                     {-1.5, 1.5},
                                                                     {w - 0.5, 0}}) {
    maps.push_back({1, 0, dx, 0, 1, dy});
  }
  // Mixed axes: doubling along one, a half-pixel shift or a halving along the other.
  maps.push_back({0.5, 0, 0, 0, 1, 0.5});
  maps.push_back({1, 0, 0.5, 0, 0.5, 0});
  maps.push_back({0.5, 0, 0, 0, 2, 0});
  maps.push_back({2, 0, 1, 0, 1, 0.5});
  maps.push_back({2, 0, 0, 0, 1, 0});
  maps.push_back({2, 0, -3, 0, 1, 2});
  for (const Outside outside : {Outside::kKeep, Outside::kZero}) {
    for (const InverseMap& map : maps) {
      // Noise as the earlier picture makes kept pixels part of the comparison: a kernel that
      // writes one pixel too far changes a byte the reference set left alone. The result of the
      // tables is worked out once for a map and then compared with each vector set.
      const ZelImage before = Noise(w, h, colorMode, 7);
      const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, outside);
      for (const KernelSet* kernels : VectorKernels()) {
        const ZelImage actual = WarpWith(kernels, source, before, map, outside);
        ASSERT_EQ(FirstDifference(actual, expected), "")
            << "map " << map.XX << " " << map.X0 << " " << map.YY << " " << map.Y0 << ", kernels "
            << kernels->name << ", outside " << int(outside);
      }
    }
  }
  // A destination of another size: the source halved and doubled whole.
  for (const auto& [dw, dh, scale] : std::vector<std::tuple<int, int, double>>{
           {w / 2 + 1, h / 2 + 1, 2.0}, {2 * w, 2 * h, 0.5}}) {
    // The extra column in w / 2 + 1 keeps the size above 0 for a one-pixel source and goes past
    // the edge for an even one: with w = 64, column 32 maps to 64. In the doubled picture the last
    // column maps to w - 0.5, exactly on the edge, which counts as outside.
    const ZelImage before = Noise(dw, dh, colorMode, 8);
    const InverseMap map{scale, 0, 0, 0, scale, 0};
    const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, Outside::kZero);
    for (const KernelSet* kernels : VectorKernels()) {
      ASSERT_EQ(FirstDifference(WarpWith(kernels, source, before, map, Outside::kZero), expected),
                "")
          << "scale " << scale << ", kernels " << kernels->name;
    }
  }
}

// The table kernels (sums along y of samples or of sums along x, gathers of two
// taps or more) give the reference set's bytes: enlargements (two taps), shifts,
// reductions of two to five taps and of 21, flips, mixed axes, destinations of
// other sizes.
struct TableRow {
  std::string name;
  Size size;
  int colorMode;
  friend void PrintTo(const TableRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<TableRow> TableRows() {
  std::vector<TableRow> rows;
  for (const Size size :
       {Size{1, 1}, Size{3, 5}, Size{4, 4}, Size{17, 1}, Size{31, 7}, Size{67, 66}, Size{130, 40},
        Size{40, 130}, Size{301, 9}, Size{9001, 6}}) {
    for (const int colour : {0, 1}) {
      rows.push_back(
          {Format("%dx%d%s", size.width, size.height, colour ? " colour" : ""), size, colour});
    }
  }
  return rows;
}

using TableKernelsMatchReference = testing::TestWithParam<TableRow>;
INSTANTIATE_TEST_SUITE_P(Affine, TableKernelsMatchReference, testing::ValuesIn(TableRows()),
                         zel_test::RowName());

TEST_P(TableKernelsMatchReference, Row) {
  const TableRow& row = GetParam();
  const int w = row.size.width;
  const int h = row.size.height;
  const ZelImage source = Noise(w, h, row.colorMode, uint32_t(w * 977 + h));
  std::vector<const KernelSet*> kernels;
  int count = 0;
  const KernelSet* const* sets = zel::affine::KernelSets(count);
  for (int i = 0; i < count; ++i) {
    // Filters on the table member where VectorKernels filters on scale, because a set may offer
    // one kind of kernel without the other. As there, the sets the processor does not support are
    // left out.
    if (sets[i]->table != nullptr && zel::affine::IsSupported(*sets[i])) kernels.push_back(sets[i]);
  }
  struct Map {
    double xx, x0, yy, y0, dest;  // dest: the destination's size over the source's
  };
  // Many offsets are (scale - 1) / 2, which lines up the corners of the pictures and not the
  // centres of their first pixels: 0.5 gives -0.25, 2.5 gives 0.75 and 20 gives 9.5. A mirrored
  // axis starts near the far end instead, at w - 0.75 or w - 1.
  const std::vector<Map> maps{
      {0.5, -0.25, 0.5, -0.25, 2},  // doubling, centres kept
      {0.5, -0.25, 0.5, -0.25, 1},
      {1 / 1.7, 0.37, 1 / 1.3, -0.2, 1.5},
      {0.6, 0.1, 1, 0, 1.6},  // along x only: one tap along y
      {1, 0.3, 1, -0.3, 1},   // sub-pixel shift
      {1 / 0.3, 1.1667, 1 / 0.3, 1.1667, 0.3},
      {1.5, 0.25, 1.5, 0.25, 0.67},
      {2.5, 0.75, 1.9, 0.45, 0.45},
      {3.3, 1.0, 0.5, -0.25, 1},  // reduced along x, doubled along y
      {0.5, -0.25, 3.3, 1.0, 1},  // doubled along x, reduced along y
      {1.3, 0.2, 1, 0, 1},        // reduced along x only
      {1.3, 0.2, 20, 9.5, 0.05},  // 21 taps along y
      {-0.5, w - 0.75, 0.5, -0.25, 2},
      {-1 / 0.3, w - 1.0, 1 / 0.3, 1.1667, 0.3},
      {0.5, -20.25, 0.7, -3.0, 2},  // reaching outside
  };
  for (const Outside outside : {Outside::kKeep, Outside::kZero}) {
    for (const Map& m : maps) {
      // Rounds the scaled size and keeps at least one pixel: a height of 7 times 0.05 rounds to 0
      // and becomes 1, while 66 gives 3.
      const int dw = std::max(1, int(w * m.dest + 0.5));
      const int dh = std::max(1, int(h * m.dest + 0.5));
      const ZelImage before = Noise(dw, dh, row.colorMode, 9);
      const InverseMap map{m.xx, 0, m.x0, 0, m.yy, m.y0};
      const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, outside);
      for (const KernelSet* set : kernels) {
        ASSERT_EQ(FirstDifference(WarpWith(set, source, before, map, outside), expected), "")
            << "map " << map.XX << " " << map.X0 << " " << map.YY << " " << map.Y0 << ", kernels "
            << set->name << ", outside " << int(outside);
      }
    }
  }
}

struct LongAxisRow {
  std::string name;
  Size size;
  Call call;
  friend void PrintTo(const LongAxisRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<LongAxisRow> LongAxisRows() {
  std::vector<LongAxisRow> rows;
  // 2^17 is twice the length at which the tables are made in pieces, so the rows cross at least
  // one joint between pieces. The long axis is tried in both directions, as each has its own
  // tables.
  for (const Size size : {Size{1 << 17, 1}, Size{1, 1 << 17}, Size{3, 1 << 17}}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    rows.push_back({tag + " zoom 3", size, Call{Kind::kZoom, 3, 3, ZelPoint{}}});
    rows.push_back({tag + " zoom 0.3", size, Call{Kind::kZoom, 0.3, 0.3, ZelPoint{}}});
    rows.push_back({tag + " shift 0.3", size, Call{Kind::kShift, 0.3, -0.3, {}}});
  }
  return rows;
}

// Maps without a fast path along an axis of more than 2^16 pixels, whose tables
// are made a piece at a time, still give the documented sums.
using LongAxesMatchReference = testing::TestWithParam<LongAxisRow>;
INSTANTIATE_TEST_SUITE_P(Affine, LongAxesMatchReference, testing::ValuesIn(LongAxisRows()),
                         zel_test::RowName());

TEST_P(LongAxesMatchReference, Row) {
  const Size size = GetParam().size;
  const Call& call = GetParam().call;
  const ZelImage source = Noise(size.width, size.height, ZelImage::kGray, 9);
  const ZelImage before = Noise(size.width, size.height, ZelImage::kGray, 10);
  ZelImage actual = before;
  call.Apply(source, actual);
  const Difference d = Compare(actual, Reference(call).Expected(source, before), call);
  ASSERT_LE(d.max, 1);
  // Compared includes pixels outside the source and leaves out only the undecided ones, so this
  // fails if more than about half the picture was skipped and the tolerance above means little.
  ASSERT_GT(d.compared, size.width * size.height / 2);
}

struct SizeRow {
  std::string name;
  Size size;
  friend void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }
};

// Pictures one pixel wide or tall, their long rows split across threads, give
// the result of the tables made once on one thread.
using ExtremeShapesMatchTables = testing::TestWithParam<SizeRow>;
INSTANTIATE_TEST_SUITE_P(Affine, ExtremeShapesMatchTables,
                         testing::ValuesIn(std::vector<SizeRow>{
                             {"1 x 2^20", {1, 1 << 20}},
                             {"2^20 x 1", {1 << 20, 1}},
                             {"3 x 2^16", {3, 1 << 16}},
                             {"2^14 x 8", {1 << 14, 8}},
                         }),
                         zel_test::RowName());

TEST_P(ExtremeShapesMatchTables, Row) {
  const int w = GetParam().size.width;
  const int h = GetParam().size.height;
  const ZelImage source = Noise(w, h, ZelImage::kGray, 5);
  const bool wide = w > h;
  // The shifts along the long axis alone keep a one-pixel picture inside, where 12.5, -3 moves it
  // out and must give black. Over 2^20 pixels the rotation by 1e-5 degrees drifts by about 0.09
  // pixels at the ends and stays within the single row or column, while 0.01 degrees drifts by
  // about 91 and leaves it some 2900 pixels from the middle.
  const std::vector<Call> calls{
      {Kind::kZoom, 2, 2, ZelPoint{0, 0}},
      {Kind::kZoom, 0.5, 0.5, ZelPoint{0, 0}},
      {Kind::kZoom, 0.5, 0.5, ZelPoint{w / 2.0, h / 2.0}},
      {Kind::kShift, wide ? 12.5 : 0, wide ? 0 : 12.5, {}},
      {Kind::kShift, 12.5, -3, {}},
      // No fast path: tables, made for each piece of the row.
      {Kind::kShift, wide ? 0.3 : 0, wide ? 0 : 0.3, {}},
      // The general pass, which writes pieces of long rows and plans tall
      // pictures a few rows at a time.
      {Kind::kRotate, 1e-5, 0, ZelPoint{w / 2.0, h / 2.0}},
      {Kind::kRotate, 0.01, 0, ZelPoint{w / 2.0, h / 2.0}},
  };
  for (const Call& call : calls) {
    const ZelImage before = Noise(w, h, ZelImage::kGray, 6);
    ZelImage expected = before;
    {
      // The expected picture comes from the reference kernels on one thread. Both guards end with
      // the block, so the second run uses the kernels in normal use on four threads, and a
      // difference can come from either change.
      const KernelGuard reference(ReferenceKernels());
      const ConcurrencyGuard one(1);
      call.Apply(source, expected);
    }
    ZelImage actual = before;
    {
      const ConcurrencyGuard four(4);
      call.Apply(source, actual);
    }
    ASSERT_EQ(FirstDifference(actual, expected), "")
        << "kind " << int(call.kind) << " (" << call.a << ", " << call.b << ")";
  }
}

// The tests below limit the process's address space, which the address
// sanitizer's shadow memory does not survive and which only Linux offers here.
#if ZEL_TEST_ADDRESS_SANITIZER
#define ZEL_SKIP_ADDRESS_SPACE_LIMIT() \
  GTEST_SKIP() << "needs an address space limit, which does not mix with the address sanitizer"
#elif !defined(__linux__)
#define ZEL_SKIP_ADDRESS_SPACE_LIMIT() \
  GTEST_SKIP() << "needs an address space limit, set here on Linux only"
#else
// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test's
// body and not in a helper or lambda, where the test itself would carry on. The do and while make
// it one statement that takes a semicolon.
#define ZEL_SKIP_ADDRESS_SPACE_LIMIT()                            \
  do {                                                            \
    if (!AddressSpaceLimitHolds())                                \
      GTEST_SKIP() << "an address space limit does not hold here" \
                      " (qemu-user accepts and ignores one)";     \
  } while (false)
#endif

// A rotation into a destination of the right size needs next to no memory
// beyond the two pictures, whatever their shape, on any thread of the pool.
using RotationNeedsLittleMemory = testing::TestWithParam<SizeRow>;
INSTANTIATE_TEST_SUITE_P(Affine, RotationNeedsLittleMemory,
                         testing::ValuesIn(std::vector<SizeRow>{
                             {"1 x 2^25", {1, 1 << 25}},
                             {"2^25 x 1", {1 << 25, 1}},
                             {"4096 x 4096", {4096, 4096}},
                         }),
                         zel_test::RowName());

TEST_P(RotationNeedsLittleMemory, Row) {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  const int w = GetParam().size.width;
  const int h = GetParam().size.height;
  const ZelImage source = Noise(w, h, ZelImage::kGray, 31);
  const ZelPoint centre{w / 2.0, h / 2.0};
  const ConcurrencyGuard four(4);
  // Also starts the pool's threads before the limit.
  ZelImage expected = Blank(w, h, ZelImage::kGray);
  // Runs the same rotation without a limit to get the expected picture. It comes after the
  // concurrency is set to four, since threads started later would need address space for their
  // stacks under the limit.
  ZelAffine().Rotate(source, expected, 0.01, centre);
  ZelImage actual = Blank(w, h, ZelImage::kGray, 9);
  ZelAffine affine;
  {
    // 8 MiB is a quarter of the 2^25-pixel pictures and half of the 16 MiB of the square one, so a
    // working copy of the picture cannot fit. The destination and the ZelAffine object are made
    // before this and do not count against the headroom.
    const AddressSpaceLimit limit(int64_t{8} << 20);
    ASSERT_TRUE(limit.Set());
    affine.Rotate(source, actual, 0.01, centre);
  }
  ASSERT_EQ(LastError(affine), int32_t(ZelAffineError::kNone));
  ASSERT_EQ(FirstDifference(actual, expected), "");
#endif
}

struct OutOfMemoryRow {
  std::string name;
  Kind kind;
  bool sameImage;
  friend void PrintTo(const OutOfMemoryRow& row, std::ostream* os) { *os << row.name; }
};

// Without memory for the new picture, or for the copy of a source that is also
// the destination, a transform reports it and leaves the destination as it was.
using OutOfMemoryLeavesDestination = testing::TestWithParam<OutOfMemoryRow>;
INSTANTIATE_TEST_SUITE_P(Affine, OutOfMemoryLeavesDestination,
                         testing::ValuesIn(std::vector<OutOfMemoryRow>{
                             {"zoom into a new picture", Kind::kZoom, false},
                             {"shift into a new picture", Kind::kShift, false},
                             {"rotate into a new picture", Kind::kRotate, false},
                             {"rotate onto the source itself", Kind::kRotate, true},
                         }),
                         zel_test::RowName());

TEST_P(OutOfMemoryLeavesDestination, Row) {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  const bool sameImage = GetParam().sameImage;
  const Call call{GetParam().kind, 2, 2, ZelPoint{1000, 1000}};
  // Larger than malloc ever takes from its heap, so that nothing freed before
  // can hold it.
  const ZelImage source = Noise(8192, 8192, ZelImage::kGray, 32);
  ZelImage destination = sameImage ? source : Noise(64, 48, ZelImage::kColor, 33);
  destination.SetBitDepth(16);
  const ZelImage before = destination;
  // For the row that rotates onto the source itself, this refers to the destination, so the call
  // really gets one image twice. The copy it needs is then the allocation that fails.
  const ZelImage& from = sameImage ? destination : source;
  // One object serves both calls, which is why Call::Apply is not used: the error code has to be
  // read from the object that made the call, and the second call must be seen to clear it.
  ZelAffine affine;
  const auto apply = [&] {
    switch (call.kind) {
      case Kind::kZoom:
        affine.Zoom(from, destination, call.a, call.b, call.centre);
        break;
      case Kind::kShift:
        affine.Shift(from, destination, ZelVector{call.a, call.b});
        break;
      case Kind::kRotate:
        affine.Rotate(from, destination, 30, call.centre);
        break;
    }
  };
  {
    // The new picture or copy needs 8192 * 8192 bytes, 64 MiB, against 4 MiB of headroom. The
    // assertions on the result stand after the block, when memory is available again for their own
    // messages.
    const AddressSpaceLimit limit(int64_t{4} << 20);
    ASSERT_TRUE(limit.Set());
    apply();
  }
  ASSERT_EQ(LastError(affine), int32_t(ZelAffineError::kOutOfMemory));
  ASSERT_TRUE(SamePicture(destination, before));
  // The depth of 16 was set by hand, so a call that prepares the destination's format before it
  // has the memory would lose it. After the successful call it must be 8.
  ASSERT_EQ(destination.BitDepth(), 16);
  // With the memory back, the same call succeeds and clears the code.
  apply();
  ASSERT_EQ(LastError(affine), int32_t(ZelAffineError::kNone));
  ASSERT_EQ(destination.Width(), 8192);
  ASSERT_EQ(destination.BitDepth(), 8);
#endif
}

struct TightMemoryRow {
  std::string name;
  Call call;
  bool engine;  // Warp with the call's map, pixels outside zeroed
  Sampler sampler;
  friend void PrintTo(const TightMemoryRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<TightMemoryRow> TightMemoryRows() {
  // 65536 destination columns of 64 source pixels each: the sums of a row of
  // the source, 48 MB, are more than malloc takes from its heap.
  const Call reduce{Kind::kZoom, 1.0 / 64, 2.0 / 3, ZelPoint{0, 0}};
  const Call quarter{Kind::kShift, 0.25, -0.25, {}};
  // The reduction maps column x to 64x and row y to 1.5y, so it writes 65536 columns of three rows
  // and misses the rest of the picture. Zoom leaves that rest as it was and the engine rows zero
  // it, so a run that gives up late would be caught in either part.
  return {
      {"zoom", reduce, false, Sampler::kBox},
      {"zoom's map, outside zeroed", reduce, true, Sampler::kBox},
      {"zoom's map, area sampler", reduce, true, Sampler::kArea},
      {"shift by a quarter", quarter, false, Sampler::kBox},
      {"shift along x", Call{Kind::kShift, -3.3, 0, {}}, false, Sampler::kBox},
  };
}

// A zoom or shift into a destination of the source's size, at any limit on the
// memory, either writes the whole result or reports the lack and leaves every
// pixel as it was.
using TightMemoryWritesAllOrNothing = testing::TestWithParam<TightMemoryRow>;
INSTANTIATE_TEST_SUITE_P(Affine, TightMemoryWritesAllOrNothing,
                         testing::ValuesIn(TightMemoryRows()), zel_test::RowName());

TEST_P(TightMemoryWritesAllOrNothing, Row) {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  const Call& call = GetParam().call;
  const bool engine = GetParam().engine;
  const Sampler sampler = GetParam().sampler;
  const int w = 1 << 22;
  const ZelImage source = Noise(w, 4, ZelImage::kColor, 35);
  const ZelImage before = Noise(w, 4, ZelImage::kColor, 36);
  const ConcurrencyGuard four(4);
  // Returns false when memory ran out.
  const auto apply = [&](ZelImage& destination) {
    if (!engine) {
      ZelAffine affine;
      if (call.kind == Kind::kZoom) {
        affine.Zoom(source, destination, call.a, call.b, call.centre);
      } else {
        affine.Shift(source, destination, ZelVector{call.a, call.b});
      }
      return LastError(affine) == int32_t(ZelAffineError::kNone);
    }
    // Builds the inverse of a Zoom, x / a - centre / a, as ZelAffine would. It does not look at
    // the kind, so a row with engine set must hold a Zoom; a Shift's amounts would be taken for
    // factors.
    InverseMap map;
    map.XX = 1 / call.a;
    map.X0 = -call.centre.X / call.a;
    map.YY = 1 / call.b;
    map.Y0 = -call.centre.Y / call.b;
    return zel::affine::Warp(source.View(), destination.View(), map, Outside::kZero, sampler) ==
           zel::affine::WarpResult::kWritten;
  };
  // Also starts the pool's threads before the limits.
  ZelImage expected = before;
  ASSERT_TRUE(apply(expected));
  // The pictures take 48 MiB each, and the limits run from no headroom to well over that. Which of
  // them suffice is left open: at each one the test accepts success or failure and insists only
  // that the pixels agree with the answer given.
  for (const int megabytes : {0, 16, 24, 40, 128}) {
    // Copied before the limit is set, since the copy alone would need more than the smaller
    // headrooms allow. Starting from `before` each time also keeps one run's result from standing
    // in for the next one's.
    ZelImage destination = before;
    bool written = false;
    {
      const AddressSpaceLimit limit(int64_t{megabytes} << 20);
      ASSERT_TRUE(limit.Set());
      written = apply(destination);
    }
    ASSERT_TRUE(SamePicture(destination, written ? expected : before))
        << megabytes << " MB: " << (written ? "not the result" : "changed after running out")
        << ", at " << FirstDifference(destination, written ? expected : before);
  }
#endif
}

// The engine reports memory running out instead of throwing, and a pass that
// cannot get its working memory writes nothing.
TEST(Affine, WarpReportsOutOfMemory) {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  // Tables and sums larger than malloc ever takes from its heap.
  const ZelImage source = Noise(1 << 24, 2, ZelImage::kGray, 34);
  ZelImage destination = Blank(1 << 22, 1, ZelImage::kGray, 7);
  const ZelImage before = destination;
  const InverseMap map = zel::affine::FitMap(1 << 24, 2, 1 << 22, 1);
  // Starts as the opposite of what is expected, so the later check can pass only if Warp itself
  // returned kOutOfMemory.
  zel::affine::WarpResult result = zel::affine::WarpResult::kWritten;
  {
    const AddressSpaceLimit limit(int64_t{4} << 20);
    ASSERT_TRUE(limit.Set());
    result =
        zel::affine::Warp(source.View(), destination.View(), map, Outside::kZero, Sampler::kArea);
  }
  ASSERT_TRUE(result == zel::affine::WarpResult::kOutOfMemory);
  ASSERT_TRUE(SamePicture(destination, before));
  // The same call without the limit has to succeed and change the picture. This shows that the
  // earlier refusal came from the lack of memory and not from the views or the map, which reduces
  // 4 columns and 2 rows to one pixel.
  ASSERT_TRUE(zel::affine::Warp(source.View(), destination.View(), map, Outside::kZero,
                                Sampler::kArea) == zel::affine::WarpResult::kWritten);
  ASSERT_FALSE(SamePicture(destination, before));
#endif
}

}  // namespace
