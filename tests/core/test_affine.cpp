#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_affine_engine.h>
#include <zel/zel_thread_pool.h>
#include <zel_test/image_compare.h>
#include <zel_test/sanitizers.h>

#include "../../core/zel_affine_paths.h"
#include "../../core/zel_kernels.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

enum class Kind { kZoom, kShift, kRotate };

// One call of ZelAffine: Zoom (a, b = factors), Shift (a, b = amount) or Rotate
// (a = angle), with the centre for Zoom and Rotate.
struct Call {
  Kind kind = Kind::kShift;
  double a = 0.0;
  double b = 0.0;
  ZelPoint centre;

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

ZelImage Blank(int width, int height, int colorMode, uint8_t value = 0) {
  ZelImage image;
  image.Reset(width, height, colorMode);
  image.Fill(value);
  return image;
}

// Deterministic noise in [0, top]: the hardest input for interpolation.
ZelImage Noise(int width, int height, int colorMode, uint32_t seed, int top = 255) {
  ZelImage image = Blank(width, height, colorMode);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t* p = image.Data(); p != image.Data() + image.ByteSize(); ++p) {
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
      image.Row(y)[x] = uint8_t(std::lround(128 + 100 * std::sin(x / 11.0) * std::cos(y / 13.0)));
    }
  }
  return image;
}

uint8_t At(const ZelImage& image, int x, int y, int c = 0) {
  return image.Row(y)[x * image.Channels() + c];
}

// Each source pixel k is constant over [k - 0.5, k + 0.5); the box of `width`
// centred on s averages them, the pixels beyond the ends repeating the edges.
std::vector<std::pair<int, double>> BoxWeights(double s, double width, int size) {
  std::vector<std::pair<int, double>> weights;
  const double lo = s - width / 2;
  const double hi = s + width / 2;
  for (int k = int(std::floor(lo - 0.5)) + 1; k - 0.5 < hi; ++k) {
    const double overlap = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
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
        cos_ = std::round(cos_);
        sin_ = std::round(sin_);
      }
    }
  }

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

  static bool Inside(double s, int size) { return s >= -0.5 && s < size - 0.5; }
  // Within rounding distance of the inside rule's edge, but not on it: either
  // answer is right. A position exactly on the edge is computed exactly, and the
  // half-open rule decides it.
  static bool Undecided(double s, int size) {
    const auto near = [](double d) { return d != 0 && std::fabs(d) < 1e-7; };
    return near(s + 0.5) || near(s - (size - 0.5));
  }

  // The expected destination, with `before` as the destination's earlier picture.
  ZelImage Expected(const ZelImage& source, const ZelImage& before) const {
    ZelImage out = before;
    const int w = source.Width();
    const int h = source.Height();
    const double box_x = call_.kind == Kind::kZoom ? std::max(1.0, 1.0 / std::fabs(call_.a)) : 1;
    const double box_y = call_.kind == Kind::kZoom ? std::max(1.0, 1.0 / std::fabs(call_.b)) : 1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sx = 0;
        double sy = 0;
        Position(x, y, sx, sy);
        uint8_t* q = out.Row(y) + x * out.Channels();
        if (!Inside(sx, w) || !Inside(sy, h)) {
          if (call_.kind != Kind::kZoom) std::fill(q, q + out.Channels(), 0);
          continue;
        }
        const auto wx = BoxWeights(sx, box_x, w);
        const auto wy = BoxWeights(sy, box_y, h);
        for (int c = 0; c < out.Channels(); ++c) {
          double v = 0;
          for (const auto& [j, vy] : wy) {
            for (const auto& [i, vx] : wx) v += vx * vy * At(source, i, j, c);
          }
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

struct Difference {
  int max = 0;
  double mean = 0;
  int compared = 0;
  int undecided = 0;
};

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
  const double sx = m.XX * x + (m.XY * y + m.X0);
  const double sy = m.YX * x + (m.YY * y + m.Y0);
  const int w = source.Width();
  const int h = source.Height();
  if (Reference::Undecided(sx, w) || Reference::Undecided(sy, h)) return std::nullopt;
  if (!Reference::Inside(sx, w) || !Reference::Inside(sy, h)) return std::nullopt;
  if (sampler == Sampler::kNearest) {
    return At(source, std::clamp(int(std::floor(sx + 0.5)), 0, w - 1),
              std::clamp(int(std::floor(sy + 0.5)), 0, h - 1), c);
  }
  // The area of the destination pixel's footprint, for axis-aligned maps.
  double v = 0;
  for (const auto& [j, vy] : BoxWeights(sy, std::fabs(m.YY), h)) {
    for (const auto& [i, vx] : BoxWeights(sx, std::fabs(m.XX), w))
      v += vx * vy * At(source, i, j, c);
  }
  return v;
}

// What can be wrong with the input of a warp.
enum class Fault { kChannelsDiffer, kTwoChannels, kOverlap, kNaN, kInfinite, kEmptySource };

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
    if (sets[i]->scale != nullptr && zel::affine::IsSupported(*sets[i])) kernels.push_back(sets[i]);
  }
  return kernels;
}

// Warps `source` into a copy of `before` with the given kernels.
ZelImage WarpWith(const KernelSet* kernels, const ZelImage& source, const ZelImage& before,
                  const InverseMap& map, Outside outside) {
  const KernelGuard guard(kernels);
  ZelImage out = before;
  zel::affine::Warp(source.View(), out.View(), map, outside);
  return out;
}

