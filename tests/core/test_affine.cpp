#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <zel/zel_affine.h>
#include <zel/zel_affine_engine.h>
#include <zel/zel_thread_pool.h>
#include <zel_test/image_compare.h>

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
        const auto wx = Weights(sx, box_x, w);
        const auto wy = Weights(sy, box_y, h);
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
  // Each source pixel k is constant over [k - 0.5, k + 0.5); the box of `width`
  // centred on s averages them, the pixels beyond the ends repeating the edges.
  static std::vector<std::pair<int, double>> Weights(double s, double width, int size) {
    std::vector<std::pair<int, double>> weights;
    const double lo = s - width / 2;
    const double hi = s + width / 2;
    for (int k = int(std::floor(lo - 0.5)) + 1; k - 0.5 < hi; ++k) {
      const double overlap = std::min(hi, k + 0.5) - std::max(lo, k - 0.5);
      if (overlap > 0) weights.emplace_back(std::clamp(k, 0, size - 1), overlap / width);
    }
    return weights;
  }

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

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Expect)

class TestAffine : public QObject {
  Q_OBJECT

 private slots:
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
  void poolRunsEveryTaskOnce();
  void poolRethrowsAndNests();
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

void TestAffine::poolRunsEveryTaskOnce() {
  ZelThreadPool pool(4);
  std::vector<std::atomic<int>> calls(1000);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    pool.Run(int(calls.size()), [&](int i) {
      calls[i].fetch_add(1);
      // Long enough that the workers take a share.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  for (const auto& count : calls) QCOMPARE(count.load(), 20);
  QVERIFY(threads.size() > 1);
  QVERIFY(threads.size() <= 4);
  pool.SetConcurrency(1);
  std::set<std::thread::id> alone;
  pool.Run(50, [&](int) { alone.insert(std::this_thread::get_id()); });
  QCOMPARE(alone.size(), size_t(1));
  QVERIFY(*alone.begin() == std::this_thread::get_id());
}

void TestAffine::poolRethrowsAndNests() {
  ZelThreadPool pool(3);
  std::atomic<int> ran{0};
  bool thrown = false;
  try {
    pool.Run(100, [&](int i) {
      ++ran;
      if (i == 7) throw std::runtime_error("task 7");
    });
  } catch (const std::runtime_error& error) {
    thrown = QByteArray(error.what()) == "task 7";
  }
  QVERIFY(thrown);
  QVERIFY(ran.load() >= 1);
  // The pool still works, and a Run inside a task runs inline instead of waiting.
  std::atomic<int> inner{0};
  pool.Run(8, [&](int) { pool.Run(4, [&](int) { ++inner; }); });
  QCOMPARE(inner.load(), 32);
}

QTEST_APPLESS_MAIN(TestAffine)
#include "test_affine.moc"
