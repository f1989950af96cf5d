// The general pass's kernel sets against the scalar reference, bit for bit:
// every set this processor runs, on random pictures and maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <zel/zel_affine_engine.h>
#include <zel_test/gtest_names.h>

#include "zel_kernels.h"

using namespace zel::affine;

namespace {

// Sets come back in the order KernelSets lists them, as pointers to its own objects. KernelSets
// fills count through the reference, so the call must come before the loop. The scalar set is kept
// like the others where supported.
std::vector<const KernelSet*> SupportedSets() {
  int count = 0;
  const KernelSet* const* sets = KernelSets(count);
  std::vector<const KernelSet*> supported;
  for (int i = 0; i < count; ++i) {
    if (IsSupported(*sets[i])) supported.push_back(sets[i]);
  }
  return supported;
}

// Takes the first listed set without looking at count, so it depends on that order.
// KernelSetsInUse::SetUp confirms the name before the tests rely on it.
const KernelSet& Scalar() {
  int count = 0;
  return *KernelSets(count)[0];
}

// Restores the default kernel choice when a test ends, also on failure.
struct KernelChoice {
  // Check leaves the last set it ran forced, so a test that calls it must hold a KernelChoice
  // first, or later tests inherit that set.
  ~KernelChoice() { ForceKernels(nullptr); }
};

// Pixels with a stride of their own, and a view of them, possibly bottom-up.
struct Picture {
  std::vector<uint8_t> bytes;
  // Points into bytes, so a copied Picture would still view the original's pixels.
  zel::MutableImageView view;

  // Each row, the last included, takes width * channels + padding bytes: 5 pixels of 3 channels
  // with padding 3 make a stride of 18. Padding gets random values too, so a kernel that takes it
  // for pixels is likely to show.
  Picture(int32_t width, int32_t height, int32_t channels, int32_t padding, bool bottom_up,
          std::mt19937& random)
      : bytes(static_cast<std::size_t>((int64_t{width} * channels + padding) * height)) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const std::ptrdiff_t stride = int64_t{width} * channels + padding;
    view = {bytes.data(), stride, width, height, channels};
    if (bottom_up) {
      // The view starts at the last row in memory and steps backwards. With 4 rows and a stride of
      // 10, data is at byte 30 and view row 3 is at byte 0.
      view.data = bytes.data() + (height - 1) * stride;
      view.stride = -stride;
    }
  }
};

// Takes destination points to source points and leaves (cx, cy) in place. Dividing by scale makes
// values above 1 enlarge; scale must not be zero. For 90 degrees about (70, 95), X0 is 165 and Y0
// is 25, so (70, 95) gives x = -95 + 165 = 70 and y = 70 + 25 = 95.
InverseMap Rotation(double degrees, double cx, double cy, double scale = 1.0) {
  const double r = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(r) / scale;
  const double s = std::sin(r) / scale;
  return {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy};
}

// Padding, in bytes, and bottom_up shape the source alone; Check makes every destination packed
// and top-down.
struct Case {
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t out_width;
  int32_t out_height;
  InverseMap map;
  Outside outside;
  int32_t padding;
  bool bottom_up;
};

// Runs the case with every supported set and compares with the scalar one.
void Check(const Case& c, uint32_t seed) {
  // One generator fills the source and then the destination's first contents, so the order of
  // these declarations is part of what a seed reproduces.
  std::mt19937 random(seed);
  const Picture source(c.width, c.height, c.channels, c.padding, c.bottom_up, random);
  const Picture before(c.out_width, c.out_height, c.channels, 0, false, random);
  // Each run starts from a fresh copy of the same random destination, so a byte that one set
  // writes and another leaves alone can show as a difference.
  const auto run = [&](const KernelSet& kernels) {
    ForceKernels(&kernels);
    std::vector<uint8_t> out = before.bytes;
    const zel::MutableImageView view{out.data(), int64_t{c.out_width} * c.channels, c.out_width,
                                     c.out_height, c.channels};
    Warp(source.view, view, c.map, c.outside);
    return out;
  };
  const std::vector<uint8_t> expected = run(Scalar());
  for (const KernelSet* kernels : SupportedSets()) {
    const std::vector<uint8_t> got = run(*kernels);
    // Both vectors are copies of before.bytes and so equally long, which this form of mismatch
    // needs: it does not bound the second range.
    const auto [at, _] = std::mismatch(got.begin(), got.end(), expected.begin());
    if (at != got.end()) {
      const auto index = at - got.begin();
      const int64_t row_bytes = int64_t{c.out_width} * c.channels;
      // Turns a byte index into a pixel: with 4 pixels of 3 channels a row is 12 bytes, and index
      // 31 gives x = 7 / 3 = 2, y = 2. Seventeen digits are enough to recover each double of the
      // map exactly. FAIL leaves Check at the first set that differs.
      FAIL() << kernels->name << " differs from scalar at (" << index % row_bytes / c.channels
             << ", " << index / row_bytes << "): " << int(*at) << " != " << int(expected[index])
             << "; source " << c.width << "x" << c.height << "x" << c.channels << ", map "
             << std::setprecision(17) << c.map.XX << " " << c.map.XY << " " << c.map.X0 << " / "
             << c.map.YX << " " << c.map.YY << " " << c.map.Y0 << ", seed " << seed;
    }
  }
}

}  // namespace