// The first byte where two pictures of the same size differ, as text; empty when none does.
QByteArray FirstDifference(const ZelImage& actual, const ZelImage& expected) {
  for (int y = 0; y < actual.Height(); ++y) {
    for (int64_t i = 0; i < int64_t{actual.Width()} * actual.Channels(); ++i) {
      if (actual.Row(y)[i] != expected.Row(y)[i]) {
        return QByteArray::number(qlonglong(i / actual.Channels())) + "," + QByteArray::number(y) +
               ": " + QByteArray::number(actual.Row(y)[i]) + " not " +
               QByteArray::number(expected.Row(y)[i]);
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
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    getrlimit(RLIMIT_AS, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = rlim_t(int64_t{pages} * sysconf(_SC_PAGESIZE) + headroom);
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
#endif

int32_t LastError(const ZelAffine& affine) {
  int32_t code = -1;
  affine.GetLastError(code);
  return code;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(InverseMap)
Q_DECLARE_METATYPE(Sampler)
Q_DECLARE_METATYPE(Outside)
Q_DECLARE_METATYPE(Fault)

class TestAffine : public QObject {
  Q_OBJECT

 private slots:
  // The suite runs at the kernel set ZEL_KERNELS names, and skips where the
  // processor does not run it.
  void initTestCase() {
    const QByteArray wanted = qgetenv("ZEL_KERNELS");
    qInfo("kernel set: %s", zel::affine::ActiveKernels().name);
    if (wanted.isEmpty()) return;
    const KernelSet* const named = zel::affine::FindKernels(wanted.constData());
    QVERIFY2(named != nullptr, "ZEL_KERNELS names no kernel set");
    if (!zel::affine::IsSupported(*named)) QSKIP("the processor does not run that kernel set");
    QCOMPARE(QByteArray(zel::affine::ActiveKernels().name), wanted);
  }
  void matchesReference_data();
  void matchesReference();
  void randomCallsOnSmallPicturesMatchReference();
  void zoomByTwoEnlargesTopLeftQuarter();
  void reduceTilesFrame_data();
  void reduceTilesFrame();
  void wholePixelShiftIsExactCopy_data();
  void wholePixelShiftIsExactCopy();
  void thereAndBackStaysClose_data();
  void thereAndBackStaysClose();
  void quarterTurnsAreExact_data();
  void quarterTurnsAreExact();
  void fourQuarterTurnsRestoreSquare();
  void rotationKeepsCentrePixel_data();
  void rotationKeepsCentrePixel();
  void invalidArgumentsChangeNothing_data();
  void invalidArgumentsChangeNothing();
  void hugeArgumentsGiveSaneResults_data();
  void hugeArgumentsGiveSaneResults();
  void destinationTakesSourceSizeAndFormat();
  void sameImageAsSourceAndDestination();
  void rangeZoomFillsImage();
  void threadedMatchesSingleThreaded_data();
  void threadedMatchesSingleThreaded();
  void areaSamplerMatchesReference_data();
  void areaSamplerMatchesReference();
  void nearestSamplerMatchesReference_data();
  void nearestSamplerMatchesReference();
  void samplersMatchReference_data();
  void samplersMatchReference();
  void mixedMapsInterpolateForArea();
  void samplersThreadedMatchSingleThreaded_data();
  void samplersThreadedMatchSingleThreaded();
  void warpRefusesBadInput_data();
  void warpRefusesBadInput();
  void fastKernelsMatchTablesBitForBit_data();
  void fastKernelsMatchTablesBitForBit();
  void tableKernelsMatchReference_data();
  void tableKernelsMatchReference();
  void longAxesMatchReference_data();
  void longAxesMatchReference();
  void extremeShapesMatchTables_data();
  void extremeShapesMatchTables();
  void rotationNeedsLittleMemory_data();
  void rotationNeedsLittleMemory();
  void outOfMemoryLeavesDestination_data();
  void outOfMemoryLeavesDestination();
  void tightMemoryWritesAllOrNothing_data();
  void tightMemoryWritesAllOrNothing();
  void warpReportsOutOfMemory();
};

void TestAffine::matchesReference_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("a");
  QTest::addColumn<double>("b");
  QTest::addColumn<double>("cx");
  QTest::addColumn<double>("cy");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("colorMode");
  const Kind z = Kind::kZoom;
  const Kind s = Kind::kShift;
  const Kind r = Kind::kRotate;
  QTest::newRow("zoom 2 about origin") << z << 2.0 << 2.0 << 0.0 << 0.0 << 512 << 480 << 0;
  QTest::newRow("zoom 1/2 about middle, odd")
      << z << 0.5 << 0.5 << 320.5 << 240.5 << 641 << 481 << 0;
  QTest::newRow("zoom 5.12 x 4.8") << z << 5.12 << 4.8 << 0.0 << 0.0 << 512 << 480 << 0;
  QTest::newRow("zoom 0.3 x 0.7") << z << 0.3 << 0.7 << 100.25 << 50.0 << 512 << 480 << 0;
  QTest::newRow("zoom 3 x 0.25") << z << 3.0 << 0.25 << -20.0 << 7.5 << 300 << 200 << 0;
  QTest::newRow("zoom -1.5 x 1 (mirror)") << z << -1.5 << 1.0 << 400.0 << 0.0 << 512 << 480 << 0;
  QTest::newRow("zoom 1 about (10.5, -3)") << z << 1.0 << 1.0 << 10.5 << -3.0 << 512 << 480 << 0;
  QTest::newRow("zoom 0.37 colour") << z << 0.37 << 0.37 << 31.0 << 17.0 << 257 << 129 << 1;
  QTest::newRow("zoom 2.5 x -0.8 colour") << z << 2.5 << -0.8 << 3.0 << 90.0 << 160 << 90 << 1;
  QTest::newRow("shift 12.5, -3") << s << 12.5 << -3.0 << 0.0 << 0.0 << 512 << 480 << 0;
  QTest::newRow("shift -7.25, 3.75") << s << -7.25 << 3.75 << 0.0 << 0.0 << 641 << 481 << 0;
  QTest::newRow("shift 0.5, 0.5") << s << 0.5 << 0.5 << 0.0 << 0.0 << 64 << 48 << 0;
  QTest::newRow("shift -0.5, -0.5") << s << -0.5 << -0.5 << 0.0 << 0.0 << 64 << 48 << 0;
  QTest::newRow("shift 100.1, 3 colour") << s << 100.1 << 3.0 << 0.0 << 0.0 << 300 << 200 << 1;
  QTest::newRow("rotate 30 about middle") << r << 30.0 << 0.0 << 256.0 << 240.0 << 512 << 480 << 0;
  QTest::newRow("rotate -45 about origin") << r << -45.0 << 0.0 << 0.0 << 0.0 << 512 << 480 << 0;
  QTest::newRow("rotate 123.4, odd") << r << 123.4 << 0.0 << 100.5 << 300.25 << 641 << 481 << 0;
  QTest::newRow("rotate 90 about half pixel")
      << r << 90.0 << 0.0 << 256.0 << 240.5 << 512 << 481 << 0;
  QTest::newRow("rotate 1e-9") << r << 1e-9 << 0.0 << 256.0 << 240.0 << 512 << 480 << 0;
  QTest::newRow("rotate 89.99") << r << 89.99 << 0.0 << 128.0 << 128.0 << 256 << 256 << 0;
  QTest::newRow("rotate 30 colour") << r << 30.0 << 0.0 << 150.0 << 100.0 << 300 << 200 << 1;
}

void TestAffine::matchesReference() {
  QFETCH(Kind, kind);
  QFETCH(double, a);
  QFETCH(double, b);
  QFETCH(double, cx);
  QFETCH(double, cy);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, colorMode);
  const Call call{kind, a, b, ZelPoint{cx, cy}};
  const ZelImage source = Noise(width, height, colorMode, 1);
  // A Zoom keeps what it does not write: start from another picture.
  const ZelImage before = Noise(width, height, colorMode, 2);
  ZelImage actual = before;
  call.Apply(source, actual);
  const ZelImage expected = Reference(call).Expected(source, before);
  const Difference d = Compare(actual, expected, call);
  qInfo("%s: max %d, mean %.4f over %d samples (%d undecided)", QTest::currentDataTag(), d.max,
        d.mean, d.compared, d.undecided);
  QVERIFY(d.max <= 1);
  QVERIFY(d.undecided <= width + height);
  QCOMPARE(actual.Width(), width);
  QCOMPARE(actual.ColorMode(), colorMode);
}

void TestAffine::randomCallsOnSmallPicturesMatchReference() {
  // Tiny pictures put most pixels near an edge, where the clamping, the inside
  // rule and the choice of pass are easiest to get wrong.
  uint32_t state = 2024;
  const auto next = [&](int n) {
    state = state * 1664525u + 1013904223u;
    return int((state >> 8) % uint32_t(n));
  };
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
      if (call.a == 0 || call.b == 0) continue;
    } else if (call.kind == Kind::kShift) {
      call.a = value(-width - 2, width + 2, (2 * width + 4) * steps);
      call.b = value(-height - 2, height + 2, (2 * height + 4) * steps);
    } else {
      call.a = next(2) ? 90.0 * (next(9) - 4) : value(-360, 360, 997);
    }
    const ZelImage source = Noise(width, height, colorMode, round);
    const ZelImage before = Noise(width, height, colorMode, round + 1000);
    ZelImage actual = before;
    call.Apply(source, actual);
    const ZelImage expected = Reference(call).Expected(source, before);
    const Difference d = Compare(actual, expected, call);
    if (d.max > 1) {
      QFAIL(qPrintable(QString("round %1: kind %2 (%3, %4) centre (%5, %6) on %7 x %8 colour %9")
                           .arg(round)
                           .arg(int(call.kind))
                           .arg(call.a)
                           .arg(call.b)
                           .arg(call.centre.X)
                           .arg(call.centre.Y)
                           .arg(width)
                           .arg(height)
                           .arg(colorMode)));
    }
  }
}

void TestAffine::zoomByTwoEnlargesTopLeftQuarter() {
  // Values up to 200, so that the sentinel 255 shows any pixel left unwritten.
  const ZelImage source = Noise(512, 480, ZelImage::kGray, 3, 200);
  ZelImage destination = Blank(512, 480, ZelImage::kGray, 255);
  ZelAffine().Zoom(source, destination, 2.0, 2.0, ZelPoint{0, 0});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 512; ++x) {
      QVERIFY(At(destination, x, y) != 255);
      if (x % 2 == 0 && y % 2 == 0) QCOMPARE(At(destination, x, y), At(source, x / 2, y / 2));
    }
  }
  // Between two source pixels: their mean, rounded up.
  QCOMPARE(int(At(destination, 11, 20)), (At(source, 5, 10) + At(source, 6, 10) + 1) / 2);
}

