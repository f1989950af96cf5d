// ZelSample: the sample program of the Zel imaging components.
#include <QApplication>

#include "dialogs/user_interface.h"
#include "main_window/frm_main.h"

int main(int argc, char** argv) {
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
