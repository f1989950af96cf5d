// What the ZelVideo tests share: error codes as numbers, the latest code, a
// picture whose every byte is known, and opening on a configuration text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>

#include <zel/zel_image.h>
#include <zel/zel_video.h>
#include <zel/zel_video_config.h>
#include <zel_test/image_compare.h>
#include <zel_test/test_files.h>

inline int32_t Code(ZelVideoError error) { return static_cast<int32_t>(error); }
inline int32_t Code(ZelVideoConfigError error) { return static_cast<int32_t>(error); }

inline int32_t LastError(const ZelVideo& video) {
  int32_t code = -1;
  video.GetLastError(code);
  return code;
}

// A picture whose every byte is known, to show that a failed capture kept it.
inline ZelImage MarkedImage() { return DistinctPicture(37, 23, ZelImage::kGray); }

// Opens `video` on a configuration file in `dir` made of `text`.
inline void OpenWith(ZelVideo& video, const QTemporaryDir& dir, const QByteArray& text) {
  video.SetConfigFile(WriteTestFile(dir, QStringLiteral("camera.ini"), text).toStdString());
  video.Open();
}
