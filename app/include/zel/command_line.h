/// @file
/// The program's command line, read before any window or display is reached,
/// so that asking for the usage or the version works without a desktop.
#pragma once

#include <QString>
#include <QStringList>

/// What the command line asks the program to do.
enum class CommandLineAction {
  kRun,      ///< start the program with CommandLine::file and CommandLine::camera
  kHelp,     ///< print CommandLine::text (the usage) on standard output and end
  kVersion,  ///< print CommandLine::text (name and version) on standard output and end
  kError,    ///< print CommandLine::text on standard error and end with kUsageExitCode
};

/// The exit code of a command line that the program cannot follow.
inline constexpr int kUsageExitCode = 2;

/// A command line, read.
struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;  ///< what to do
  /// With kRun, the picture file to show after start-up as an absolute path,
  /// or empty when none is named. A picture means no camera dialog.
  QString file;
  /// With kRun, the video configuration file of --camera as an absolute path,
  /// opened at start-up without the dialog; empty when none is named.
  QString camera;
  /// With kHelp, kVersion and kError, what to print, ending in a line break.
  QString text;
  /// The toolkit's -platform or -display option names where windows go, so the
  /// toolkit and not the environment decides whether a display is at hand.
  bool displayNamed = false;
};

/// The program's version, as the build's project version gives it.
QString ProgramVersion();

/// Reads `arguments`, the first of which names the program: -h/--help,
/// -v/--version, at most one --camera file.ini and at most one file. A relative file name is taken
/// from the current folder. The toolkit's standard options (-platform, -style, -reverse and the
/// like) are accepted and left to the toolkit; an unknown option, an option without its value, an
/// empty file name, more than one file or more than one camera give kError with a message that says
/// so. The usage names the program as the running application's first argument does.
CommandLine ReadCommandLine(const QStringList& arguments);
