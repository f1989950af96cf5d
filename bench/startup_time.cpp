// Prints the time from process start to the main window's first paint, with no
// camera wanted (the start-up dialog is dismissed at once); with --bare, the
// same for a plain Qt window holding eight buttons of the same size and
// captions, the floor any Qt program pays. Run both on a real display or
// under Xvfb, side by side, many times, and compare the medians:
//   xvfb-run -a build/rel/bench/startup_time [--bare]
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel_test/scripted_user_interface.h>

namespace {

// Seconds since this process started, from the kernel's record of its start.
double SecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // Field 22 (start time in clock ticks since boot) follows the ")" of the name.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  const double start = fields.value(19).toDouble() / sysconf(_SC_CLK_TCK);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec + now.tv_nsec * 1e-9 - start;
}

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done) {
      done = true;
      seconds = SecondsSinceProcessStart();
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }
  bool done = false;
  double seconds = 0;
};

// The floor: a window with the main window's size, font and eight buttons.
int RunBare(FirstPaint& probe) {
  QWidget window;
  window.resize(655, 505);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSizeF(8.25);
  window.setFont(font);
  const char* const captions[] = {"Grab",     "Load Image",           "Save Image", "Zoom*2",
                                  "Zoom*1/2", "Specified Range Zoom", "Shift",      "Rotate Image"};
  int top = 4;
  for (const char* caption : captions) {
    auto* const button = new QPushButton(QString::fromLatin1(caption), &window);
    button->setGeometry(8, top, 105, 33);
    top += 40;
  }
  auto* const area = new QWidget(&window);
  area->setGeometry(120, 4, 529, 497);
  area->installEventFilter(&probe);
  window.show();
  QApplication::exec();
  std::printf("bare window: process start to first paint: %.0f ms\n", probe.seconds * 1000);
  return probe.done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  FirstPaint probe;
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return RunBare(probe);
  ScriptedUserInterface ui;  // closes the start-up dialog at once: no camera
  frmMainEnvironment environment;
  environment.ui = &ui;
  frmMain window(environment);
  window.ZelDisplayEx1->installEventFilter(&probe);
  window.Load();
  window.show();
  QApplication::exec();
  std::printf("process start to first paint: %.0f ms\n", probe.seconds * 1000);
  return probe.done ? 0 : 1;
}
