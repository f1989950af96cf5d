// The five transform commands as a user starts them: from the handler's start
// to the display's repaint request, at 512 x 480 and 4096 x 4096.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <memory>

#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_roi.h>
#include <zel_test/scripted_user_interface.h>

namespace {

struct Window {
  ScriptedUserInterface ui;
  std::unique_ptr<frmMain> main;

  explicit Window(int size) {
    frmMainEnvironment environment;
    environment.ui = &ui;
    environment.videoConfFolder = QStringLiteral("/nonexistent");
    main = std::make_unique<frmMain>(environment);
    main->Load();
    main->show();
    const int width = size == 512 ? 512 : 4096;
    const int height = size == 512 ? 480 : 4096;
    main->ZelImage1.Reset(width, height, ZelImage::kGray);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) main->ZelImage1.Row(y)[x] = uint8_t((x ^ y) * 7);
    }
    main->ZelDisplayEx1->ShowImage(main->ZelImage1);
    QApplication::processEvents();
  }
};

void Finish(benchmark::State& state, const frmMain& main) {
  state.SetLabel(std::to_string(main.ZelImage1.Width()) + "x" +
                 std::to_string(main.ZelImage1.Height()));
}

void BM_Enlarge(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  for (auto _ : state) window.main->cmdEnlarge_Click();
  Finish(state, *window.main);
}

void BM_Reduce(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  for (auto _ : state) window.main->cmdReduction_Click();
  Finish(state, *window.main);
}

void BM_Shift(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    window.ui.SetAnswers({QStringLiteral("12.5"), QStringLiteral("-3")});
    window.main->cmdShift_Click();
  }
  Finish(state, *window.main);
}

void BM_Rotate(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    window.ui.SetAnswers({QStringLiteral("30")});
    window.main->cmdRotate_Click();
  }
  Finish(state, *window.main);
}

// The selection is accepted at once with Enter, so the figure is the
// command's own work plus one pass of the selector's event loop.
void BM_RangeZoom(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  ZelDisplayEx* display = window.main->ZelDisplayEx1;
  for (auto _ : state) {
    QTimer::singleShot(0, display, [display] { QTest::keyClick(display, Qt::Key_Return); });
    window.main->cmdAreaEnlarge_Click();
  }
  Finish(state, *window.main);
}

BENCHMARK(BM_Enlarge)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shift)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeZoom)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
