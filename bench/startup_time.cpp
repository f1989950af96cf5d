// Prints the time from process start to the main window's first paint, with no
// camera wanted: the start-up dialog is shown as the program shows it and
// closed as soon as it has been painted. With --bare, the same for a plain Qt
// window holding eight buttons of the same size and captions, the floor any
// Qt program pays; with --bare-dialog, that window after an empty dialog of
// the start-up dialog's size, the floor of a program that asks something
// first. Run them side by side on a real display or under Xvfb, many times,
// and compare the medians:
//   xvfb-run -a build/rel/bench/startup_time [--bare | --bare-dialog]
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <QDialog>
#include <QTimer>

#include <zel/frm_main.h>
#include <zel/zel_display_ex.h>
#include <zel/zel_user_interface.h>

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

// The program's own user interface, except that a modal dialog is closed
// through its frame once it has been painted: a user who wants no camera and
// closes the start-up dialog at once.
class DismissingUserInterface final : public UserInterface {
 public:
  void ShowMessage(QWidget* parent, const QString& text, const QString& title,
                   MessageIcon icon) override {
    ui_.ShowMessage(parent, text, title, icon);
  }
  void ShowDetailedMessage(QWidget* parent, const QString& text, const QString& title,
                           MessageIcon icon, const QString& details) override {
    ui_.ShowDetailedMessage(parent, text, title, icon, details);
  }
  QString Prompt(QWidget* parent, const QString& prompt) override {
    return ui_.Prompt(parent, prompt);
  }
  void ShowModal(QDialog& dialog) override {
    CloseOnPaint closer(dialog);
    dialog.installEventFilter(&closer);
    ui_.ShowModal(dialog);
  }

 private:
  class CloseOnPaint : public QObject {
   public:
    explicit CloseOnPaint(QDialog& dialog) : dialog_(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && !closing_) {
        closing_ = true;
        QTimer::singleShot(0, &dialog_, [this] { dialog_.close(); });
      }
      return QObject::eventFilter(watched, event);
    }

   private:
    QDialog& dialog_;
    bool closing_ = false;
  };

  QtUserInterface ui_;
};

// The floor: a window with the main window's size, font and eight buttons;
// with `dialog`, shown after an empty modal dialog of the start-up dialog's
// size, shown and closed the same way.
int RunBare(FirstPaint& probe, bool dialog) {
  if (dialog) {
    QDialog first;
    first.setFixedSize(538, 360);
    DismissingUserInterface().ShowModal(first);
  }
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
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return RunBare(probe, false);
  if (argc > 1 && std::strcmp(argv[1], "--bare-dialog") == 0) return RunBare(probe, true);
  DismissingUserInterface ui;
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
