// ZelSample: the sample program of the Zel imaging components.
#include <QApplication>
#include <cstdio>
#include <vector>

#include <zel/command_line.h>
#include <zel/frm_main.h>
#include <zel/zel_paths.h>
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

// Reads the command line with a core application alone, which reaches no
// display; the toolkit's own options stay in argv for the QApplication.
CommandLine ReadArguments(int argc, char** argv) {
  int count = argc;
  std::vector<char*> copy(argv, argv + argc + 1);
  const QCoreApplication core(count, copy.data());
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
#if defined(Q_OS_UNIX)
  // The arguments' bytes, kept whole: a file name need not be valid UTF-8.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(zel::FromFsName(QByteArray(argv[i])));
  return ReadCommandLine(arguments);
#else
  return ReadCommandLine(QCoreApplication::arguments());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine commandLine = ReadArguments(argc, argv);
  switch (commandLine.action) {
    case CommandLineAction::kHelp:
    case CommandLineAction::kVersion:
      std::fputs(commandLine.text.toLocal8Bit().constData(), stdout);
      return 0;
    case CommandLineAction::kError:
      std::fputs(commandLine.text.toLocal8Bit().constData(), stderr);
      return kUsageExitCode;
    case CommandLineAction::kRun:
      break;
  }
  if (!commandLine.displayNamed && !HasDisplay()) {
    std::fputs("ZelSample needs a graphical display: no DISPLAY or WAYLAND_DISPLAY is set.\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QApplication::setApplicationVersion(ProgramVersion());

  QtUserInterface ui;
  frmMainEnvironment environment;
  environment.ui = &ui;
  frmMain window(environment);
  frmMainStart start;
  start.picture = commandLine.file;
  start.videoConfFile = commandLine.camera;
  window.Load(start);
  window.show();
  return QApplication::exec();
}