void TestAffine::reduceTilesFrame_data() {
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("colorMode");
  QTest::newRow("512 x 480") << 512 << 480 << 0;
  QTest::newRow("641 x 481") << 641 << 481 << 0;
  QTest::newRow("641 x 481 colour") << 641 << 481 << 1;
  QTest::newRow("3 x 1") << 3 << 1 << 0;
}

void TestAffine::reduceTilesFrame() {
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(width, height, colorMode, 4, 200);
  const double w = width / 2.0;
  const double h = height / 2.0;
  const ZelPoint centres[] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  // Where the passes meet: the first x with 2 (x - W/2) >= -0.5.
  const int split_x = int(std::ceil(w - 0.25));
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
        const bool mine = right == (pass % 2 == 1) && lower == (pass / 2 == 1);
        if ((At(alone, x, y) != 255) != mine) {
          QFAIL(qPrintable(QString("pass %1 at (%2, %3)").arg(pass).arg(x).arg(y)));
        }
      }
    }
    call.Apply(source, tiled);
    expected = Reference(call).Expected(source, expected);
  }
  QVERIFY(std::find(tiled.Data(), tiled.Data() + tiled.ByteSize(), 255) ==
          tiled.Data() + tiled.ByteSize());
  const Difference d = Compare(tiled, expected, Call{Kind::kZoom, 0.5, 0.5, {0, 0}});
  QVERIFY(d.max <= 1);
}

void TestAffine::wholePixelShiftIsExactCopy_data() {
  QTest::addColumn<double>("dx");
  QTest::addColumn<double>("dy");
  QTest::addColumn<int>("colorMode");
  QTest::newRow("0, 0") << 0.0 << 0.0 << 0;
  QTest::newRow("5, -7") << 5.0 << -7.0 << 0;
  QTest::newRow("-3, 2 colour") << -3.0 << 2.0 << 1;
  QTest::newRow("all out to the right") << 600.0 << 0.0 << 0;
  QTest::newRow("all out above") << 0.0 << -480.0 << 1;
  QTest::newRow("far beyond") << -1e300 << 1e300 << 0;
}

void TestAffine::wholePixelShiftIsExactCopy() {
  QFETCH(double, dx);
  QFETCH(double, dy);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(512, 480, colorMode, 5);
  ZelImage destination = Noise(512, 480, colorMode, 6);
  ZelAffine().Shift(source, destination, ZelVector{dx, dy});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 512; ++x) {
      const double sx = x + dx;
      const double sy = y + dy;
      const bool inside = sx >= 0 && sx < 512 && sy >= 0 && sy < 480;
      for (int c = 0; c < source.Channels(); ++c) {
        const int expected = inside ? At(source, int(sx), int(sy), c) : 0;
        if (At(destination, x, y, c) != expected) {
          QFAIL(qPrintable(QString("at (%1, %2)").arg(x).arg(y)));
        }
      }
    }
  }
  if (dx == 0 && dy == 0) QVERIFY(SamePicture(destination, source));
}

void TestAffine::thereAndBackStaysClose_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("a");
  QTest::addColumn<double>("b");
  QTest::newRow("shift 12.5, -3") << Kind::kShift << 12.5 << -3.0;
  QTest::newRow("shift 0.25, 0.75") << Kind::kShift << 0.25 << 0.75;
  QTest::newRow("zoom 2") << Kind::kZoom << 2.0 << 2.0;
  QTest::newRow("zoom 3 x 1.5") << Kind::kZoom << 3.0 << 1.5;
  QTest::newRow("rotate 30") << Kind::kRotate << 30.0 << 0.0;
}

void TestAffine::thereAndBackStaysClose() {
  QFETCH(Kind, kind);
  QFETCH(double, a);
  QFETCH(double, b);
  // Bilinear interpolation blurs a little each way; on this smooth picture that
  // stays within 2 levels, where a wrong offset or sense would cost dozens.
  const int tolerance = 2;
  const ZelImage source = Smooth(512, 480);
  ZelImage there;
  ZelImage back = Blank(512, 480, ZelImage::kGray);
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
  QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
}

void TestAffine::quarterTurnsAreExact_data() {
  QTest::addColumn<double>("angle");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("colorMode");
  for (const double angle : {90.0, 180.0, 270.0, 360.0, -90.0, 450.0, -720.0}) {
    QTest::addRow("%g, 512 x 480", angle) << angle << 512 << 480 << 0;
    QTest::addRow("%g, 641 x 481 colour", angle) << angle << 641 << 481 << 1;
  }
  QTest::newRow("90, 1 x 301") << 90.0 << 1 << 301 << 0;
}

void TestAffine::quarterTurnsAreExact() {
  QFETCH(double, angle);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(width, height, colorMode, 7);
  ZelImage destination = Noise(width, height, colorMode, 8);
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  ZelAffine().Rotate(source, destination, angle, ZelPoint{cx, cy});
  // Whole-number sine and cosine; W + H is even here, so every source position is
  // a whole pixel: the result is a transposition or a flip, nothing interpolated.
  const int turns = int(std::lround(std::fmod(std::fmod(angle, 360) + 360, 360) / 90));
  const int cosine[] = {1, 0, -1, 0};
  const int sine[] = {0, 1, 0, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double sx = cx + cosine[turns] * (x - cx) - sine[turns] * (y - cy);
      const double sy = cy + sine[turns] * (x - cx) + cosine[turns] * (y - cy);
      const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
      for (int c = 0; c < source.Channels(); ++c) {
        const int expected = inside ? At(source, int(sx), int(sy), c) : 0;
        if (At(destination, x, y, c) != expected) {
          QFAIL(qPrintable(QString("at (%1, %2)").arg(x).arg(y)));
        }
      }
    }
  }
}

void TestAffine::fourQuarterTurnsRestoreSquare() {
  // An odd square turned about its middle pixel loses nothing.
  const ZelImage source = Noise(255, 255, ZelImage::kColor, 9);
  ZelImage a = source;
  ZelImage b;
  ZelAffine affine;
  affine.Rotate(a, b, 90, ZelPoint{127, 127});
  QCOMPARE(At(b, 0, 0, 2), At(source, 254, 0, 2));  // the top-right corner turns to the top-left
  QCOMPARE(At(b, 254, 0, 1), At(source, 254, 254, 1));
  for (int i = 0; i < 3; ++i) {
    affine.Rotate(b, a, 90, ZelPoint{127, 127});
    std::swap(a, b);
  }
  QVERIFY(SamePicture(b, source));
}

void TestAffine::rotationKeepsCentrePixel_data() {
  QTest::addColumn<double>("angle");
  QTest::addColumn<int>("colorMode");
  QTest::newRow("30") << 30.0 << 0;
  QTest::newRow("-17.5") << -17.5 << 0;
  QTest::newRow("200 colour") << 200.0 << 1;
  QTest::newRow("1e-7") << 1e-7 << 0;
  QTest::newRow("1e6 + 0.3") << 1e6 + 0.3 << 1;
}

