// zel-rotate-zoom: reads a picture, turns it about its centre, enlarges it and
// writes it in the format its name's extension names.
//   zel-rotate-zoom IN OUT [DEGREES [FACTOR]]      (30 degrees, factor 2 by default)
#include <cstdlib>
#include <iostream>
#include <string>

#include <zel/zel_formats.h>
#include <zel/zel_transform.h>

namespace {

int Fail(const zel::Error& error) {
  std::cerr << "zel-rotate-zoom: " << error.Message() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: zel-rotate-zoom IN OUT [DEGREES [FACTOR]]\n";
    return 2;
  }
  const double degrees = argc > 3 ? std::atof(argv[3]) : 30.0;
  const double factor = argc > 4 ? std::atof(argv[4]) : 2.0;

  const zel::Result<ZelImage> picture = zel::Read(argv[1]);  // BMP, PNG, TIFF or JPEG
  if (!picture) return Fail(picture.error());

  const zel::Result<ZelImage> turned = zel::Rotate(*picture, degrees);
  if (!turned) return Fail(turned.error());

  const auto width = static_cast<int32_t>(turned->Width() * factor);
  const auto height = static_cast<int32_t>(turned->Height() * factor);
  const zel::Result<ZelImage> zoomed = zel::Resize(*turned, width, height);
  if (!zoomed) return Fail(zoomed.error());

  if (const zel::Status saved = zel::Write(argv[2], *zoomed); !saved) return Fail(saved.error());
  std::cout << argv[2] << ": " << zoomed->Width() << " x " << zoomed->Height() << "\n";
  return 0;
}