// Before any case: the scalar set comes first, and ZEL_KERNELS, where it names
// a set, picks the set passes use by default; a set the processor does not run
// skips the whole program.
class KernelSetsInUse : public testing::Environment {
 public:
  // A fatal failure or a skip here keeps GoogleTest from running any test. An unknown name in
  // ZEL_KERNELS fails, while a known set the processor lacks skips.
  void SetUp() override {
    std::string names;
    for (const KernelSet* kernels : SupportedSets()) {
      names += (names.empty() ? "" : ", ") + std::string(kernels->name);
    }
    std::cout << "kernel sets run here: " << names << "; active: " << ActiveKernels().name
              << std::endl;
    ASSERT_STREQ(Scalar().name, "reference");
    const char* const wanted = std::getenv("ZEL_KERNELS");
    // An empty variable counts as unset.
    if (wanted == nullptr || *wanted == '\0') return;
    const KernelSet* const named = FindKernels(wanted);
    ASSERT_NE(named, nullptr) << "ZEL_KERNELS names no kernel set";
    if (!IsSupported(*named)) GTEST_SKIP() << "the processor does not run that kernel set";
    // Must run before anything calls ForceKernels, since a forced set would hide the default
    // choice being checked.
    ASSERT_STREQ(ActiveKernels().name, wanted);
  }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it.
[[maybe_unused]] testing::Environment* const kKernelSetsInUse =
    testing::AddGlobalTestEnvironment(new KernelSetsInUse);

namespace {

// The angle is in degrees and (cx, cy) is the point the rotation leaves in place. A scale below 1
// reduces: 0.4 moves 2.5 source pixels for each destination pixel.
struct NamedMap {
  const char* name;
  int width;
  int height;
  int channels;
  double angle;
  double scale;
  double cx;
  double cy;
  bool keep;
  int padding;
  bool bottomUp;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamedMap.
void PrintTo(const NamedMap& row, std::ostream* out) { *out << row.name; }

}  // namespace

class NamedMaps : public testing::TestWithParam<NamedMap> {};

TEST_P(NamedMaps, SameAsScalar) {
  const NamedMap& row = GetParam();
  const KernelChoice restore;
  const Case c{row.width,
               row.height,
               row.channels,
               row.width,
               row.height,
               Rotation(row.angle, row.cx, row.cy, row.scale),
               row.keep ? Outside::kKeep : Outside::kZero,
               row.padding,
               row.bottomUp};
  // The seed depends on the size alone: 512 x 480 gives 512 * 7919 + 480 = 4055008. The two 123 x
  // 97 rows therefore start from the same random bytes.
  Check(c, static_cast<uint32_t>(row.width * 7919 + row.height));
}

// Named maps: rotations about the centre and near the quarter turns, odd and
// tiny sizes, maps reaching outside, both outside rules, strides.
INSTANTIATE_TEST_SUITE_P(
    AffineVariants, NamedMaps,
    testing::Values(
        NamedMap{"rotate 30 about the centre", 512, 480, 1, 30.0, 1.0, 256.0, 240.0, false, 0,
                 false},
        NamedMap{"rotate 30, odd width, kept", 301, 203, 1, 30.0, 1.0, 150.5, 101.5, true, 0,
                 false},
        NamedMap{"a hair off 0", 257, 131, 1, 1e-7, 1.0, 128.0, 65.0, false, 3, false},
        NamedMap{"a hair off 0, backwards", 257, 131, 1, -1e-7, 1.0, 10.0, 5.0, false, 0, false},
        NamedMap{"0.01 degree", 199, 77, 1, 0.01, 1.0, 99.0, 38.0, true, 0, false},
        NamedMap{"near 90", 140, 190, 1, 89.999, 1.0, 70.0, 95.0, false, 0, false},
        NamedMap{"past 90", 140, 190, 1, 90.001, 1.0, 70.0, 95.0, false, 5, true},
        NamedMap{"near 180", 123, 97, 1, 179.9999, 1.0, 61.5, 48.5, false, 0, false},
        NamedMap{"past 180", 123, 97, 1, 180.0001, 1.0, 61.5, 48.5, true, 0, true},
        NamedMap{"near -90", 97, 123, 1, -89.99, 1.0, 0.0, 0.0, false, 0, false},
        NamedMap{"45, enlarged", 64, 64, 1, 45.0, 3.0, 32.0, 32.0, false, 0, false},
        NamedMap{"60, reduced 2.5", 301, 257, 1, 60.0, 0.4, 150.0, 128.0, false, 0, false},
        NamedMap{"30, reduced 1.9", 301, 257, 1, 30.0, 0.53, 150.0, 128.0, true, 7, false},
        NamedMap{"reaching far outside", 80, 60, 1, 17.0, 1.0, -500.0, 900.0, false, 0, false},
        NamedMap{"1 x 1", 1, 1, 1, 30.0, 1.0, 0.0, 0.0, false, 0, false},
        NamedMap{"2 x 1", 2, 1, 1, 10.0, 0.5, 1.0, 0.0, false, 0, false},
        NamedMap{"1 x 5", 1, 5, 1, 3.0, 1.0, 0.0, 2.0, true, 0, false},
        NamedMap{"3 x 3", 3, 3, 1, 30.0, 0.25, 1.0, 1.0, false, 0, false},
        NamedMap{"17 x 16", 17, 16, 1, 5.0, 1.0, 8.0, 8.0, false, 1, true},
        NamedMap{"colour, rotate 30", 131, 99, 3, 30.0, 1.0, 65.0, 49.0, false, 1, false},
        NamedMap{"colour, 2 x 2", 2, 2, 3, 45.0, 0.2, 1.0, 1.0, true, 0, false}),
    zel_test::RowName());

// Random rotations, scales and shears of random pictures into destinations
// of other sizes.
TEST(AffineVariants, RandomMaps) {
  const KernelChoice restore;
  // The generator's sequence is fixed by the standard, but what the real distribution makes of it
  // is not, so standard libraries may try different cases.
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    // Truncation gives 1 to most, never an empty picture: a draw of 0.5 with most 90 gives 46.
    const auto size = [&](int most) { return 1 + static_cast<int32_t>(unit(random) * most); };
    // The remainders of i mix the features without drawing for them. Case 29 is a three-channel
    // shear with kKeep and padding 3, top-down.
    const bool big = i % 10 == 0;
    Case c{};
    c.width = size(big ? 400 : 90);
    c.height = size(big ? 300 : 70);
    c.channels = i % 5 == 4 ? 3 : 1;
    c.out_width = size(big ? 400 : 100);
    c.out_height = size(big ? 300 : 80);
    // Between about 0.22 and 4.48, spread evenly in the logarithm so that reductions and
    // enlargements are equally likely.
    const double scale = std::exp(unit(random) * 3 - 1.5);
    // Here scale goes straight into the inverse map, so above 1 it reduces, the opposite of its
    // effect through Rotation.
    if (i % 3 == 2) {
      // A shear, with a scale along each axis.
      c.map = {scale,
               unit(random) * 2 - 1,
               unit(random) * 20 - 10,
               unit(random) * 2 - 1,
               std::exp(unit(random) * 2 - 1),
               unit(random) * 20 - 10};
    } else {
      // The arguments draw in an order the language leaves open, so compilers may build different
      // maps from one seed. The failure message prints the map itself.
      c.map = Rotation(unit(random) * 720 - 360, unit(random) * c.width, unit(random) * c.height,
                       scale);
      c.map.X0 += unit(random) * 10 - 5;
      c.map.Y0 += unit(random) * 10 - 5;
    }
    c.outside = i % 2 ? Outside::kKeep : Outside::kZero;
    c.padding = i % 4 == 1 ? 3 : 0;
    c.bottom_up = i % 7 == 3;
    Check(c, static_cast<uint32_t>(i));
    // A fatal failure inside Check returns only from Check, so the loop has to stop here.
    if (HasFailure()) return;
  }
}

// The kernels straight on interior runs of every length up to a strip's,
// cut at anchors anywhere, at fractions about to carry into the next cell,
// close to the source's edges.
TEST(AffineVariants, InteriorRuns) {
  constexpr int32_t kSize = 96;
  std::mt19937 random(7);
  std::vector<uint8_t> source(kSize * kSize);
  for (uint8_t& b : source) b = static_cast<uint8_t>(random());
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<uint32_t> word;
  int tried = 0;
  for (int i = 0; i < 6000; ++i) {
    const double a = unit(random) * 2 * std::numbers::pi;
    const double scale = i % 4 ? 1.0 : std::exp(unit(random) * 1.4 - 0.7);
    // Short steps, so that long runs stay in the source.
    const double reach = i % 2 ? 1.0 : 0.25;
    // Positions and steps are fixed point with 32 fraction bits: a step of 0.25 becomes
    // 1073741824.
    const int64_t step_x = std::llrint(std::cos(a) * scale * reach * 4294967296.0);
    const int64_t step_y = std::llrint(std::sin(a) * scale * reach * 4294967296.0);
    const int32_t count = 1 + static_cast<int32_t>(word(random) % (i % 3 ? kAnchorEvery : kMaxRun));
    // From 1 to kAnchorEvery, but never past the run's end. When it equals count, the run has no
    // anchors.
    const int32_t to_anchor =
        std::min(count, 1 + static_cast<int32_t>(word(random) % kAnchorEvery));
    const auto low = [&] {
      const uint32_t r = word(random);
      // Now and then a fraction a hair below the next cell, or just past one.
      return i % 3 == 0 ? 0xffffffffu - r % 64 : i % 3 == 1 ? r % 64 : r;
    };
    // Runs that start or end by an edge, or anywhere.
    const auto start = [&](int64_t step) {
      // Places the last pixel by the far edge. For a step of 0.25 and 9 pixels the run advances 2
      // cells, so far is 94 - 2 = 92 and, with a small fraction, the last cell is 94, whose
      // neighbour 95 is the last in the source. Starts that leave the source are dropped below.
      const int64_t far = std::max<int64_t>(0, (kSize - 2) - ((step * (count - 1)) >> 32));
      const int64_t cell = i % 5 == 0 ? 0 : i % 5 == 1 ? far : word(random) % (kSize - 1);
      return cell << 32 | low();
    };
    const int64_t x = start(step_x);
    const int64_t y = start(step_y);
    // Each anchor a little off where the steps would have led.
    std::vector<int64_t> anchors;
    // Anchors are stored as x, y pairs, one for each piece after the first. The offset of -2048 to
    // 2047 units is under a millionth of a pixel, yet a kernel that keeps stepping instead of
    // reloading the anchor can give other bytes.
    for (int32_t at = to_anchor; at < count; at += kAnchorEvery) {
      anchors.push_back(x + step_x * at + static_cast<int32_t>(word(random) % 4096) - 2048);
      anchors.push_back(y + step_y * at + static_cast<int32_t>(word(random) % 4096) - 2048);
    }
    bool inside = true;
    for (int32_t k = 0; k < count; ++k) {
      // Replays the positions the run defines. Pixels before to_anchor count from x and y, and
      // later ones from their piece's anchor: with to_anchor 5, pixel 5 is piece 0, zero steps
      // from anchors[0] and anchors[1].
      const int32_t piece = k < to_anchor ? -1 : (k - to_anchor) / kAnchorEvery;
      const int32_t from = piece < 0 ? 0 : to_anchor + piece * kAnchorEvery;
      const int64_t px = (piece < 0 ? x : anchors[2 * piece]) + step_x * (k - from);
      const int64_t py = (piece < 0 ? y : anchors[2 * piece + 1]) + step_y * (k - from);
      const int64_t cx = px >> 32;
      const int64_t cy = py >> 32;
      // The next column and row must also lie in the source, hence the + 1. The shift rounds down,
      // so a position just below zero is cell -1 and is rejected.
      inside = inside && cx >= 0 && cx + 1 < kSize && cy >= 0 && cy + 1 < kSize;
    }
    if (!inside) continue;
    ++tried;
    LaneSteps lanes{};
    for (int32_t k = 0; k < kWideLanes; ++k) {
      // Splits k steps into a whole cell, rounded down, and a fraction that is never negative. A
      // step of -0.25 at k = 1 gives cell -1 and fraction bits 0xc0000000, that is -1 + 0.75. The
      // signed field holds those same bits.
      lanes.cell_x[k] = static_cast<int32_t>((step_x * k) >> 32);
      lanes.fraction_x[k] = static_cast<int32_t>(static_cast<uint32_t>(step_x * k));
      lanes.cell_y[k] = static_cast<int32_t>((step_y * k) >> 32);
      lanes.fraction_y[k] = static_cast<int32_t>(static_cast<uint32_t>(step_y * k));
    }
    const int32_t rows = WideRows(step_y);
    const bool wide = IsWide(kSize, kSize, kSize, step_x, step_y);
    // One byte past the run, which no kernel may write.
    std::vector<uint8_t> expected(count + 1, 0x5a);
    // The run holds bare pointers to expected, anchors and lanes, which must outlive the kernel
    // calls. The copies made below change only out, so each kernel gets identical input.
    const GrayRun reference{source.data(),
                            kSize,
                            x,
                            y,
                            step_x,
                            step_y,
                            count,
                            expected.data(),
                            to_anchor,
                            anchors.data(),
                            rows,
                            kSize - rows,
                            kSize - kWideColumns,
                            &lanes};
    Scalar().general.interior(&reference, 1);
    for (const KernelSet* kernels : SupportedSets()) {
      for (const GrayKernel kernel : {kernels->general.interior, kernels->general.wide}) {
        // The wide kernel runs only where IsWide accepts the source's size and the steps; the
        // interior one runs for every kept case.
        if (kernel == kernels->general.wide && !wide) continue;
        std::vector<uint8_t> got(count + 1, 0x5a);
        GrayRun run = reference;
        run.out = got.data();
        kernel(&run, 1);
        ASSERT_TRUE(got == expected) << kernels->name << " differs on the run " << i << " of "
                                     << count << " pixels, " << to_anchor << " to the anchor";
      }
    }
  }
  // Guards against the inside filter dropping so many cases that the test passes without comparing
  // much.
  EXPECT_GT(tried, 2000);
}

// LinearSpan against a scan of every x.
TEST(AffineVariants, LinearSpan) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const int32_t n = 1 + static_cast<int32_t>(random() % 300);
    // Slopes range over magnitudes from 0.0001 to 10000. Every fiftieth slope is zero, where the
    // span is the whole row or empty.
    const double magnitude = std::pow(10.0, unit(random) * 4);
    double a = i % 50 == 0 ? 0.0 : unit(random) * magnitude;
    double b = unit(random) * 400;
    double lo = unit(random) * 200;
    // Every ninth band has lo equal to hi and so holds nothing.
    double hi = i % 9 == 0 ? lo : lo + std::fabs(unit(random)) * 300;
    if (i % 2) {
      // Quarters and whole numbers: the band's edges fall on pixels exactly.
      a = std::round(a * 4) / 4;
      b = std::round(b);
      lo = std::round(lo);
      hi = std::round(hi);
    }
    Span expected{n, n};
    bool found = false;
    for (int32_t x = 0; x < n; ++x) {
      const double v = a * x + b;
      // The band includes lo and excludes hi. With a = 0.5, b = 0, lo = 1, hi = 3 and n = 10, x =
      // 2 gives 1 and is in, x = 6 gives 3 and is out, so the span is [2, 6). As a * x + b never
      // turns back, the matches are contiguous and the first and last describe them all.
      if (v >= lo && v < hi) {
        if (!found) expected.first = x;
        expected.end = x + 1;
        found = true;
      }
    }
    const Span got = LinearSpan(a, b, lo, hi, n);
    // An empty span may have any bounds, so only Empty() is asked of it.
    if (!found) {
      ASSERT_TRUE(got.Empty()) << "case " << i;
    } else if (got.first != expected.first || got.end != expected.end) {
      FAIL() << "case " << i << ": [" << got.first << ", " << got.end << ") != [" << expected.first
             << ", " << expected.end << ")";
    }
  }
}