void TestAffine::rotationKeepsCentrePixel() {
  QFETCH(double, angle);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(512, 480, colorMode, 10);
  ZelImage destination;
  ZelAffine().Rotate(source, destination, angle, ZelPoint{256, 240});
  for (int c = 0; c < source.Channels(); ++c) {
    QCOMPARE(At(destination, 256, 240, c), At(source, 256, 240, c));
  }
  // Counter-clockwise on the screen: a pixel right of the centre moves up.
  ZelImage dot = Blank(512, 480, ZelImage::kGray);
  dot.Row(240)[356] = 255;
  ZelImage turned;
  ZelAffine().Rotate(dot, turned, 90, ZelPoint{256, 240});
  QCOMPARE(int(At(turned, 256, 140)), 255);
}

void TestAffine::invalidArgumentsChangeNothing_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("a");
  QTest::addColumn<double>("b");
  QTest::addColumn<double>("cx");
  const Kind z = Kind::kZoom;
  QTest::newRow("zoom NaN factor") << z << kNaN << 2.0 << 0.0;
  QTest::newRow("zoom infinite factor") << z << 2.0 << -kInf << 0.0;
  QTest::newRow("zoom zero x") << z << 0.0 << 2.0 << 0.0;
  QTest::newRow("zoom zero y") << z << 2.0 << -0.0 << 0.0;
  QTest::newRow("zoom reciprocal overflows") << z << 1e-320 << 1.0 << 0.0;
  QTest::newRow("zoom NaN centre") << z << 2.0 << 2.0 << kNaN;
  QTest::newRow("shift NaN") << Kind::kShift << kNaN << 0.0 << 0.0;
  QTest::newRow("shift infinite") << Kind::kShift << 1.0 << kInf << 0.0;
  QTest::newRow("rotate NaN") << Kind::kRotate << kNaN << 0.0 << 0.0;
  QTest::newRow("rotate infinite") << Kind::kRotate << -kInf << 0.0 << 0.0;
  QTest::newRow("rotate infinite centre") << Kind::kRotate << 30.0 << 0.0 << kInf;
}

void TestAffine::invalidArgumentsChangeNothing() {
  QFETCH(Kind, kind);
  QFETCH(double, a);
  QFETCH(double, b);
  QFETCH(double, cx);
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 11);
  // Another size and format, which a valid call would change.
  ZelImage destination = Noise(100, 50, ZelImage::kColor, 12);
  destination.SetBitDepth(32);
  const ZelImage before = destination;
  Call{kind, a, b, ZelPoint{cx, 0}}.Apply(source, destination);
  QVERIFY(SamePicture(destination, before));
}

void TestAffine::hugeArgumentsGiveSaneResults_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("a");
  QTest::addColumn<double>("b");
  QTest::addColumn<double>("cx");
  QTest::addColumn<double>("cy");
  QTest::addColumn<Expect>("expect");
  const double max = std::numeric_limits<double>::max();
  const Kind z = Kind::kZoom;
  const Kind s = Kind::kShift;
  const Kind r = Kind::kRotate;
  QTest::newRow("shift 1e300") << s << 1e300 << 0.0 << 0.0 << 0.0 << Expect::kBlack;
  QTest::newRow("shift -max, max") << s << -max << max << 0.0 << 0.0 << Expect::kBlack;
  QTest::newRow("shift 1e15 + 0.5") << s << 1e15 + 0.5 << 0.5 << 0.0 << 0.0 << Expect::kBlack;
  QTest::newRow("zoom 1e-300") << z << 1e-300 << 1e-300 << 0.0 << 0.0 << Expect::kOriginOnly;
  QTest::newRow("zoom 1e300") << z << 1e300 << 1e300 << 0.0 << 0.0 << Expect::kSourceOrigin;
  QTest::newRow("zoom 1/2 about 1e308") << z << 0.5 << 0.5 << 1e308 << 1e308 << Expect::kKept;
  QTest::newRow("zoom 2 about -max") << z << 2.0 << 2.0 << -max << 5.0 << Expect::kKept;
  QTest::newRow("rotate 1e300") << r << 1e300 << 0.0 << 32.0 << 24.0 << Expect::kReducedAngle;
  QTest::newRow("rotate -1e300") << r << -1e300 << 0.0 << 32.0 << 24.0 << Expect::kReducedAngle;
  QTest::newRow("rotate 30 about 1e308") << r << 30.0 << 0.0 << 1e308 << 1e308 << Expect::kBlack;
  QTest::newRow("rotate 180 about 1e308") << r << 180.0 << 0.0 << 1e308 << 0.0 << Expect::kBlack;
  QTest::newRow("rotate 120 about (max, -max)")
      << r << 120.0 << 0.0 << max << -max << Expect::kBlack;
}

// The main window passes whatever number a user types: no call may hang, read
// outside the source or leave a stale picture behind.
void TestAffine::hugeArgumentsGiveSaneResults() {
  QFETCH(Kind, kind);
  QFETCH(double, a);
  QFETCH(double, b);
  QFETCH(double, cx);
  QFETCH(double, cy);
  QFETCH(Expect, expect);
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 20);
  const ZelImage before = Noise(64, 48, ZelImage::kGray, 21);
  ZelImage destination = before;
  Call{kind, a, b, ZelPoint{cx, cy}}.Apply(source, destination);
  QCOMPARE(destination.Width(), 64);
  QCOMPARE(destination.Height(), 48);
  ZelImage expected = before;
  switch (expect) {
    case Expect::kBlack:
      expected.Fill(0);
      break;
    case Expect::kKept:
      break;
    case Expect::kOriginOnly:
      expected.Row(0)[0] = At(destination, 0, 0);
      break;
    case Expect::kSourceOrigin:
      expected.Fill(At(source, 0, 0));
      break;
    case Expect::kReducedAngle:
      Call{kind, std::fmod(a, 360.0), 0.0, ZelPoint{cx, cy}}.Apply(source, expected);
      break;
  }
  QVERIFY(SamePicture(destination, expected));
}

void TestAffine::destinationTakesSourceSizeAndFormat() {
  const ZelImage gray = Noise(64, 48, ZelImage::kGray, 13);
  ZelImage destination = Noise(100, 50, ZelImage::kColor, 14);
  ZelAffine affine;
  affine.Shift(gray, destination, ZelVector{0, 0});
  QVERIFY(SamePicture(destination, gray));
  QCOMPARE(destination.BitDepth(), 8);

  // A Zoom into a reshaped destination leaves black what it does not write.
  const ZelImage colour = Noise(30, 20, ZelImage::kColor, 15);
  affine.Zoom(colour, destination, 0.5, 0.5, ZelPoint{0, 0});
  QCOMPARE(destination.Width(), 30);
  QCOMPARE(destination.Height(), 20);
  QCOMPARE(destination.ColorMode(), int(ZelImage::kColor));
  QCOMPARE(destination.BitDepth(), 24);
  const Call call{Kind::kZoom, 0.5, 0.5, {0, 0}};
  const ZelImage expected = Reference(call).Expected(colour, Blank(30, 20, ZelImage::kColor));
  QVERIFY(Compare(destination, expected, call).max <= 1);
  for (int c = 0; c < 3; ++c) QCOMPARE(int(At(destination, 29, 19, c)), 0);
}

void TestAffine::sameImageAsSourceAndDestination() {
  const ZelImage original = Noise(200, 100, ZelImage::kGray, 16);
  for (const Call& call : {Call{Kind::kZoom, 0.5, 0.5, {100, 0}}, Call{Kind::kShift, 3.5, -2, {}},
                           Call{Kind::kRotate, 30, 0, {100, 50}}}) {
    ZelImage expected = original;
    call.Apply(original, expected);
    ZelImage image = original;
    call.Apply(image, image);
    QVERIFY(SamePicture(image, expected));
  }
}

