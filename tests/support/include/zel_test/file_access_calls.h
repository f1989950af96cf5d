// ZelFileAccess in one call: the code of a load or save, and its detail.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include <zel/zel_file_access.h>
#include <zel/zel_image.h>

// Loads `path` into `image`; gives the error code and, when asked, the detail.
inline int32_t Load(const QString& path, ZelImage& image, std::string* detail = nullptr) {
  ZelFileAccess access;
  access.SetFileName(path.toStdString());
  access.LoadImage(image);
  int32_t code = -1;
  access.GetLastError(code);
  if (detail) *detail = access.LastErrorDetail();
  return code;
}

// Saves `image` to `path`; gives the error code and, when asked, the detail.
inline int32_t Save(const QString& path, const ZelImage& image, std::string* detail = nullptr) {
  ZelFileAccess access;
  access.SetFileName(path.toStdString());
  access.SaveImage(image);
  int32_t code = -1;
  access.GetLastError(code);
  if (detail) *detail = access.LastErrorDetail();
  return code;
}
