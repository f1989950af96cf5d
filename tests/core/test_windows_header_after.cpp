// The core's header first, <windows.h> after it: the call below is
// LoadImageW (or LoadImageA) once the macro is defined.
#include <zel/zel_file_access.h>

#include <windows.h>

#include <filesystem>

int32_t LoadWithWindowsHeaderAfter(const std::filesystem::path& path, ZelImage& image) {
  ZelFileAccess file;
  file.SetFileName(path);
  file.LoadImage(image);
  int32_t code = -1;
  file.GetLastError(code);
  return code;
}
