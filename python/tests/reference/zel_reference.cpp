// zel-reference IN OUT OPERATION ARGS...: applies one transform of the C++ SDK
// to the raw picture IN and writes the result to OUT. A raw picture is three
// little-endian int32 (width, height, channels) followed by the rows, tightly
// packed. The operations take the arguments of their C++ calls:
//   resize W H INTERPOLATION | rotate ANGLE [W H] | warp XX XY X0 YX YY Y0 W H INTERPOLATION
//   zoom FX FY CX CY | shift X Y
// INTERPOLATION is 0 (linear), 1 (area) or 2 (nearest).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <zel/zel_image.h>
#include <zel/zel_transform.h>

namespace {

bool ReadRaw(const char* path, ZelImage& image) {
  std::ifstream in(path, std::ios::binary);
  int32_t header[3] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  zel::Result<ZelImage> blank =
      ZelImage::Blank(header[0], header[1], header[2] == 3 ? ZelImage::kColor : ZelImage::kGray);
  if (!blank) return false;
  image = std::move(*blank);
  for (int32_t y = 0; y < image.Height(); ++y) {
    if (!in.read(reinterpret_cast<char*>(image.Row(y)), image.Width() * image.Channels())) {
      return false;
    }
  }
  return true;
}

bool WriteRaw(const char* path, const ZelImage& image) {
  std::ofstream out(path, std::ios::binary);
  const int32_t header[3] = {image.Width(), image.Height(), image.Channels()};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  for (int32_t y = 0; y < image.Height(); ++y) {
    out.write(reinterpret_cast<const char*>(image.Row(y)), image.Width() * image.Channels());
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: zel-reference IN OUT OPERATION ARGS...\n";
    return 2;
  }
  ZelImage source = ZelImage::Empty();
  if (!ReadRaw(argv[1], source)) {
    std::cerr << "zel-reference: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string op = argv[3];
  const int n = argc - 4;
  const auto d = [&](int i) { return std::strtod(argv[4 + i], nullptr); };
  const auto i32 = [&](int i) {
    return static_cast<int32_t>(std::strtol(argv[4 + i], nullptr, 10));
  };
  const auto how = [&](int i) { return static_cast<zel::Interpolation>(i32(i)); };
  zel::Result<ZelImage> result =
      zel::Error{zel::ErrorCode::kInvalidArgument, "unknown operation", ""};
  if (op == "resize" && n == 3) {
    result = zel::Resize(source, i32(0), i32(1), how(2));
  } else if (op == "rotate" && n == 1) {
    result = zel::Rotate(source, d(0));
  } else if (op == "rotate" && n == 3) {
    result = zel::Rotate(source, d(0), i32(1), i32(2));
  } else if (op == "warp" && n == 9) {
    result =
        zel::Warp(source, zel::Affine{d(0), d(1), d(2), d(3), d(4), d(5)}, i32(6), i32(7), how(8));
  } else if (op == "zoom" && n == 4) {
    result = zel::Zoom(source, d(0), d(1), ZelPoint{d(2), d(3)});
  } else if (op == "shift" && n == 2) {
    result = zel::Shift(source, ZelVector{d(0), d(1)});
  }
  if (!result) {
    std::cerr << "zel-reference: " << result.error().Message() << "\n";
    return 1;
  }
  return WriteRaw(argv[2], *result) ? 0 : 1;
}