void TestAffine::rangeZoomFillsImage() {
  // As the range zoom calls it: Shift by the range's start, then Zoom by the
  // image's size over the range's.
  const ZelImage source = Noise(512, 480, ZelImage::kGray, 17);
  ZelImage working = source;
  ZelImage scratch;
  ZelAffine affine;
  affine.Shift(working, scratch, ZelVector{100, 100});
  affine.Zoom(scratch, working, 512 / 100.0, 480 / 100.0, ZelPoint{0, 0});
  // Every pixel comes from the range (100..200, 100..200) of the source.
  const Call range{Kind::kZoom, 5.12, 4.8, {-100 * 5.12, -100 * 4.8}};
  ZelImage expected = Reference(range).Expected(source, Blank(512, 480, ZelImage::kGray));
  const Difference d = Compare(working, expected, range);
  QVERIFY(d.max <= 1);
  QCOMPARE(At(working, 0, 0), At(source, 100, 100));
  QCOMPARE(At(working, 256, 240), At(source, 150, 150));
}

void TestAffine::threadedMatchesSingleThreaded_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<double>("a");
  QTest::addColumn<double>("b");
  QTest::addColumn<double>("cx");
  QTest::addColumn<double>("cy");
  QTest::addColumn<int>("colorMode");
  for (const int colour : {0, 1}) {
    const char* tag = colour ? " colour" : "";
    QTest::addRow("zoom 2%s", tag) << Kind::kZoom << 2.0 << 2.0 << 0.0 << 0.0 << colour;
    QTest::addRow("zoom 1/2 last pass%s", tag)
        << Kind::kZoom << 0.5 << 0.5 << 1000.0 << 750.0 << colour;
    QTest::addRow("zoom 5.12 x 4.8%s", tag) << Kind::kZoom << 5.12 << 4.8 << 0.0 << 0.0 << colour;
    QTest::addRow("shift 12.5, -3%s", tag) << Kind::kShift << 12.5 << -3.0 << 0.0 << 0.0 << colour;
    QTest::addRow("shift 100, 100%s", tag)
        << Kind::kShift << 100.0 << 100.0 << 0.0 << 0.0 << colour;
    QTest::addRow("rotate 30%s", tag) << Kind::kRotate << 30.0 << 0.0 << 1000.0 << 750.0 << colour;
    QTest::addRow("rotate 270%s", tag)
        << Kind::kRotate << 270.0 << 0.0 << 1000.0 << 750.0 << colour;
  }
}

void TestAffine::threadedMatchesSingleThreaded() {
  QFETCH(Kind, kind);
  QFETCH(double, a);
  QFETCH(double, b);
  QFETCH(double, cx);
  QFETCH(double, cy);
  QFETCH(int, colorMode);
  const Call call{kind, a, b, ZelPoint{cx, cy}};
  const ZelImage source = Noise(2000, 1500, colorMode, 18);
  ZelImage alone = Noise(2000, 1500, colorMode, 19);
  ZelImage shared = alone;
  {
    const ConcurrencyGuard one(1);
    QCOMPARE(zel::affine::BandCount(2000, 1500), 1);
    call.Apply(source, alone);
  }
  {
    const ConcurrencyGuard six(6);
    QVERIFY(zel::affine::BandCount(2000, 1500) > 1);
    QCOMPARE(zel::affine::BandCount(512, 480), 1);
    call.Apply(source, shared);
  }
  QVERIFY(SamePicture(alone, shared));
}

void TestAffine::areaSamplerMatchesReference_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::addColumn<int>("channels");
  QTest::newRow("gray, 7x5 to 3x2") << QSize(7, 5) << QSize(3, 2) << 1;
  QTest::newRow("colour, 100x37 to 33x12") << QSize(100, 37) << QSize(33, 12) << 3;
  QTest::newRow("gray, same size") << QSize(16, 9) << QSize(16, 9) << 1;
  QTest::newRow("colour, one row") << QSize(9, 1) << QSize(4, 1) << 3;
  QTest::newRow("gray, to one pixel") << QSize(31, 17) << QSize(1, 1) << 1;
  QTest::newRow("gray, 1000x3 to 7x2") << QSize(1000, 3) << QSize(7, 2) << 1;
}

void TestAffine::areaSamplerMatchesReference() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  QFETCH(int, channels);
  // Source rows padded past their pixels, to catch stride mistakes.
  const int src_stride = from.width() * channels + 5;
  std::vector<uint8_t> padded(static_cast<std::size_t>(src_stride) * from.height(), 0xEE);
  std::vector<uint8_t> packed;
  for (int y = 0; y < from.height(); ++y) {
    for (int i = 0; i < from.width() * channels; ++i) {
      const uint8_t v = uint8_t((i * 73 + y * 151) ^ (i * y));
      padded[static_cast<std::size_t>(y) * src_stride + i] = v;
      packed.push_back(v);
    }
  }
  const int dst_stride = to.width() * channels + 3;
  std::vector<uint8_t> out(static_cast<std::size_t>(dst_stride) * to.height(), 0);
  zel::affine::Warp({padded.data(), src_stride, from.width(), from.height(), channels},
                    {out.data(), dst_stride, to.width(), to.height(), channels},
                    zel::affine::FitMap(from.width(), from.height(), to.width(), to.height()),
                    Outside::kZero, Sampler::kArea);
  const std::vector<double> expected =
      AreaReference(packed, from.width(), from.height(), channels, to.width(), to.height());
  for (int y = 0; y < to.height(); ++y) {
    for (int i = 0; i < to.width() * channels; ++i) {
      const double want = expected[static_cast<std::size_t>(y) * to.width() * channels + i];
      const int got = out[static_cast<std::size_t>(y) * dst_stride + i];
      QVERIFY2(std::abs(got - want) <= 0.51,
               qPrintable(QString("at %1,%2: %3, want %4").arg(i).arg(y).arg(got).arg(want)));
    }
  }
}

void TestAffine::nearestSamplerMatchesReference_data() {
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::addColumn<int>("channels");
  QTest::addColumn<QSize>("beyond");  // destination pixels past `to` that the map leaves
  for (const int channels : {1, 3}) {
    const char* tag = channels == 3 ? ", colour" : "";
    QTest::addRow("3x2 to 7x5%s", tag) << QSize(3, 2) << QSize(7, 5) << channels << QSize(0, 0);
    QTest::addRow("5x4 same size%s", tag) << QSize(5, 4) << QSize(5, 4) << channels << QSize(0, 0);
    // Row 6 of 13 has its centre on the boundary of source rows 2 and 3.
    QTest::addRow("9x6 to 4x13%s", tag) << QSize(9, 6) << QSize(4, 13) << channels << QSize(0, 0);
    // Column 3 of 7 and row 7 of 9 have their centres on boundaries too, where
    // the map's rounding falls just short of them: on the whole destination,
    // and on a larger one that the map does not fit.
    QTest::addRow("6x6 to 7x9%s", tag) << QSize(6, 6) << QSize(7, 9) << channels << QSize(0, 0);
    QTest::addRow("6x6 to 7x9 of 9x10%s", tag)
        << QSize(6, 6) << QSize(7, 9) << channels << QSize(2, 1);
  }
}

