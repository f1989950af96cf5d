// The five transform commands as a user starts them: from the handler's start
// to the display's repaint request, at 512 x 480 and 4096 x 4096, each from the
// same picture. Second argument: 0 undo off (no copy is kept, as before undo
// existed); 1 undo on from an empty history, whose every step takes new memory;
// 2 undo on with the history full, where a dropped step's buffer is reused.
// Beside them one copy of the picture, the most undo may add to a command: into
// a buffer that has the room, and into new memory.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>

#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_roi.h>
#include <zel_test/scripted_user_interface.h>

namespace {

struct Window {
  ScriptedUserInterface ui;
  std::unique_ptr<frmMain> main;
  ZelImage start;

  explicit Window(const benchmark::State& state) : Window(static_cast<int>(state.range(0))) {
    if (state.range(1) == 0) main->History().SetBudget(0);
    if (state.range(1) == 2) {
      UndoHistory& history = main->History();
      while (history.Bytes() + start.ByteSize() <= history.Budget()) history.Push(ZelImage(start));
    }
  }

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
    start = main->ZelImage1;
  }

  // Puts the first picture back, outside the timing, so that every command
  // starts from it (repeated commands would flatten it).
  void Restart(benchmark::State& state) {
    state.PauseTiming();
    start.CopyTo(main->ZelImage1);
    state.ResumeTiming();
  }
};

void Finish(benchmark::State& state, frmMain& main) {
  state.SetLabel(std::to_string(main.ZelImage1.Width()) + "x" +
                 std::to_string(main.ZelImage1.Height()) +
                 (main.History().Enabled() ? " undo on" : " undo off"));
  state.counters["steps"] = static_cast<double>(main.History().UndoCount());
}

void BM_Enlarge(benchmark::State& state) {
  Window window(state);
  for (auto _ : state) {
    window.Restart(state);
    window.main->cmdEnlarge_Click();
  }
  Finish(state, *window.main);
}

void BM_Reduce(benchmark::State& state) {
  Window window(state);
  for (auto _ : state) {
    window.Restart(state);
    window.main->cmdReduction_Click();
  }
  Finish(state, *window.main);
}

void BM_Shift(benchmark::State& state) {
  Window window(state);
  for (auto _ : state) {
    window.Restart(state);
    window.ui.SetAnswers({QStringLiteral("12.5"), QStringLiteral("-3")});
    window.main->cmdShift_Click();
  }
  Finish(state, *window.main);
}

void BM_Rotate(benchmark::State& state) {
  Window window(state);
  for (auto _ : state) {
    window.Restart(state);
    window.ui.SetAnswers({QStringLiteral("30")});
    window.main->cmdRotate_Click();
  }
  Finish(state, *window.main);
}

// The selection is accepted at once with Enter, so the figure is the
// command's own work plus one pass of the selector's event loop.
void BM_RangeZoom(benchmark::State& state) {
  Window window(state);
  ZelDisplayEx* display = window.main->ZelDisplayEx1;
  for (auto _ : state) {
    window.Restart(state);
    QTimer::singleShot(0, display, [display] { QTest::keyClick(display, Qt::Key_Return); });
    window.main->cmdAreaEnlarge_Click();
  }
  Finish(state, *window.main);
}

// One copy of the working picture into an image that already has the room,
// as undo makes it.
void BM_PictureCopy(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  ZelImage copy = window.main->ZelImage1;
  for (auto _ : state) {
    window.main->ZelImage1.CopyTo(copy);
    benchmark::DoNotOptimize(copy.Data());
  }
  state.SetLabel(std::to_string(copy.Width()) + "x" + std::to_string(copy.Height()));
}

// One copy into new memory: pages the process has never touched, as each step
// takes while the history fills (the pages are given back outside the timing).
void BM_PictureCopyNewMemory(benchmark::State& state) {
  Window window(static_cast<int>(state.range(0)));
  const ZelImage& picture = window.main->ZelImage1;
  const std::size_t bytes = picture.ByteSize();
  for (auto _ : state) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    std::memcpy(memory, picture.Data(), bytes);
    benchmark::DoNotOptimize(memory);
    state.PauseTiming();
    munmap(memory, bytes);
    state.ResumeTiming();
  }
  state.SetLabel(std::to_string(picture.Width()) + "x" + std::to_string(picture.Height()));
}

BENCHMARK(BM_Enlarge)->ArgsProduct({{512, 4096}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce)->ArgsProduct({{512, 4096}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shift)->ArgsProduct({{512, 4096}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->ArgsProduct({{512, 4096}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeZoom)->ArgsProduct({{512, 4096}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureCopy)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureCopyNewMemory)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
