// zel-grab-frames: takes frames from the camera a video configuration file
// names and writes each to a PNG file.
//   zel-grab-frames CONFIG.ini FOLDER [COUNT]        (10 frames by default)
// GStreamer's test pattern needs no camera: a CONFIG.ini of
//   [Video]
//   Source=test
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <zel/zel_formats.h>
#include <zel/zel_video.h>

namespace {

// The device's code and reason after Open or Capture; true when it succeeded.
bool Succeeded(const ZelVideo& video) {
  int32_t code = 0;
  video.GetLastError(code);
  if (code != 0) {
    std::cerr << "zel-grab-frames: " << video.ConfigFile().string() << ": "
              << ZelVideo::ErrorText(code) << ": " << video.LastErrorDetail() << "\n";
  }
  return code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: zel-grab-frames CONFIG.ini FOLDER [COUNT]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  const int count = argc > 3 ? std::atoi(argv[3]) : 10;

  ZelVideo video;
  video.SetConfigFile(argv[1]);
  video.Open();  // waits until the device delivers frames, at most the file's TimeoutMs
  if (!Succeeded(video)) return 1;

  ZelImage frame = ZelImage::Empty();
  video.PrepareImage(frame);
  for (int i = 0; i < count; ++i) {
    video.Capture(frame);  // the newest frame, 8-bit gray at the camera's size
    if (!Succeeded(video)) return 1;
    const std::filesystem::path file = folder / ("frame" + std::to_string(i) + ".png");
    if (const zel::Status saved = zel::Write(file, frame); !saved) {
      std::cerr << "zel-grab-frames: " << saved.error().Message() << "\n";
      return 1;
    }
  }
  video.Close();
  std::cout << count << " frames of " << frame.Width() << " x " << frame.Height() << " in "
            << folder.string() << "\n";
  return 0;
}