void TestAffine::nearestSamplerMatchesReference() {
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  QFETCH(int, channels);
  QFETCH(QSize, beyond);
  const QSize whole = to + beyond;
  const int src_stride = from.width() * channels + 1;
  std::vector<uint8_t> src(static_cast<std::size_t>(src_stride) * from.height());
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 29 + 7);
  const int dst_stride = whole.width() * channels + 2;
  constexpr uint8_t kBefore = 0xC3;
  std::vector<uint8_t> out(static_cast<std::size_t>(dst_stride) * whole.height(), kBefore);
  zel::affine::Warp({src.data(), src_stride, from.width(), from.height(), channels},
                    {out.data(), dst_stride, whole.width(), whole.height(), channels},
                    zel::affine::FitMap(from.width(), from.height(), to.width(), to.height()),
                    Outside::kKeep, Sampler::kNearest);
  for (int y = 0; y < whole.height(); ++y) {
    const int sy = int(std::floor((y + 0.5) * from.height() / to.height()));
    for (int x = 0; x < whole.width(); ++x) {
      const int sx = int(std::floor((x + 0.5) * from.width() / to.width()));
      for (int c = 0; c < channels; ++c) {
        const uint8_t got = out[static_cast<std::size_t>(y) * dst_stride + x * channels + c];
        if (x >= to.width() || y >= to.height()) {
          QCOMPARE(got, kBefore);
        } else {
          QCOMPARE(got, src[static_cast<std::size_t>(sy) * src_stride + sx * channels + c]);
        }
      }
    }
  }
}

void TestAffine::samplersMatchReference_data() {
  QTest::addColumn<InverseMap>("map");
  QTest::addColumn<Sampler>("sampler");
  QTest::addColumn<Outside>("outside");
  QTest::addColumn<QSize>("from");
  QTest::addColumn<QSize>("to");
  QTest::addColumn<int>("colorMode");
  const double c = std::cos(0.5);
  const double s = std::sin(0.5);
  const InverseMap turn{c, -s, 20 - c * 20 + s * 15, s, c, 15 - s * 20 - c * 15};
  const int gray = ZelImage::kGray;
  const int colour = ZelImage::kColor;
  const Sampler nearest = Sampler::kNearest;
  const Sampler area = Sampler::kArea;
  QTest::newRow("nearest, rotation")
      << turn << nearest << Outside::kZero << QSize(40, 30) << QSize(40, 30) << gray;
  QTest::newRow("nearest, rotation kept, colour")
      << turn << nearest << Outside::kKeep << QSize(40, 30) << QSize(45, 33) << colour;
  QTest::newRow("nearest, enlarged off-centre, kept")
      << InverseMap{0.4, 0, -3.31, 0, 0.4, 2.17} << nearest << Outside::kKeep << QSize(20, 16)
      << QSize(40, 30) << gray;
  QTest::newRow("nearest, reduced and flipped, colour")
      << InverseMap{-2.7, 0, 50.23, 0, 2.7, 0.31} << nearest << Outside::kZero << QSize(60, 40)
      << QSize(25, 20) << colour;
  QTest::newRow("area, a third, past the edges, kept")
      << InverseMap{3, 0, -1.21, 0, 3, -0.73} << area << Outside::kKeep << QSize(40, 30)
      << QSize(16, 12) << gray;
  QTest::newRow("area, 7/3 flipped, colour")
      << InverseMap{-7 / 3.0, 0, 60.17, 0, 7 / 3.0, 0.43} << area << Outside::kZero << QSize(70, 50)
      << QSize(30, 21) << colour;
  QTest::newRow("area, enlarged 2.5") << InverseMap{0.4, 0, 0.13, 0, 0.4, -0.21} << area
                                      << Outside::kZero << QSize(12, 10) << QSize(30, 25) << gray;
  QTest::newRow("area, reduced across, enlarged down")
      << InverseMap{2.5, 0, 0.77, 0, 0.5, -0.19} << area << Outside::kKeep << QSize(50, 10)
      << QSize(22, 23) << gray;
}

void TestAffine::samplersMatchReference() {
  QFETCH(InverseMap, map);
  QFETCH(Sampler, sampler);
  QFETCH(Outside, outside);
  QFETCH(QSize, from);
  QFETCH(QSize, to);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(from.width(), from.height(), colorMode, 31);
  constexpr uint8_t kBefore = 0x5A;
  ZelImage destination = Blank(to.width(), to.height(), colorMode, kBefore);
  zel::affine::Warp(source.View(), destination.View(), map, outside, sampler);
  int written = 0;
  for (int y = 0; y < to.height(); ++y) {
    for (int x = 0; x < to.width(); ++x) {
      for (int c = 0; c < source.Channels(); ++c) {
        const std::optional<double> want = Sampled(source, map, sampler, x, y, c);
        const int got = At(destination, x, y, c);
        if (!want) {
          // Outside, or on its edge where either answer is right.
          const int kept = outside == Outside::kKeep ? kBefore : 0;
          if (!Reference::Undecided(map.XX * x + (map.XY * y + map.X0), from.width()) &&
              !Reference::Undecided(map.YX * x + (map.YY * y + map.Y0), from.height())) {
            QCOMPARE(got, kept);
          }
          continue;
        }
        ++written;
        QVERIFY2(std::abs(got - *want) <= (sampler == Sampler::kNearest ? 0.0 : 0.51),
                 qPrintable(
                     QString("at %1,%2,%3: %4, want %5").arg(x).arg(y).arg(c).arg(got).arg(*want)));
      }
    }
  }
  // Some pixels reach the source and some do not.
  QVERIFY(written > 0);
  QVERIFY(written < to.width() * to.height() * source.Channels());
}

void TestAffine::mixedMapsInterpolateForArea() {
  const ZelImage source = Noise(64, 48, ZelImage::kGray, 41);
  const InverseMap turn{0.8, -0.6, 10.3, 0.6, 0.8, -12.7};
  ZelImage box = Blank(64, 48, ZelImage::kGray, 9);
  ZelImage area = box;
  zel::affine::Warp(source.View(), box.View(), turn, Outside::kZero, Sampler::kBox);
  zel::affine::Warp(source.View(), area.View(), turn, Outside::kZero, Sampler::kArea);
  QVERIFY(SamePicture(box, area));
  QVERIFY(!SamePicture(box, Blank(64, 48, ZelImage::kGray, 9)));
}

void TestAffine::samplersThreadedMatchSingleThreaded_data() {
  QTest::addColumn<InverseMap>("map");
  QTest::addColumn<Sampler>("sampler");
  QTest::addColumn<QSize>("from");
  QTest::addColumn<int>("colorMode");
  const QSize to(2000, 1500);
  const int gray = ZelImage::kGray;
  QTest::newRow("nearest, whole picture enlarged")
      << zel::affine::FitMap(700, 500, to.width(), to.height()) << Sampler::kNearest
      << QSize(700, 500) << gray;
  QTest::newRow("nearest, rotation, colour")
      << InverseMap{0.8, -0.6, 500.3, 0.6, 0.8, -400.7} << Sampler::kNearest << QSize(1500, 1200)
      << int(ZelImage::kColor);
  QTest::newRow("area, whole picture reduced")
      << zel::affine::FitMap(5000, 3600, to.width(), to.height()) << Sampler::kArea
      << QSize(5000, 3600) << gray;
  QTest::newRow("area, a third off-centre")
      << InverseMap{3.1, 0, -20.3, 0, 2.2, 7.9} << Sampler::kArea << QSize(5000, 3000) << gray;
}

void TestAffine::samplersThreadedMatchSingleThreaded() {
  QFETCH(InverseMap, map);
  QFETCH(Sampler, sampler);
  QFETCH(QSize, from);
  QFETCH(int, colorMode);
  const ZelImage source = Noise(from.width(), from.height(), colorMode, 43);
  ZelImage alone = Blank(2000, 1500, colorMode, 7);
  ZelImage shared = alone;
  {
    const ConcurrencyGuard one(1);
    zel::affine::Warp(source.View(), alone.View(), map, Outside::kKeep, sampler);
  }
  {
    const ConcurrencyGuard six(6);
    QVERIFY(zel::affine::BandCount(2000, 1500) > 1);
    zel::affine::Warp(source.View(), shared.View(), map, Outside::kKeep, sampler);
  }
  QVERIFY(SamePicture(alone, shared));
  QVERIFY(!SamePicture(alone, Blank(2000, 1500, colorMode, 7)));
}

