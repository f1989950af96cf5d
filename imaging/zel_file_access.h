// ZelFileAccess: reads and writes BMP files.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/zel_image.h"

class ZelFileAccess {
 public:
  void SetFileName(const std::filesystem::path& file_name);
  void LoadImage(ZelImage& image);
  void SaveImage(const ZelImage& image);
  // 0 after a successful LoadImage or SaveImage, a nonzero code otherwise.
  void GetLastError(int32_t& code) const;
};
