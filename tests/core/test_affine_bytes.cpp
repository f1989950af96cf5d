// The engine gives the same bytes on every processor and compiler it is built
// for: digests of its outputs for maps that take each sampler through rounding
// in floating point (positions, footprints, area sums), recorded on x86-64.
// A build that computes any of it otherwise (a fused multiply-add, excess
// precision) fails here, under Wine and qemu-aarch64 too.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include <zel/zel_affine_engine.h>
#include <zel_test/gtest_names.h>

namespace {

using zel::affine::InverseMap;
using zel::affine::Outside;
using zel::affine::Sampler;

struct DigestCase {
  const char* name;
  uint64_t digest;  // of the destination's bytes
  Sampler sampler;
  int32_t width;   // of the destination
  int32_t height;  // of the destination
  int32_t channels;
  InverseMap map;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

// A noisy picture, the same on every machine.
std::vector<uint8_t> Source(int32_t width, int32_t height, int32_t channels) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  uint32_t state = 1;
  for (uint8_t& pixel : pixels) {
    state = state * 1664525u + 1013904223u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return pixels;
}

// FNV-1a, 64 bits.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t digest = 14695981039346656037ull;
  for (const uint8_t byte : bytes) digest = (digest ^ byte) * 1099511628211ull;
  return digest;
}

constexpr int32_t kSourceWidth = 513;
constexpr int32_t kSourceHeight = 481;

class EngineBytes : public testing::TestWithParam<DigestCase> {};

TEST_P(EngineBytes, SameOnEveryProcessor) {
  const DigestCase& c = GetParam();
  const std::vector<uint8_t> source = Source(kSourceWidth, kSourceHeight, c.channels);
  std::vector<uint8_t> destination(static_cast<std::size_t>(c.width) * c.height * c.channels);
  const zel::ImageView from{source.data(), std::ptrdiff_t{kSourceWidth} * c.channels, kSourceWidth,
                            kSourceHeight, c.channels};
  const zel::MutableImageView to{destination.data(), std::ptrdiff_t{c.width} * c.channels, c.width,
                                 c.height, c.channels};
  ASSERT_EQ(zel::affine::Warp(from, to, c.map, Outside::kZero, c.sampler),
            zel::affine::WarpResult::kWritten);
  EXPECT_EQ(Digest(destination), c.digest) << std::hex << "digest 0x" << Digest(destination);
}

// The maps of the engine's inverse form: (XX, XY, X0, YX, YY, Y0).
const DigestCase kCases[] = {
    {"area 1.489 x 1.9357",
     0x6566799186b75690ull,
     Sampler::kArea,
     313,
     97,
     1,
     {1.489, 0, 14.94, 0, 1.9357, 5.22}},
    {"area 0.925 x 1.2025",
     0xb535ede039807f3dull,
     Sampler::kArea,
     221,
     55,
     1,
     {0.925, 0, 32.7, 0, 1.2025, 10.5}},
    {"area 0.706 x 0.9178",
     0x578bc7720559b852ull,
     Sampler::kArea,
     533,
     186,
     1,
     {0.706, 0, 79.32, 0, 0.9178, 24.36}},
    {"area 0.352 x 0.4576",
     0x29ea75be9c6983d4ull,
     Sampler::kArea,
     234,
     183,
     1,
     {0.352, 0, 119.28, 0, 0.4576, 36.24}},
    {"area 2.7 x 3.1, colour",
     0x55d683107c71b16bull,
     Sampler::kArea,
     180,
     150,
     3,
     {2.7, 0, 1.3, 0, 3.1, 0.9}},
    {"box 1.936 x 2.5168",
     0x70b720e477c62fc4ull,
     Sampler::kBox,
     265,
     190,
     1,
     {1.936, 0, 3.1, 0, 2.5168, 1.7}},
    {"box 0.37 x 0.41",
     0xf1a2cd1c6e983e94ull,
     Sampler::kBox,
     600,
     500,
     1,
     {0.37, 0, 7.3, 0, 0.41, 2.9}},
    {"nearest 1.759 x 2.2867",
     0xcab86e20318530aaull,
     Sampler::kNearest,
     290,
     210,
     1,
     {1.759, 0, 4.58, 0, 2.2867, 2.14}},
    {"rotate 318 x 2.002",
     0x261e8d53caede21bull,
     Sampler::kBox,
     485,
     158,
     1,
     {1.4887, 1.3386, -120.3, -1.3386, 1.4887, 250.7}},
    {"rotate 19 x 0.634, colour",
     0x1f82005f4698943cull,
     Sampler::kBox,
     550,
     226,
     3,
     {0.5995, -0.2064, 60.2, 0.2064, 0.5995, 20.4}},
};

INSTANTIATE_TEST_SUITE_P(AffineBytes, EngineBytes, testing::ValuesIn(kCases), zel_test::RowName{});

}  // namespace