void TestAffine::warpRefusesBadInput_data() {
  QTest::addColumn<Fault>("fault");
  QTest::newRow("channels differ") << Fault::kChannelsDiffer;
  QTest::newRow("two channels") << Fault::kTwoChannels;
  QTest::newRow("views share pixels") << Fault::kOverlap;
  QTest::newRow("NaN in the map") << Fault::kNaN;
  QTest::newRow("infinity in the map") << Fault::kInfinite;
  QTest::newRow("empty source") << Fault::kEmptySource;
}

void TestAffine::warpRefusesBadInput() {
  QFETCH(Fault, fault);
  // One buffer for both pictures: the source's rows, then the destination's.
  constexpr int kWidth = 16;
  constexpr int kRows = 12;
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
      source.channels = destination.channels = 2;
      source.width = destination.width = kWidth / 2;
      break;
    case Fault::kOverlap:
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
    for (const Outside outside : {Outside::kKeep, Outside::kZero}) {
      zel::affine::Warp(source, destination, map, outside, sampler);
      QVERIFY(bytes == before);
    }
  }
  // The same views, set right, are written.
  if (fault == Fault::kNaN) {
    map.YX = 0;
    zel::affine::Warp(source, destination, map, Outside::kZero, Sampler::kNearest);
    QVERIFY(bytes != before);
  }
}

void TestAffine::fastKernelsMatchTablesBitForBit_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("colorMode");
  for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(3, 5), QSize(5, 3), QSize(1, 17),
                           QSize(17, 1), QSize(31, 7), QSize(64, 33), QSize(67, 66), QSize(130, 40),
                           QSize(301, 9), QSize(9001, 6)}) {
    for (const int colour : {0, 1}) {
      QTest::addRow("%dx%d%s", size.width(), size.height(), colour ? " colour" : "")
          << size << colour;
    }
  }
}

// The vector kernels of the copies, halves, doublings and halvings give the
// tables' sums exactly, about any centre, beside the edges and on tiny pictures.
void TestAffine::fastKernelsMatchTablesBitForBit() {
  QFETCH(QSize, size);
  QFETCH(int, colorMode);
  const int w = size.width();
  const int h = size.height();
  const ZelImage source = Noise(w, h, colorMode, uint32_t(w * 131 + h));
  std::vector<InverseMap> maps;
  // Zoom by 2 and by 1/2 about these centres, as ZelAffine maps them.
  for (const ZelPoint c :
       {ZelPoint{0, 0}, ZelPoint{w / 2.0, 0}, ZelPoint{0, h / 2.0}, ZelPoint{w / 2.0, h / 2.0},
        ZelPoint{1, 3}, ZelPoint{w - 1.0, 2}, ZelPoint{-5, 0.5}}) {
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
      const ZelImage before = Noise(w, h, colorMode, 7);
      const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, outside);
      for (const KernelSet* kernels : VectorKernels()) {
        const ZelImage actual = WarpWith(kernels, source, before, map, outside);
        const QByteArray where = FirstDifference(actual, expected);
        if (!where.isEmpty()) {
          qWarning("map %g %g %g %g, kernels %s, outside %d", map.XX, map.X0, map.YY, map.Y0,
                   kernels->name, int(outside));
        }
        QCOMPARE(where, QByteArray());
      }
    }
  }
  // A destination of another size: the source halved and doubled whole.
  for (const auto& [dw, dh, scale] : std::vector<std::tuple<int, int, double>>{
           {w / 2 + 1, h / 2 + 1, 2.0}, {2 * w, 2 * h, 0.5}}) {
    const ZelImage before = Noise(dw, dh, colorMode, 8);
    const InverseMap map{scale, 0, 0, 0, scale, 0};
    const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, Outside::kZero);
    for (const KernelSet* kernels : VectorKernels()) {
      QCOMPARE(FirstDifference(WarpWith(kernels, source, before, map, Outside::kZero), expected),
               QByteArray());
    }
  }
}

void TestAffine::tableKernelsMatchReference_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("colorMode");
  for (const QSize size :
       {QSize(1, 1), QSize(3, 5), QSize(4, 4), QSize(17, 1), QSize(31, 7), QSize(67, 66),
        QSize(130, 40), QSize(40, 130), QSize(301, 9), QSize(9001, 6)}) {
    for (const int colour : {0, 1}) {
      QTest::addRow("%dx%d%s", size.width(), size.height(), colour ? " colour" : "")
          << size << colour;
    }
  }
}

// The table kernels (sums along y of samples or of sums along x, gathers of two
// taps or more) give the reference set's bytes: enlargements (two taps), shifts,
// reductions of two to five taps, flips, mixed axes, destinations of other sizes.
void TestAffine::tableKernelsMatchReference() {
  QFETCH(QSize, size);
  QFETCH(int, colorMode);
  const int w = size.width();
  const int h = size.height();
  const ZelImage source = Noise(w, h, colorMode, uint32_t(w * 977 + h));
  std::vector<const KernelSet*> kernels;
  int count = 0;
  const KernelSet* const* sets = zel::affine::KernelSets(count);
  for (int i = 0; i < count; ++i) {
    if (sets[i]->table != nullptr && zel::affine::IsSupported(*sets[i])) kernels.push_back(sets[i]);
  }
  struct Map {
    double xx, x0, yy, y0, dest;  // dest: the destination's size over the source's
  };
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
      const int dw = std::max(1, int(w * m.dest + 0.5));
      const int dh = std::max(1, int(h * m.dest + 0.5));
      const ZelImage before = Noise(dw, dh, colorMode, 9);
      const InverseMap map{m.xx, 0, m.x0, 0, m.yy, m.y0};
      const ZelImage expected = WarpWith(ReferenceKernels(), source, before, map, outside);
      for (const KernelSet* set : kernels) {
        const QByteArray where =
            FirstDifference(WarpWith(set, source, before, map, outside), expected);
        if (!where.isEmpty()) {
          qWarning("map %g %g %g %g, kernels %s, outside %d", map.XX, map.X0, map.YY, map.Y0,
                   set->name, int(outside));
        }
        QCOMPARE(where, QByteArray());
      }
    }
  }
}

void TestAffine::longAxesMatchReference_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<Call>("call");
  for (const QSize size : {QSize(1 << 17, 1), QSize(1, 1 << 17), QSize(3, 1 << 17)}) {
    const QByteArray tag =
        QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
    QTest::addRow("%s zoom 3", tag.data()) << size << Call{Kind::kZoom, 3, 3, ZelPoint{}};
    QTest::addRow("%s zoom 0.3", tag.data()) << size << Call{Kind::kZoom, 0.3, 0.3, ZelPoint{}};
    QTest::addRow("%s shift 0.3", tag.data()) << size << Call{Kind::kShift, 0.3, -0.3, {}};
  }
}

// Maps without a fast path along an axis of more than 2^16 pixels, whose tables
// are made a piece at a time, still give the documented sums.
void TestAffine::longAxesMatchReference() {
  QFETCH(QSize, size);
  QFETCH(Call, call);
  const ZelImage source = Noise(size.width(), size.height(), ZelImage::kGray, 9);
  const ZelImage before = Noise(size.width(), size.height(), ZelImage::kGray, 10);
  ZelImage actual = before;
  call.Apply(source, actual);
  const Difference d = Compare(actual, Reference(call).Expected(source, before), call);
  QVERIFY2(d.max <= 1, qPrintable(QString::number(d.max)));
  QVERIFY(d.compared > size.width() * size.height() / 2);
}

