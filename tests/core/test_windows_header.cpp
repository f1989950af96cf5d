// A program that includes <windows.h> before the core's headers, so that
// LoadImage is a macro there, compiles and links, and so does one that
// includes it after them (test_windows_header_after.cpp). Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <zel/zel_affine.h>
#include <zel/zel_bmp_codec.h>
#include <zel/zel_file_access.h>
#include <zel/zel_geometry.h>
#include <zel/zel_image.h>
#include <zel/zel_image_view.h>
#include <zel/zel_result.h>
#include <zel/zel_transform.h>
#include <zel/zel_video_config.h>
#include <zel/zel_view_resample.h>

int32_t LoadWithWindowsHeaderAfter(const std::filesystem::path& path, ZelImage& image);

namespace {

TEST(WindowsHeader, LoadImageCompilesAndLinksBeforeAndAfterIt) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("zel-windows-header-" + std::to_string(::GetCurrentProcessId()) + ".bmp");
  ZelImage saved;
  ASSERT_TRUE(saved.Reset(5, 3, ZelImage::kGray));
  saved.Fill(77);
  ZelFileAccess file;
  file.SetFileName(path);
  file.SaveImage(saved);
  int32_t code = -1;
  file.GetLastError(code);
  ASSERT_EQ(code, 0) << file.LastErrorDetail();

  ZelImage loaded;
  file.LoadImage(loaded);  // LoadImageW or LoadImageA here
  file.GetLastError(code);
  EXPECT_EQ(code, 0) << file.LastErrorDetail();
  EXPECT_EQ(loaded.Width(), 5);
  EXPECT_EQ(loaded.Row(2)[4], 77);

  ZelImage again;
  EXPECT_EQ(LoadWithWindowsHeaderAfter(path, again), 0);
  EXPECT_EQ(again.Width(), 5);
  std::filesystem::remove(path);
}

}  // namespace
