// ZelSample: the sample program of the Zel imaging components.
#include <QApplication>
#include <cstdio>

#include <zel/frm_main.h>
#include <zel/zel_user_interface.h>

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
