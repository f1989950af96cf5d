// zel-transform: loads a BMP file, applies zoom, shift and rotate in the order
// given and saves the result.
//   zel-transform IN.bmp OUT.bmp [zoom F | zoom FX FY | shift DX DY | rotate DEG]...
// Zoom and rotate turn about the picture's centre; uncovered pixels become black.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
#endif

#include <zel/zel_affine.h>
#include <zel/zel_file_access.h>
#include <zel/zel_image.h>

namespace {

constexpr const char* kUsage =
    "usage: zel-transform IN.bmp OUT.bmp [OPERATION]...\n"
    "  zoom F         enlarge (F > 1) or reduce (0 < F < 1) about the centre\n"
    "  zoom FX FY     the same with a factor for each axis\n"
    "  shift DX DY    move the picture by DX, DY pixels (right and down)\n"
    "  rotate DEG     turn counter-clockwise by DEG degrees about the centre\n";

enum class Kind { kZoom, kShift, kRotate };

struct Operation {
  Kind kind;
  double a;
  double b;
};

// Reads a finite number, the whole argument; false for anything else.
bool ReadNumber(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(value);
}

// The command-line arguments as UTF-8 text (for the operations and the
// messages) and as file names.
struct Arguments {
  std::vector<std::string> text;
  std::vector<std::filesystem::path> paths;
};

#if defined(_WIN32)
// On Windows `argv` holds the arguments in the ANSI code page, which cannot
// spell every file name: they are read from the wide command line instead.
Arguments ReadArguments(int /*argc*/, char** /*argv*/) {
  Arguments arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    if (length > 0) {
      ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), length, nullptr, nullptr);
    }
    utf8.pop_back();  // the terminating null
    arguments.text.push_back(std::move(utf8));
    arguments.paths.emplace_back(std::wstring(wide[i]));
  }
  ::LocalFree(wide);
  return arguments;
}
#else
// Elsewhere a file name is the argument's bytes.
Arguments ReadArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.text.emplace_back(argv[i]);
    arguments.paths.emplace_back(argv[i]);
  }
  return arguments;
}
#endif

// Parses the operations after the two file names; on failure says why in `error`.
bool ParseOperations(const std::vector<std::string>& argv, std::vector<Operation>& operations,
                     std::string& error) {
  const int argc = static_cast<int>(argv.size());
  for (int i = 3; i < argc;) {
    const std::string name = argv[i++];
    std::vector<double> numbers;
    const int wanted = name == "zoom" ? 1 : name == "shift" ? 2 : name == "rotate" ? 1 : -1;
    if (wanted < 0) {
      error = "unknown operation '" + name + "'";
      return false;
    }
    // zoom takes one or two factors.
    const int most = name == "zoom" ? 2 : wanted;
    double value = 0.0;
    while (static_cast<int>(numbers.size()) < most && i < argc && ReadNumber(argv[i], value)) {
      numbers.push_back(value);
      ++i;
    }
    if (static_cast<int>(numbers.size()) < wanted) {
      error = name + " needs " + (wanted == 2 ? "two numbers" : "a number") +
              (i < argc ? ", not '" + argv[i] + "'" : std::string());
      return false;
    }
    if (name == "zoom") {
      const double fx = numbers[0];
      const double fy = numbers.size() == 2 ? numbers[1] : fx;
      if (fx <= 0.0 || fy <= 0.0) {
        error = "a zoom factor must be greater than 0";
        return false;
      }
      operations.push_back({Kind::kZoom, fx, fy});
    } else if (name == "shift") {
      operations.push_back({Kind::kShift, numbers[0], numbers[1]});
    } else {
      operations.push_back({Kind::kRotate, numbers[0], 0.0});
    }
  }
  return true;
}

// Applies one operation from `source` into `destination`, which starts black.
void Apply(const Operation& operation, const ZelImage& source, ZelImage& destination) {
  destination.Reset(source.Width(), source.Height(), source.ColorMode());
  destination.Fill(0);
  const ZelPoint middle{(source.Width() - 1) / 2.0, (source.Height() - 1) / 2.0};
  ZelAffine affine;
  switch (operation.kind) {
    case Kind::kZoom:
      // The source's origin lands at the centre given; this keeps the middle in place.
      affine.Zoom(source, destination, operation.a, operation.b,
                  ZelPoint{middle.X * (1.0 - operation.a), middle.Y * (1.0 - operation.b)});
      break;
    case Kind::kShift:
      // The engine reads the destination pixel (x, y) from (x + X, y + Y).
      affine.Shift(source, destination, ZelVector{-operation.a, -operation.b});
      break;
    case Kind::kRotate:
      affine.Rotate(source, destination, operation.a, middle);
      break;
  }
}

// Reports a failed load or save with the reason and the code; true on success.
bool Succeeded(const ZelFileAccess& file, const char* action, const std::string& path) {
  int32_t code = 0;
  file.GetLastError(code);
  if (code == 0) return true;
  const std::string detail = file.LastErrorDetail();
  std::fprintf(stderr, "zel-transform: cannot %s %s: %s (code %d)\n", action, path.c_str(),
               detail.empty() ? ZelFileAccess::ErrorText(code) : detail.c_str(),
               static_cast<int>(code));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ReadArguments(argc, argv);
  const std::vector<std::string>& text = arguments.text;
  if (text.size() == 2 && (text[1] == "--help" || text[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (text.size() < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<Operation> operations;
  std::string error;
  if (!ParseOperations(text, operations, error)) {
    std::fprintf(stderr, "zel-transform: %s\n%s", error.c_str(), kUsage);
    return 2;
  }

  ZelImage image;
  ZelFileAccess file;
  file.SetFileName(arguments.paths[1]);
  file.LoadImage(image);
  if (!Succeeded(file, "load", text[1])) return 1;

  ZelImage result;
  for (const Operation& operation : operations) {
    Apply(operation, image, result);
    image.swap(result);
  }

  file.SetFileName(arguments.paths[2]);
  file.SaveImage(image);
  if (!Succeeded(file, "save", text[2])) return 1;
  return 0;
}
