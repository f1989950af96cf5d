// Filling the dialogs' file and folder lists from a large folder, as opening
// the folder does: reading it, sorting the names and showing the first rows.
// The folder is made once under the system's temporary folder (or
// ZEL_BENCH_FOLDER) and removed at the end.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include <zel/dir_list_box.h>
#include <zel/drive_provider.h>
#include <zel/file_list_box.h>

namespace {

// A folder of `files` empty ".bmp" files and `folders` folders, named as a
// camera or a batch export names them.
class LargeFolder {
 public:
  LargeFolder(int files, int folders)
      : dir_(qEnvironmentVariable("ZEL_BENCH_FOLDER", QDir::tempPath()) +
             QStringLiteral("/zel-bench-XXXXXX")) {
    const QByteArray base = QFile::encodeName(dir_.path());
    for (int i = 0; i < files; ++i) {
      const QByteArray name = base + "/IMG_" + QByteArray::number(i * 7919 % files) + ".bmp";
      const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    for (int i = 0; i < folders; ++i) QDir(dir_.path()).mkdir(QStringLiteral("Set %1").arg(i));
  }
  QString Path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

void Show(QWidget& list) {
  list.resize(225, 123);
  list.show();
  QApplication::processEvents();
}

void BM_FileListFill(benchmark::State& state) {
  const LargeFolder folder(static_cast<int>(state.range(0)), 0);
  FileListBox list;
  Show(list);
  for (auto _ : state) {
    list.SetPath(QString());
    list.SetPath(folder.Path());
    QApplication::processEvents();  // the first paint of the new rows
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FolderListFill(benchmark::State& state) {
  const LargeFolder folder(0, static_cast<int>(state.range(0)));
  const SystemDriveProvider drives;
  DirListBox list(drives);
  Show(list);
  for (auto _ : state) {
    list.SetPath(QStringLiteral("/"));
    list.SetPath(folder.Path());
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FileListFill)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderListFill)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
