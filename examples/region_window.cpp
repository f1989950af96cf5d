// zel-region-window: a window showing a picture; the user marks a range on it
// (drag, then Enter or a double click; Esc cancels), which is then enlarged to
// fill the window.
//   zel-region-window [PICTURE] [--quit-after MS]    (the test chart by default)
#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include <zel/zel_display_ex.h>
#include <zel/zel_formats.h>
#include <zel/zel_roi.h>
#include <zel/zel_transform.h>

namespace {

// The part of `picture` the selector marked, enlarged to the picture's size.
zel::Result<ZelImage> Enlarge(const ZelImage& picture, const ZelRect& range) {
  const auto x = static_cast<int32_t>(std::lround(range.StartX));
  const auto y = static_cast<int32_t>(std::lround(range.StartY));
  const zel::ImageView part{picture.Row(y) + x * picture.Channels(), picture.Stride(),
                            static_cast<int32_t>(std::lround(range.EndX)) - x,
                            static_cast<int32_t>(std::lround(range.EndY)) - y, picture.Channels()};
  return zel::Resize(part, picture.Width(), picture.Height());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options (-platform ...) out of argv
  std::string file;
  int quit_after = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quit-after" && i + 1 < argc) {
      quit_after = std::atoi(argv[++i]);
    } else {
      file = argv[i];
    }
  }

  ZelImage picture = ZelImage::TestChart();
  if (!file.empty()) {
    zel::Result<ZelImage> read = zel::Read(file);
    if (!read) {
      std::cerr << "zel-region-window: " << read.error().Message() << "\n";
      return 1;
    }
    picture = std::move(*read);
  }

  ZelDisplayEx display;
  display.setWindowTitle("zel-region-window");
  display.resize(640, 480);
  display.show();
  display.ShowImage(picture);

  ZelROI roi(display);
  roi.SetRect({picture.Width() / 4.0, picture.Height() / 4.0, picture.Width() * 0.75,
               picture.Height() * 0.75});
  // The selection runs its own event loop: start it once the window is up.
  QTimer::singleShot(0, &display, [&] {
    int32_t accepted = 0;
    roi.SelectRegion(picture, accepted);
    if (accepted != 1) return;
    ZelRect range;
    roi.GetRect(range);
    if (const zel::Result<ZelImage> enlarged = Enlarge(picture, range)) {
      display.ShowImage(*enlarged);
    } else {
      std::cerr << "zel-region-window: " << enlarged.error().Message() << "\n";
    }
  });
  if (quit_after > 0) QTimer::singleShot(quit_after, &app, &QApplication::quit);
  return app.exec();
}
