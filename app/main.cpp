// ZelSample: the sample program of the Zel imaging components.
#include <QApplication>
#include <cstdio>

#include "dialogs/user_interface.h"
#include "main_window/frm_main.h"

namespace {

// True when a window can be shown: elsewhere than on X11 or Wayland desktops
// the platform decides, there a display must be named.
bool HasDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
  return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fputs("ZelSample needs a graphical display: no DISPLAY or WAYLAND_DISPLAY is set.\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));

  QtUserInterface ui;
  frmMainEnvironment environment;
  environment.ui = &ui;
  frmMain window(environment);
  window.Load();
  window.show();
  return QApplication::exec();
}