void TestAffine::extremeShapesMatchTables_data() {
  QTest::addColumn<QSize>("size");
  QTest::addRow("1 x 2^20") << QSize(1, 1 << 20);
  QTest::addRow("2^20 x 1") << QSize(1 << 20, 1);
  QTest::addRow("3 x 2^16") << QSize(3, 1 << 16);
  QTest::addRow("2^14 x 8") << QSize(1 << 14, 8);
}

// Pictures one pixel wide or tall, their long rows split across threads, give
// the result of the tables made once on one thread.
void TestAffine::extremeShapesMatchTables() {
  QFETCH(QSize, size);
  const int w = size.width();
  const int h = size.height();
  const ZelImage source = Noise(w, h, ZelImage::kGray, 5);
  const bool wide = w > h;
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
      const KernelGuard reference(ReferenceKernels());
      const ConcurrencyGuard one(1);
      call.Apply(source, expected);
    }
    ZelImage actual = before;
    {
      const ConcurrencyGuard four(4);
      call.Apply(source, actual);
    }
    QCOMPARE(FirstDifference(actual, expected), QByteArray());
  }
}

#if ZEL_TEST_ADDRESS_SANITIZER || !defined(__linux__)
#define ZEL_SKIP_ADDRESS_SPACE_LIMIT() \
  QSKIP("needs an address space limit, which does not mix with the address sanitizer")
#else
#define ZEL_SKIP_ADDRESS_SPACE_LIMIT()
#endif

void TestAffine::rotationNeedsLittleMemory_data() {
  QTest::addColumn<QSize>("size");
  QTest::addRow("1 x 2^25") << QSize(1, 1 << 25);
  QTest::addRow("2^25 x 1") << QSize(1 << 25, 1);
  QTest::addRow("4096 x 4096") << QSize(4096, 4096);
}

// A rotation into a destination of the right size needs next to no memory
// beyond the two pictures, whatever their shape, on any thread of the pool.
void TestAffine::rotationNeedsLittleMemory() {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  QFETCH(QSize, size);
  const int w = size.width();
  const int h = size.height();
  const ZelImage source = Noise(w, h, ZelImage::kGray, 31);
  const ZelPoint centre{w / 2.0, h / 2.0};
  const ConcurrencyGuard four(4);
  // Also starts the pool's threads before the limit.
  ZelImage expected = Blank(w, h, ZelImage::kGray);
  ZelAffine().Rotate(source, expected, 0.01, centre);
  ZelImage actual = Blank(w, h, ZelImage::kGray, 9);
  ZelAffine affine;
  {
    const AddressSpaceLimit limit(int64_t{8} << 20);
    QVERIFY(limit.Set());
    affine.Rotate(source, actual, 0.01, centre);
  }
  QCOMPARE(LastError(affine), int32_t(ZelAffineError::kNone));
  QCOMPARE(FirstDifference(actual, expected), QByteArray());
#endif
}

void TestAffine::outOfMemoryLeavesDestination_data() {
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<bool>("sameImage");
  QTest::newRow("zoom into a new picture") << Kind::kZoom << false;
  QTest::newRow("shift into a new picture") << Kind::kShift << false;
  QTest::newRow("rotate into a new picture") << Kind::kRotate << false;
  QTest::newRow("rotate onto the source itself") << Kind::kRotate << true;
}

// Without memory for the new picture, or for the copy of a source that is also
// the destination, a transform reports it and leaves the destination as it was.
void TestAffine::outOfMemoryLeavesDestination() {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  QFETCH(Kind, kind);
  QFETCH(bool, sameImage);
  const Call call{kind, 2, 2, ZelPoint{1000, 1000}};
  // Larger than malloc ever takes from its heap, so that nothing freed before
  // can hold it.
  const ZelImage source = Noise(8192, 8192, ZelImage::kGray, 32);
  ZelImage destination = sameImage ? source : Noise(64, 48, ZelImage::kColor, 33);
  destination.SetBitDepth(16);
  const ZelImage before = destination;
  const ZelImage& from = sameImage ? destination : source;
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
    const AddressSpaceLimit limit(int64_t{4} << 20);
    QVERIFY(limit.Set());
    apply();
  }
  QCOMPARE(LastError(affine), int32_t(ZelAffineError::kOutOfMemory));
  QVERIFY(SamePicture(destination, before));
  QCOMPARE(destination.BitDepth(), 16);
  // With the memory back, the same call succeeds and clears the code.
  apply();
  QCOMPARE(LastError(affine), int32_t(ZelAffineError::kNone));
  QCOMPARE(destination.Width(), 8192);
  QCOMPARE(destination.BitDepth(), 8);
#endif
}

void TestAffine::tightMemoryWritesAllOrNothing_data() {
  QTest::addColumn<Call>("call");
  QTest::addColumn<bool>("engine");  // Warp with the call's map, pixels outside zeroed
  QTest::addColumn<Sampler>("sampler");
  // 65536 destination columns of 64 source pixels each: the sums of a row of
  // the source, 48 MB, are more than malloc takes from its heap.
  const Call reduce{Kind::kZoom, 1.0 / 64, 2.0 / 3, ZelPoint{0, 0}};
  QTest::newRow("zoom") << reduce << false << Sampler::kBox;
  QTest::newRow("zoom's map, outside zeroed") << reduce << true << Sampler::kBox;
  QTest::newRow("zoom's map, area sampler") << reduce << true << Sampler::kArea;
  const Call quarter{Kind::kShift, 0.25, -0.25, {}};
  QTest::newRow("shift by a quarter") << quarter << false << Sampler::kBox;
  QTest::newRow("shift along x") << Call{Kind::kShift, -3.3, 0, {}} << false << Sampler::kBox;
}

// A zoom or shift into a destination of the source's size, at any limit on the
// memory, either writes the whole result or reports the lack and leaves every
// pixel as it was.
void TestAffine::tightMemoryWritesAllOrNothing() {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  QFETCH(Call, call);
  QFETCH(bool, engine);
  QFETCH(Sampler, sampler);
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
  QVERIFY(apply(expected));
  for (const int megabytes : {0, 16, 24, 40, 128}) {
    ZelImage destination = before;
    bool written = false;
    {
      const AddressSpaceLimit limit(int64_t{megabytes} << 20);
      QVERIFY(limit.Set());
      written = apply(destination);
    }
    const QByteArray at = QByteArray::number(megabytes) + " MB: ";
    QVERIFY2(SamePicture(destination, written ? expected : before),
             at + (written ? "not the result" : "changed after running out") + ", at " +
                 FirstDifference(destination, written ? expected : before));
  }
#endif
}

// The engine reports memory running out instead of throwing, and a pass that
// cannot get its working memory writes nothing.
void TestAffine::warpReportsOutOfMemory() {
  ZEL_SKIP_ADDRESS_SPACE_LIMIT();
#if defined(__linux__)
  // Tables and sums larger than malloc ever takes from its heap.
  const ZelImage source = Noise(1 << 24, 2, ZelImage::kGray, 34);
  ZelImage destination = Blank(1 << 22, 1, ZelImage::kGray, 7);
  const ZelImage before = destination;
  const InverseMap map = zel::affine::FitMap(1 << 24, 2, 1 << 22, 1);
  zel::affine::WarpResult result = zel::affine::WarpResult::kWritten;
  {
    const AddressSpaceLimit limit(int64_t{4} << 20);
    QVERIFY(limit.Set());
    result =
        zel::affine::Warp(source.View(), destination.View(), map, Outside::kZero, Sampler::kArea);
  }
  QVERIFY(result == zel::affine::WarpResult::kOutOfMemory);
  QVERIFY(SamePicture(destination, before));
  QVERIFY(zel::affine::Warp(source.View(), destination.View(), map, Outside::kZero,
                            Sampler::kArea) == zel::affine::WarpResult::kWritten);
  QVERIFY(!SamePicture(destination, before));
#endif
}

QTEST_APPLESS_MAIN(TestAffine)
#include "test_affine.moc"
