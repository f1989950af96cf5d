// Prints the time from process start to the main window's first paint, with no
// camera wanted (the start-up dialog is dismissed at once). Run it on a real
// display or under Xvfb: xvfb-run -a build/bench/bench/startup_time
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ScriptedUserInterface ui;  // closes the start-up dialog at once: no camera
  frmMainEnvironment environment;
  environment.ui = &ui;
  frmMain window(environment);
  FirstPaint probe;
  window.ZelDisplayEx1->installEventFilter(&probe);
  window.Load();
  window.show();
  QApplication::exec();
  std::printf("process start to first paint: %.0f ms\n", probe.seconds * 1000);
  return probe.done ? 0 : 1;
}
